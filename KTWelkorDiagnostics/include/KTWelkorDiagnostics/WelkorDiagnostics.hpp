// The diagnostics actor: consent with the service, a day checkpoint for the host's log, and at
// most one sanitised snapshot of that log waiting for upload. Operations run one step at a time on
// the actor's executor; requests, and the host's log provider, give the actor up while they run,
// and the state's generation tells an operation that consent changed meanwhile.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "KTWelkorCrashes/RunBlocking.hpp"
#include "KTWelkorCrashes/Storage.hpp"
#include "KTWelkorDiagnostics/Records.hpp"
#include "KTWelkorLite/Transport.hpp"
#include "dispatch/Async.hpp"
#include "dispatch/Executor.hpp"

namespace KTWelkorDiagnostics {

using KTWelkorCrashes::runBlocking;

// The sealed state: a larger plaintext is never written, a larger file never read.
inline constexpr std::size_t kMaxStateBytes = 600'000;
inline constexpr std::size_t kMaxStateFileBytes = 700'000;

// Home and temporary-files paths ("/Users/", "/home/", "/private/var/" up to the next white space)
// become "[PATH REDACTED]".
std::string redactPaths(const std::string& text);

// The one redaction of diagnostic log text that the feedback client uses too; injected so that the
// host hands in the telemetry core's sanitizer.
using WelkorDiagnosticSanitize = std::function<std::string(const std::string&)>;

// The host's log text; none when it has nothing to share.
using WelkorDiagnosticLogProvider = std::function<dispatch::Async<std::optional<std::string>>()>;

struct WelkorDiagnosticsEnvironment {
    KTWelkorCrashes::SecretStoreFactory secretStores;
    std::optional<std::filesystem::path> dataHome;
    std::shared_ptr<KTWelkorLite::WelkorTransport> transport;
    KTWelkorCrashes::WelkorNow now;
    std::function<std::pair<std::string, std::string>()> labels;
    std::function<std::string()> uuid;
    std::shared_ptr<dispatch::Executor> actor;
    std::shared_ptr<dispatch::Executor> requests;
    WelkorDiagnosticSanitize sanitize;

    // Secret files, $XDG_DATA_HOME, libcurl, the system clock, the build's labels, executors of
    // their own and the feedback's log sanitizer.
    static WelkorDiagnosticsEnvironment standard();
};

class WelkorDiagnostics : public std::enable_shared_from_this<WelkorDiagnostics> {
public:
    static std::shared_ptr<WelkorDiagnostics> make(WelkorDiagnosticsConfiguration configuration,
                                                   WelkorDiagnosticsEnvironment environment);

    dispatch::Async<WelkorDiagnosticsStatus> status();
    dispatch::Async<std::optional<WelkorDiagnosticDayWindow>> completedDayWindow(std::optional<std::uint64_t> migratingLegacyCheckpoint);
    dispatch::Async<void> excludeCurrentDiagnosticDay();
    dispatch::Async<void> acceptConsent(std::string version);
    dispatch::Async<void> withdrawConsent();
    dispatch::Async<void> deleteData();
    dispatch::Async<WelkorDiagnosticCaptureResult> capture(std::string category, std::optional<std::uint64_t> sourceCheckpoint,
                                                           bool manual, std::optional<WelkorDiagnosticIdentity> identity,
                                                           WelkorDiagnosticLogProvider provider);
    dispatch::Async<WelkorDiagnosticCaptureResult> flushPending();

    const std::string& credential() const { return credential_; }
    dispatch::Async<WelkorDiagnosticsLocalState> stateForTesting();

private:
    WelkorDiagnostics(WelkorDiagnosticsConfiguration configuration, WelkorDiagnosticsEnvironment environment);
    using Headers = std::vector<std::pair<std::string, std::string>>;

    dispatch::Async<void> onActor();
    void persist(const WelkorDiagnosticsLocalState& next);
    dispatch::Async<KTWelkorLite::WelkorHTTPResponse> send(std::string method, std::string route,
                                                           std::optional<nlohmann::json> body, Headers headers,
                                                           bool authenticated);
    dispatch::Async<nlohmann::json> fetchPolicy(std::string appVersion, std::string buildNumber);

    dispatch::Async<bool> enroll(std::int64_t expectedGeneration);
    dispatch::Async<void> acceptConsentBody(std::string version);
    dispatch::Async<void> confirmConsent(const std::string& version, const nlohmann::json& policy, std::int64_t expected);
    dispatch::Async<void> cancelInstallation();
    dispatch::Async<void> completeWithdrawal();
    dispatch::Async<void> deleteDataBody();
    dispatch::Async<void> finishPendingIntent();
    void removeMarker();
    // The state with consent off and what depended on it gone, one generation on.
    WelkorDiagnosticsLocalState consentWithdrawn() const;

    bool hasActiveConsent() const;
    bool isAutomaticCapturePaced() const;
    bool isEnrollmentRecentlyDenied() const;
    bool policyPermitsUpload(const nlohmann::json& policy) const;
    bool policyAllowsCapture(const nlohmann::json& policy, bool manual) const;
    std::string denialKey() const;

    dispatch::Async<WelkorDiagnosticCaptureResult> captureBody(std::string category, std::optional<std::uint64_t> sourceCheckpoint,
                                                               bool manual, std::optional<WelkorDiagnosticIdentity> identity,
                                                               WelkorDiagnosticLogProvider provider);
    dispatch::Async<WelkorDiagnosticCaptureResult> flushBody();
    dispatch::Async<WelkorDiagnosticCaptureResult> upload(WelkorDiagnosticSnapshot snapshot, nlohmann::json policy,
                                                          std::int64_t generation);
    WelkorDiagnosticCaptureResult discardPending(const WelkorDiagnosticSnapshot& snapshot);

    WelkorDiagnosticsConfiguration configuration_;
    WelkorDiagnosticsEnvironment environment_;
    std::string credential_;
    std::unique_ptr<KTWelkorCrashes::WelkorStateStorage> storage_;
    std::unique_ptr<KTWelkorCrashes::WelkorRightsMarker> rightsMarker_;
    WelkorDiagnosticsLocalState state_;
    bool captureInFlight_ = false;
    bool flushInFlight_ = false;
    bool consentInFlight_ = false;
};

}  // namespace KTWelkorDiagnostics
