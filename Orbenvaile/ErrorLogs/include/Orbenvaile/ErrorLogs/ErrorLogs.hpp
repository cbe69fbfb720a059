// Error-log sharing: after a run that ended unexpectedly, and only while the user shares error
// logs, the redacted tail of that run's log is kept in one pending file and offered to the
// diagnostics client until a receipt covers its sequence number. One synchronisation at a time, one
// user action at a time; everything here runs on the main executor.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KTWelkorDiagnostics/WelkorDiagnostics.hpp"
#include "Orbenvaile/telemetry/SystemLog.hpp"
#include "Orbenvaile/telemetry/Telemetry.hpp"
#include "OrbenvaileEngine/platform/UserDefaults.hpp"
#include "dispatch/Async.hpp"
#include "dispatch/Executor.hpp"

namespace Orbenvaile {

// What the sharing and its section use of the diagnostics client.
class DiagnosticsClient {
public:
    virtual ~DiagnosticsClient() = default;
    virtual dispatch::Async<KTWelkorDiagnostics::WelkorDiagnosticsStatus> status() = 0;
    virtual dispatch::Async<KTWelkorDiagnostics::WelkorDiagnosticCaptureResult> flushPending() = 0;
    virtual dispatch::Async<KTWelkorDiagnostics::WelkorDiagnosticCaptureResult> capture(
        std::string category, std::optional<std::uint64_t> sourceCheckpoint, bool manual,
        std::optional<KTWelkorDiagnostics::WelkorDiagnosticIdentity> identity,
        KTWelkorDiagnostics::WelkorDiagnosticLogProvider provider) = 0;
    virtual dispatch::Async<void> acceptConsent(std::string version) = 0;
    virtual dispatch::Async<void> withdrawConsent() = 0;
    virtual dispatch::Async<void> deleteData() = 0;
};

std::shared_ptr<DiagnosticsClient> diagnosticsClientOver(std::shared_ptr<KTWelkorDiagnostics::WelkorDiagnostics> d);

inline constexpr const char* diagnosticsConsentVersion = "velmora_diagnostics_v1";
inline constexpr const char* diagnosticsConsentText =
    "Share a limited technical log with Velmora Corp when Orbenvaile ends unexpectedly, to find and fix the "
    "cause. Names, addresses and identifiers are taken out first. Reports are kept for up to 30 days, and you "
    "can stop sharing and remove them in Settings.";

KTWelkorDiagnostics::WelkorDiagnosticsConfiguration diagnosticsConfiguration(
    const telemetry::TelemetryBackend& backend);

// Makes the client; throws when it cannot.
using DiagnosticsClientFactory = std::function<std::shared_ptr<DiagnosticsClient>()>;
DiagnosticsClientFactory diagnosticsClients(
    telemetry::TelemetryBackend backend,
    std::function<KTWelkorDiagnostics::WelkorDiagnosticsEnvironment()> environment =
        KTWelkorDiagnostics::WelkorDiagnosticsEnvironment::standard);

// $XDG_DATA_HOME/orbenvaile/ErrorLogs/unclean-exit.log (~/.local/share without it).
std::filesystem::path standardUncleanExitLog(const char* xdgDataHome, const char* home);

struct ErrorLogsDependencies {
    dispatch::Executor& main;
    OrbenvaileEngine::platform::UserDefaults& defaults;
    std::filesystem::path pendingFile;
    std::function<double()> now;                                 // seconds since the Unix epoch
    std::function<std::optional<std::string>()> previousRunLog;  // the tail of the run before's log
    std::string homeDirectory;
    telemetry::Logger log = telemetry::telemetryLogger();
};

class ErrorLogs : public std::enable_shared_from_this<ErrorLogs> {
public:
    static constexpr const char* sequenceKey = "welkorErrorLogs.sequence";
    static constexpr const char* pendingSequenceKey = "welkorErrorLogs.pendingSequence";
    static constexpr const char* pendingAtKey = "welkorErrorLogs.pendingAt";
    static constexpr double pendingLifetime = 604800;
    static constexpr const char* captureCategory = "unclean_exit";
    static constexpr const char* sectionTitle = "Orbenvaile log, the run that ended unexpectedly";

    static std::shared_ptr<ErrorLogs> make(ErrorLogsDependencies dependencies);

    // Observable state: the last status read, whether a user action runs, the last action's failure.
    const std::optional<KTWelkorDiagnostics::WelkorDiagnosticsStatus>& status() const { return status_; }
    bool busy() const { return busy_; }
    const std::optional<std::string>& failure() const { return failure_; }
    const std::shared_ptr<DiagnosticsClient>& client() const { return client_; }
    bool running() const { return running_.has_value(); }
    // Told after every change of the state above.
    std::function<void()> changed;

    // Once, at launch: makes the client (an empty factory: sharing is not configured) and
    // synchronises with `uncleanExit`.
    void start(bool uncleanExit, DiagnosticsClientFactory makeClient, telemetry::NamesSource knownNames);
    // At launch and at every activation; dropped while one runs.
    void sync(bool uncleanExit);
    // The client's status into status().
    dispatch::Async<void> refresh();
    // One user action; dropped without a client or while one runs.
    void perform(std::function<dispatch::Async<void>(DiagnosticsClient&)> operation, std::string failureMessage);
    // Resumes once no synchronisation runs.
    dispatch::Async<void> waitUntilIdle();

    // The pending record.
    void recordUncleanExitLog();
    std::optional<std::uint64_t> pendingSequence();
    void clearPendingIfUploaded(const KTWelkorDiagnostics::WelkorDiagnosticCaptureResult& result);
    void discardPending();
    const std::filesystem::path& uncleanExitLogPath() const { return deps_.pendingFile; }

private:
    explicit ErrorLogs(ErrorLogsDependencies dependencies) : deps_(std::move(dependencies)) {}
    dispatch::Async<void> runSync(bool uncleanExit);
    dispatch::Async<void> runAction(std::function<dispatch::Async<void>(DiagnosticsClient&)> operation,
                                    std::string failureMessage);
    dispatch::Async<void> publishStatus(std::shared_ptr<DiagnosticsClient> client);
    void finishSync();
    void tell() const {
        if (changed) changed();
    }

    ErrorLogsDependencies deps_;
    std::optional<KTWelkorDiagnostics::WelkorDiagnosticsStatus> status_;
    bool busy_ = false;
    std::optional<std::string> failure_;
    std::shared_ptr<DiagnosticsClient> client_;
    std::optional<dispatch::Deferred<>> running_;
    telemetry::NamesSource knownNames_;
};

// The settings section's model.
class ErrorLogsSection {
public:
    static constexpr const char* header = "Error Logs";
    static constexpr const char* toggleLabel = "Share Error Logs";
    static constexpr const char* acceptFailure =
        "Error logs cannot be shared yet: Velmora Corp's server does not accept them. Try again later.";
    static constexpr const char* stopTitle = "Stop sharing error logs?";
    static constexpr const char* stopButton = "Stop Sharing";
    static constexpr const char* stopFailure = "Sharing is off on this Mac; telling Velmora Corp is retried later.";
    static constexpr const char* stopMessage =
        "Logs already sent stay until they expire after 30 days, unless you remove them.";
    static constexpr const char* removeLabel = "Remove Shared Error Logs…";
    static constexpr const char* removeTitle = "Remove the error logs Orbenvaile sent?";
    static constexpr const char* removeButton = "Stop Sharing and Remove";
    static constexpr const char* removeFailure =
        "The removal could not be confirmed now: sharing is off and it is retried later.";
    static constexpr const char* removeMessage =
        "Orbenvaile stops sharing error logs and asks for the ones it sent to be deleted. Usage data and crash "
        "reports stay as they are.";
    static constexpr const char* pendingLine =
        "Sharing is off. Telling Velmora Corp is retried when Orbenvaile next comes to the front.";

    struct Line {
        std::string text;
        bool red = false;
        bool operator==(const Line&) const = default;
    };

    explicit ErrorLogsSection(std::shared_ptr<ErrorLogs> model) : model_(std::move(model)) {}

    bool confirmsStop = false;
    bool confirmsRemoval = false;

    bool controlsEnabled() const { return model_->client() && !model_->busy(); }
    bool toggleOn() const { return model_->status() && model_->status()->consentAccepted; }
    std::optional<Line> statusLine() const;

    void toggle(bool on);
    void confirmStop();
    void requestRemoval() { confirmsRemoval = true; }
    void confirmRemoval();
    void dismissDialogs() { confirmsStop = confirmsRemoval = false; }

private:
    std::shared_ptr<ErrorLogs> model_;
};

}  // namespace Orbenvaile
