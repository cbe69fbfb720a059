// Crash-report sharing: the process's one crash-report client, made on first use, and the
// synchronisation that brings it up to date with the service and uploads what is pending. Runs at
// launch, whenever the application becomes active and whenever the settings section is shown; at
// most one at a time. Everything here runs on the main executor.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "KTWelkorCrashes/Configuration.hpp"
#include "KTWelkorCrashes/WelkorCrashes.hpp"
#include "Orbenvaile/telemetry/SystemLog.hpp"
#include "Orbenvaile/telemetry/Telemetry.hpp"
#include "dispatch/Async.hpp"
#include "dispatch/Executor.hpp"

namespace Orbenvaile {

// What the sharing and its section use of the crash-report client.
class CrashClient {
public:
    virtual ~CrashClient() = default;
    virtual dispatch::Async<void> configure() = 0;
    virtual dispatch::Async<void> flushPending() = 0;
    virtual dispatch::Async<KTWelkorCrashes::WelkorCrashStatus> status() = 0;
    virtual dispatch::Async<void> setEnabled(bool enabled) = 0;
    virtual dispatch::Async<void> deleteData() = 0;
};

// The client over the telemetry component's crash-report actor.
std::shared_ptr<CrashClient> crashClientOver(std::shared_ptr<KTWelkorCrashes::WelkorCrashes> crashes);

// This application's crash-report configuration.
KTWelkorCrashes::WelkorCrashConfiguration crashConfiguration(const telemetry::TelemetryBackend& backend);

// Makes the client; throws when it cannot.
using CrashClientFactory = std::function<std::shared_ptr<CrashClient>()>;

// The real client with `backend`'s service root and key in `environment`.
CrashClientFactory crashClients(telemetry::TelemetryBackend backend,
                                std::function<KTWelkorCrashes::WelkorCrashEnvironment()> environment =
                                    KTWelkorCrashes::WelkorCrashEnvironment::standard);

class CrashReports : public std::enable_shared_from_this<CrashReports> {
public:
    // No factory: sharing is not configured, and nothing ever runs.
    static std::shared_ptr<CrashReports> make(dispatch::Executor& main, CrashClientFactory makeClient,
                                              telemetry::Logger log = telemetry::telemetryLogger());

    // Set by the launch right before its first start().
    bool launched = false;

    // Starts a synchronisation unless not launched yet or one runs.
    void start();
    bool running() const { return running_.has_value(); }
    // Resumes on the main executor once no synchronisation runs.
    dispatch::Async<void> waitUntilIdle();
    const std::shared_ptr<CrashClient>& client() const { return client_; }
    dispatch::Executor& main() const { return main_; }

private:
    CrashReports(dispatch::Executor& main, CrashClientFactory makeClient, telemetry::Logger log);
    dispatch::Async<void> sync();
    void logFailure(const std::exception_ptr& error) const;
    void finish();

    dispatch::Executor& main_;
    CrashClientFactory makeClient_;
    telemetry::Logger log_;
    std::shared_ptr<CrashClient> client_;
    std::optional<dispatch::Deferred<>> running_;
};

// The settings section's model: the toggle, at most one note, and the removal dialog.
class CrashReportsSection : public std::enable_shared_from_this<CrashReportsSection> {
public:
    static constexpr const char* header = "Crash Reports";
    static constexpr const char* toggleLabel = "Share Crash Reports";
    static constexpr const char* deletionNote =
        "Sharing is off. The removal is retried when Orbenvaile next comes to the front.";
    static constexpr const char* failureNote = "Crash reporting could not be changed now. Try again later.";
    static constexpr const char* inactiveNote = "Crash reporting is not active for this version yet.";
    static constexpr const char* consentText =
        "Share technical crash and hang reports with Velmora Corp to fix problems: where in Orbenvaile's code it "
        "stopped, with the app, macOS and Mac model versions. Never your screen, calls, files or names. Kept for up "
        "to 30 days.";
    static constexpr const char* dialogTitle = "Stop sharing and remove crash reports?";
    static constexpr const char* dialogButton = "Stop Sharing and Remove";
    static constexpr const char* dialogMessage =
        "Orbenvaile stops sharing crash and hang reports and asks for the ones it sent to be deleted. Usage data "
        "and error logs stay as they are.";

    struct Note {
        std::string text;
        bool red = false;
        bool operator==(const Note&) const = default;
    };

    static std::shared_ptr<CrashReportsSection> make(std::shared_ptr<CrashReports> reports);

    std::optional<KTWelkorCrashes::WelkorCrashStatus> status;
    bool confirmsRemoval = false;
    bool updating = false;
    bool updateFailed = false;
    // Told after every change of the state above.
    std::function<void()> changed;

    bool toggleOn() const { return status && status->crashEnabled; }
    bool toggleEnabled() const { return status && !updating && !status->deletionPending; }
    std::optional<Note> note() const;

    // Each time the section is shown: a synchronisation, then the client's status.
    dispatch::Async<void> refresh();
    // The user turned the toggle.
    void toggle(bool on);
    // "Stop Sharing and Remove".
    void confirmRemoval();
    // The dialog closed without its button.
    void dismissDialog();

private:
    explicit CrashReportsSection(std::shared_ptr<CrashReports> reports) : reports_(std::move(reports)) {}
    void change(bool enabled);
    dispatch::Async<void> apply(bool enabled, std::shared_ptr<CrashClient> client);
    void tell() const {
        if (changed) changed();
    }

    std::shared_ptr<CrashReports> reports_;
};

}  // namespace Orbenvaile
