#include "Orbenvaile/ErrorLogs/ErrorLogs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>

#include "Orbenvaile/telemetry/LogExport.hpp"
#include "Orbenvaile/telemetry/LogRedaction.hpp"

namespace Orbenvaile {

using KTWelkorDiagnostics::WelkorDiagnosticCaptureResult;
using KTWelkorDiagnostics::WelkorDiagnosticsStatus;

namespace {

class WelkorDiagnosticsClient final : public DiagnosticsClient {
public:
    explicit WelkorDiagnosticsClient(std::shared_ptr<KTWelkorDiagnostics::WelkorDiagnostics> d) : d_(std::move(d)) {}
    dispatch::Async<WelkorDiagnosticsStatus> status() override { return d_->status(); }
    dispatch::Async<WelkorDiagnosticCaptureResult> flushPending() override { return d_->flushPending(); }
    dispatch::Async<WelkorDiagnosticCaptureResult> capture(
        std::string category, std::optional<std::uint64_t> checkpoint, bool manual,
        std::optional<KTWelkorDiagnostics::WelkorDiagnosticIdentity> identity,
        KTWelkorDiagnostics::WelkorDiagnosticLogProvider provider) override {
        return d_->capture(std::move(category), checkpoint, manual, std::move(identity), std::move(provider));
    }
    dispatch::Async<void> acceptConsent(std::string version) override { return d_->acceptConsent(std::move(version)); }
    dispatch::Async<void> withdrawConsent() override { return d_->withdrawConsent(); }
    dispatch::Async<void> deleteData() override { return d_->deleteData(); }

private:
    std::shared_ptr<KTWelkorDiagnostics::WelkorDiagnostics> d_;
};

// A whole, non-negative number held by `key`.
std::optional<std::uint64_t> counter(const OrbenvaileEngine::platform::UserDefaults& defaults, const char* key) {
    const auto n = defaults.number(key);
    if (!n || !std::isfinite(*n) || *n < 0 || std::floor(*n) != *n || *n > 9007199254740992.0) return std::nullopt;
    return static_cast<std::uint64_t>(*n);
}

bool present(const OrbenvaileEngine::platform::UserDefaults& defaults, const char* key) {
    return defaults.boolean(key).has_value();
}

// Every missing folder on the way, 0700.
void makeFolders(const std::filesystem::path& folder) {
    std::filesystem::path at;
    for (const auto& part : folder) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::generic_category(), at.string());
    }
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::system_error(ENOTDIR, std::generic_category(), folder.string());
}

bool writeNew(const std::filesystem::path& file, const std::string& text) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    const bool ok = done == text.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) ::unlink(file.c_str());
    return ok;
}

// The whole file, when it can be read and is valid UTF-8.
std::optional<std::string> readUTF8(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad() || telemetry::validUTF8(bytes) != bytes) return std::nullopt;
    return bytes;
}

}  // namespace

std::shared_ptr<DiagnosticsClient> diagnosticsClientOver(std::shared_ptr<KTWelkorDiagnostics::WelkorDiagnostics> d) {
    return std::make_shared<WelkorDiagnosticsClient>(std::move(d));
}

KTWelkorDiagnostics::WelkorDiagnosticsConfiguration diagnosticsConfiguration(
    const telemetry::TelemetryBackend& backend) {
    KTWelkorDiagnostics::WelkorDiagnosticsConfiguration c;
    c.endpoint = backend.serviceRoot.value_or("");
    c.apiKey = backend.appKey.value_or("");
    c.bundleIdentifier = telemetry::bundleIdentifier;
    c.consentVersion = diagnosticsConsentVersion;
    c.consentText = diagnosticsConsentText;
    c.keychainService = "com.quellmark.orbenvaile.welkor-diagnostics";
    c.distributionChannel = KTWelkorLite::WelkorDistributionChannel::developerID;
    c.requiresWelkorUserID = false;
    c.useAbbreviatedRoutes = false;
    return c;
}

DiagnosticsClientFactory diagnosticsClients(
    telemetry::TelemetryBackend backend,
    std::function<KTWelkorDiagnostics::WelkorDiagnosticsEnvironment()> environment) {
    return [backend = std::move(backend), environment = std::move(environment)]() {
        return diagnosticsClientOver(
            KTWelkorDiagnostics::WelkorDiagnostics::make(diagnosticsConfiguration(backend), environment()));
    };
}

std::filesystem::path standardUncleanExitLog(const char* xdgDataHome, const char* home) {
    std::filesystem::path base;
    if (xdgDataHome && *xdgDataHome == '/')
        base = xdgDataHome;
    else
        base = std::filesystem::path(home && *home ? home : "/") / ".local/share";
    return base / "orbenvaile" / "ErrorLogs" / "unclean-exit.log";
}

std::shared_ptr<ErrorLogs> ErrorLogs::make(ErrorLogsDependencies dependencies) {
    return std::shared_ptr<ErrorLogs>(new ErrorLogs(std::move(dependencies)));
}

void ErrorLogs::start(bool uncleanExit, DiagnosticsClientFactory makeClient, telemetry::NamesSource knownNames) {
    if (client_ || !makeClient) return;
    knownNames_ = std::move(knownNames);
    try {
        client_ = makeClient();
    } catch (...) {
        deps_.log.error("Error logs not configured: %{public}s", {telemetry::errorTypeName(std::current_exception())});
        return;
    }
    if (!client_) return;
    tell();
    sync(uncleanExit);
}

void ErrorLogs::sync(bool uncleanExit) {
    if (!client_ || running_) return;
    running_.emplace();
    dispatch::spawn(runSync(uncleanExit));
}

dispatch::Async<void> ErrorLogs::waitUntilIdle() {
    while (running_) {
        auto waiting = running_->wait();
        try {
            co_await waiting;
        } catch (const dispatch::AbandonedError&) {
        }
    }
}

void ErrorLogs::finishSync() {
    auto done = std::move(*running_);
    running_.reset();
    done.resolve();
}

dispatch::Async<void> ErrorLogs::publishStatus(std::shared_ptr<DiagnosticsClient> client) {
    std::optional<WelkorDiagnosticsStatus> next;
    try {
        next = co_await client->status();
    } catch (...) {
    }
    co_await dispatch::switchTo(deps_.main);
    if (next) {
        status_ = next;
        tell();
    }
}

dispatch::Async<void> ErrorLogs::runSync(bool uncleanExit) {
    auto self = shared_from_this();
    auto client = client_;
    std::optional<WelkorDiagnosticCaptureResult> flushed;
    std::exception_ptr failure;
    try {
        flushed = co_await client->flushPending();
    } catch (...) {
        failure = std::current_exception();
    }
    co_await dispatch::switchTo(deps_.main);
    if (failure) {
        deps_.log.error("Error logs not synced: %{public}s", {telemetry::errorTypeName(failure)});
        co_await publishStatus(client);
        finishSync();
        co_return;
    }
    clearPendingIfUploaded(*flushed);
    co_await publishStatus(client);
    if (!status_ || !status_->consentAccepted) {
        discardPending();
        finishSync();
        co_return;
    }
    if (!status_->enrolled || status_->hasPendingSnapshot || status_->withdrawalPending || status_->deletionPending) {
        finishSync();
        co_return;
    }
    if (uncleanExit) recordUncleanExitLog();
    const auto pending = pendingSequence();
    if (pending && *pending > status_->sourceCheckpoint.value_or(0)) {
        const auto file = deps_.pendingFile;
        KTWelkorDiagnostics::WelkorDiagnosticLogProvider provider =
            [file]() -> dispatch::Async<std::optional<std::string>> { co_return readUTF8(file); };
        std::optional<WelkorDiagnosticCaptureResult> result;
        try {
            result = co_await client->capture(captureCategory, *pending, false, std::nullopt, std::move(provider));
        } catch (...) {
            failure = std::current_exception();
        }
        co_await dispatch::switchTo(deps_.main);
        if (failure)
            deps_.log.error("Error logs not synced: %{public}s", {telemetry::errorTypeName(failure)});
        else
            clearPendingIfUploaded(*result);
        co_await publishStatus(client);
    }
    finishSync();
}

dispatch::Async<void> ErrorLogs::refresh() {
    auto self = shared_from_this();
    if (!client_) {
        status_.reset();
        tell();
        co_return;
    }
    co_await publishStatus(client_);
}

void ErrorLogs::perform(std::function<dispatch::Async<void>(DiagnosticsClient&)> operation,
                        std::string failureMessage) {
    if (!client_ || busy_) return;
    busy_ = true;
    failure_.reset();
    tell();
    dispatch::spawn(runAction(std::move(operation), std::move(failureMessage)));
}

dispatch::Async<void> ErrorLogs::runAction(std::function<dispatch::Async<void>(DiagnosticsClient&)> operation,
                                           std::string failureMessage) {
    auto self = shared_from_this();
    co_await waitUntilIdle();
    auto client = client_;
    bool failed = false;
    try {
        co_await operation(*client);
    } catch (...) {
        failed = true;
    }
    co_await dispatch::switchTo(deps_.main);
    if (failed) failure_ = failureMessage;
    co_await publishStatus(client);
    if (status_ && !status_->consentAccepted) discardPending();
    busy_ = false;
    tell();
}

void ErrorLogs::recordUncleanExitLog() {
    const auto names = knownNames_ ? knownNames_() : std::vector<std::string>{};
    const auto text = telemetry::compose({{sectionTitle, deps_.previousRunLog ? deps_.previousRunLog() : std::nullopt}},
                                         names, deps_.homeDirectory, telemetry::diagnosticLogBudget);
    if (!text) return;
    try {
        makeFolders(deps_.pendingFile.parent_path());
    } catch (...) {
        deps_.log.error("Error log not kept: %{public}s", {telemetry::errorTypeName(std::current_exception())});
        return;
    }
    ::unlink(deps_.pendingFile.c_str());
    if (!writeNew(deps_.pendingFile, *text)) return;
    const std::uint64_t next = counter(deps_.defaults, sequenceKey).value_or(0) + 1;
    deps_.defaults.setNumber(sequenceKey, static_cast<double>(next));
    deps_.defaults.setNumber(pendingSequenceKey, static_cast<double>(next));
    deps_.defaults.setNumber(pendingAtKey, deps_.now());
}

std::optional<std::uint64_t> ErrorLogs::pendingSequence() {
    const auto at = deps_.defaults.number(pendingAtKey);
    const bool validAt = at && std::isfinite(*at);
    const auto sequence = counter(deps_.defaults, pendingSequenceKey);
    if (validAt && deps_.now() - *at < pendingLifetime && sequence) return sequence;
    const bool sequencePresent = present(deps_.defaults, pendingSequenceKey);
    if (validAt && !sequencePresent) return std::nullopt;
    if (sequencePresent) discardPending();
    return std::nullopt;
}

void ErrorLogs::clearPendingIfUploaded(const WelkorDiagnosticCaptureResult& result) {
    if (result.kind != WelkorDiagnosticCaptureResult::Kind::uploaded || !result.receipt ||
        !result.receipt->sourceCheckpoint)
        return;
    const auto pending = counter(deps_.defaults, pendingSequenceKey);
    if (pending && *pending <= *result.receipt->sourceCheckpoint) discardPending();
}

void ErrorLogs::discardPending() {
    ::unlink(deps_.pendingFile.c_str());
    deps_.defaults.remove(pendingSequenceKey);
    deps_.defaults.remove(pendingAtKey);
}

std::optional<ErrorLogsSection::Line> ErrorLogsSection::statusLine() const {
    if (model_->failure()) return Line{*model_->failure(), true};
    const auto& s = model_->status();
    if (s && (s->withdrawalPending || s->deletionPending)) return Line{pendingLine, false};
    return std::nullopt;
}

void ErrorLogsSection::toggle(bool on) {
    if (!controlsEnabled()) return;
    if (!on) {
        confirmsStop = true;
        return;
    }
    model_->perform([](DiagnosticsClient& c) { return c.acceptConsent(diagnosticsConsentVersion); }, acceptFailure);
}

void ErrorLogsSection::confirmStop() {
    confirmsStop = false;
    model_->perform([](DiagnosticsClient& c) { return c.withdrawConsent(); }, stopFailure);
}

void ErrorLogsSection::confirmRemoval() {
    confirmsRemoval = false;
    model_->perform([](DiagnosticsClient& c) { return c.deleteData(); }, removeFailure);
}

}  // namespace Orbenvaile
