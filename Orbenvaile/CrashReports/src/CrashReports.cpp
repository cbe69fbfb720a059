#include "Orbenvaile/CrashReports/CrashReports.hpp"

namespace Orbenvaile {

namespace {

class WelkorCrashClient final : public CrashClient {
public:
    explicit WelkorCrashClient(std::shared_ptr<KTWelkorCrashes::WelkorCrashes> c) : c_(std::move(c)) {}
    dispatch::Async<void> configure() override { return c_->configure(); }
    dispatch::Async<void> flushPending() override { return c_->flushPending(); }
    dispatch::Async<KTWelkorCrashes::WelkorCrashStatus> status() override { return c_->status(); }
    dispatch::Async<void> setEnabled(bool enabled) override { return c_->setEnabled(enabled); }
    dispatch::Async<void> deleteData() override { return c_->deleteData(); }

private:
    std::shared_ptr<KTWelkorCrashes::WelkorCrashes> c_;
};

}  // namespace

std::shared_ptr<CrashClient> crashClientOver(std::shared_ptr<KTWelkorCrashes::WelkorCrashes> crashes) {
    return std::make_shared<WelkorCrashClient>(std::move(crashes));
}

KTWelkorCrashes::WelkorCrashConfiguration crashConfiguration(const telemetry::TelemetryBackend& backend) {
    return KTWelkorCrashes::WelkorCrashConfiguration::make(
        backend.serviceRoot.value_or(""), backend.appKey.value_or(""), telemetry::bundleIdentifier,
        "velmora-tarvessa-crashes-v1", "com.welkor.crashes", nullptr, false,
        KTWelkorLite::WelkorDistributionChannel::developerID, nullptr, false);
}

CrashClientFactory crashClients(telemetry::TelemetryBackend backend,
                                std::function<KTWelkorCrashes::WelkorCrashEnvironment()> environment) {
    return [backend = std::move(backend), environment = std::move(environment)]() {
        return crashClientOver(KTWelkorCrashes::WelkorCrashes::make(crashConfiguration(backend), environment()));
    };
}

std::shared_ptr<CrashReports> CrashReports::make(dispatch::Executor& main, CrashClientFactory makeClient,
                                                 telemetry::Logger log) {
    return std::shared_ptr<CrashReports>(new CrashReports(main, std::move(makeClient), std::move(log)));
}

CrashReports::CrashReports(dispatch::Executor& main, CrashClientFactory makeClient, telemetry::Logger log)
    : main_(main), makeClient_(std::move(makeClient)), log_(std::move(log)) {}

void CrashReports::start() {
    if (!launched || running_ || !makeClient_) return;
    running_.emplace();
    dispatch::spawn(sync());
}

dispatch::Async<void> CrashReports::waitUntilIdle() {
    while (running_) {
        auto waiting = running_->wait();
        try {
            co_await waiting;
        } catch (const dispatch::AbandonedError&) {
        }
    }
}

void CrashReports::logFailure(const std::exception_ptr& error) const {
    log_.error("Crash reports not synced: %{public}s", {telemetry::errorTypeName(error)});
}

void CrashReports::finish() {
    auto done = std::move(*running_);
    running_.reset();
    done.resolve();
}

dispatch::Async<void> CrashReports::sync() {
    auto self = shared_from_this();
    std::exception_ptr failure;
    if (!client_) {
        try {
            client_ = makeClient_();
        } catch (...) {
            failure = std::current_exception();
        }
        if (!client_) {
            logFailure(failure);
            finish();
            co_return;
        }
    }
    auto client = client_;
    try {
        co_await client->configure();
    } catch (...) {
        failure = std::current_exception();
    }
    co_await dispatch::switchTo(main_);
    if (failure) {
        logFailure(failure);
        finish();
        co_return;
    }
    try {
        co_await client->flushPending();
    } catch (...) {
        failure = std::current_exception();
    }
    co_await dispatch::switchTo(main_);
    if (failure) logFailure(failure);
    finish();
}

std::shared_ptr<CrashReportsSection> CrashReportsSection::make(std::shared_ptr<CrashReports> reports) {
    return std::shared_ptr<CrashReportsSection>(new CrashReportsSection(std::move(reports)));
}

std::optional<CrashReportsSection::Note> CrashReportsSection::note() const {
    if (status && status->deletionPending) return Note{deletionNote, false};
    if (updateFailed) return Note{failureNote, true};
    if (status && status->crashEnabled && !status->active) return Note{inactiveNote, false};
    return std::nullopt;
}

dispatch::Async<void> CrashReportsSection::refresh() {
    auto self = shared_from_this();
    reports_->start();
    co_await reports_->waitUntilIdle();
    std::optional<KTWelkorCrashes::WelkorCrashStatus> next;
    if (auto client = reports_->client()) {
        next = co_await client->status();
        co_await dispatch::switchTo(reports_->main());
    }
    status = next;
    tell();
}

void CrashReportsSection::toggle(bool on) {
    if (!on) {
        confirmsRemoval = true;
        tell();
        return;
    }
    change(true);
}

void CrashReportsSection::confirmRemoval() {
    confirmsRemoval = false;
    change(false);
}

void CrashReportsSection::change(bool enabled) {
    // Without a client the toggle simply keeps following the (absent) status.
    if (auto client = reports_->client()) {
        updating = true;
        tell();
        dispatch::spawn(apply(enabled, client));
        return;
    }
    tell();
}

void CrashReportsSection::dismissDialog() {
    confirmsRemoval = false;
    tell();
}

dispatch::Async<void> CrashReportsSection::apply(bool enabled, std::shared_ptr<CrashClient> client) {
    auto self = shared_from_this();
    bool failed = false;
    try {
        if (enabled)
            co_await client->setEnabled(true);
        else
            co_await client->deleteData();
    } catch (...) {
        failed = true;
    }
    std::optional<KTWelkorCrashes::WelkorCrashStatus> next;
    try {
        next = co_await client->status();
    } catch (...) {
    }
    co_await dispatch::switchTo(reports_->main());
    updateFailed = failed;
    if (next) status = next;
    updating = false;
    tell();
}

}  // namespace Orbenvaile
