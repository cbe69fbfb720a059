// The crash-sharing actor: every operation runs on its own serial executor, one step at a time;
// a request is sent from a second executor, and while it is under way other operations of the
// actor run. User choices raise the state's generation, and an operation that waited stores
// nothing from an answer once the generation has moved on.
#pragma once

#include <filesystem>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "KTWelkorCrashes/Configuration.hpp"
#include "KTWelkorCrashes/Normalize.hpp"
#include "KTWelkorCrashes/State.hpp"
#include "KTWelkorCrashes/Storage.hpp"
#include "KTWelkorLite/Transport.hpp"
#include "dispatch/Async.hpp"
#include "dispatch/Executor.hpp"

namespace KTWelkorCrashes {

class WelkorCrashes;

// What delivers the system's crash diagnostics to the actor once collection runs.
class WelkorCrashSubscriber {
public:
    virtual ~WelkorCrashSubscriber() = default;
    // Begins delivering (called once, at registration).
    virtual void start() = 0;
    // Delivery ends (a later registration under the same label replaced it).
    virtual void stop() = 0;
    virtual const KTWelkorLite::WelkorLog& log() const = 0;
};

using WelkorCrashSubscriberFactory =
    std::function<std::shared_ptr<WelkorCrashSubscriber>(std::weak_ptr<WelkorCrashes>, WelkorNow, KTWelkorLite::WelkorLog)>;

// The process-wide registry: one subscriber per label; a new one under a label stops the old.
void registerWelkorCrashSubscriber(std::shared_ptr<WelkorCrashSubscriber> subscriber, const std::string& label);
// For tests: stops and forgets every registered subscriber.
void clearWelkorCrashSubscribers();

// The machine and the time the actor works with; the standard one is the real machine.
struct WelkorCrashEnvironment {
    SecretStoreFactory secretStores;
    std::optional<std::filesystem::path> dataHome;
    std::shared_ptr<KTWelkorLite::WelkorTransport> transport;
    WelkorNow now;
    std::function<std::pair<std::string, std::string>()> labels;
    std::function<std::string()> uuid;
    std::shared_ptr<dispatch::Executor> actor;
    std::shared_ptr<dispatch::Executor> requests;
    WelkorCrashSubscriberFactory makeSubscriber;

    // Secret files, $XDG_DATA_HOME, libcurl, the system clock, the build's labels, executors of
    // their own and the crash-record source.
    static WelkorCrashEnvironment standard();
};

class WelkorCrashes : public std::enable_shared_from_this<WelkorCrashes> {
public:
    // Runs on the caller's thread; throws the first error met (invalidConfiguration,
    // persistenceUnavailable, or the stored state's decoding error).
    static std::shared_ptr<WelkorCrashes> make(WelkorCrashConfiguration configuration,
                                               WelkorCrashEnvironment environment = WelkorCrashEnvironment::standard());

    dispatch::Async<void> configure();
    dispatch::Async<WelkorCrashStatus> status();
    dispatch::Async<void> setEnabled(bool enabled);
    dispatch::Async<void> deleteData();
    dispatch::Async<void> flushPending();

    // The intake of one normalised report, and the count of one that could not be processed.
    dispatch::Async<void> ingest(WelkorCrashReport report);
    dispatch::Async<void> recordProcessingDrop(std::exception_ptr error);

    const WelkorCrashConfiguration& configuration() const { return configuration_; }
    const std::string& credential() const { return credential_; }
    std::string subscriberLabel() const;
    // For tests: the state as it is in memory (read on the actor).
    dispatch::Async<WelkorCrashLocalState> stateForTesting();

private:
    WelkorCrashes(WelkorCrashConfiguration configuration, WelkorCrashEnvironment environment);

    dispatch::Async<void> onActor();
    dispatch::Async<KTWelkorLite::WelkorHTTPResponse> send(std::string method, std::string route,
                                                           std::optional<nlohmann::json> body,
                                                           std::vector<std::pair<std::string, std::string>> headers,
                                                           bool authenticated);
    dispatch::Async<nlohmann::json> fetchPolicy(std::optional<std::string> appVersion,
                                                std::optional<std::string> buildNumber,
                                                std::optional<double>& retryAfter);

    bool hasCurrentActivation() const;
    void persist(const WelkorCrashLocalState& next);
    void discardExpiredReports();
    void refreshIdentityBoundary();
    bool policyAllowsCollection(const nlohmann::json& policy) const;
    void recordPolicyRejection(std::int64_t status);
    double schedulePolicyRetry(std::int64_t status, std::optional<double> retryAfter);
    std::string currentPolicyCheckKey() const;
    bool isPolicyCheckFresh() const;

    dispatch::Async<void> configureBody();
    dispatch::Async<void> refreshActivation(bool enablePending);
    dispatch::Async<void> runActivation(bool enablePending, std::optional<double>& retryAfter);
    dispatch::Async<bool> enrol(std::int64_t generation, bool first, std::optional<double>& retryAfter);
    dispatch::Async<bool> evaluatePolicy(const nlohmann::json& policy);
    void startSubscriberIfNeeded();

    void localShutdown(bool deletion);
    dispatch::Async<bool> cancelInstallation(std::int64_t generation);
    dispatch::Async<void> completeWithdrawal();
    dispatch::Async<void> deleteDataBody();
    dispatch::Async<void> setEnabledBody(bool enabled);

    dispatch::Async<void> flushBody();
    dispatch::Async<void> uploadLoop(std::int64_t generation);
    // The policy could not be read: the retry is scheduled as the failure asks, and it is thrown on.
    [[noreturn]] void policyFailed(std::exception_ptr error, std::optional<double> retryAfter);
    // False, with the queue emptied and the activation ended, when the policy no longer matches it.
    bool policyKeepsActivation(const nlohmann::json& policy);
    nlohmann::json reportBody(const WelkorCrashReport& report) const;
    // Whether the loop goes on to the next report; throws what ends the flush.
    bool uploadAnswered(const WelkorCrashReport& report, const KTWelkorLite::WelkorHTTPResponse& answer);
    void acknowledge(const WelkorCrashReport& report, const KTWelkorLite::WelkorHTTPResponse& answer);
    void discardReport(const std::string& reportID, const std::string& reason);
    void scheduleReportRetry(std::optional<double> retryAfter, std::optional<std::int64_t> status);
    void removeRightsMarker();

    WelkorCrashConfiguration configuration_;
    WelkorCrashEnvironment environment_;
    std::string credential_;
    std::unique_ptr<WelkorStateStorage> storage_;
    std::unique_ptr<WelkorRightsMarker> rightsMarker_;
    WelkorCrashLocalState state_;
    bool activationInFlight_ = false;
    bool flushInFlight_ = false;
    bool rightsInFlight_ = false;
    std::shared_ptr<WelkorCrashSubscriber> subscriber_;
    bool active_ = false;

    friend struct WelkorCrashesTestAccess;
};

}  // namespace KTWelkorCrashes

#include "KTWelkorCrashes/RunBlocking.hpp"
