// The telemetry component's facade: configuration, the analytics switch, identities, event
// tracking and sessions, purchases, the review policy, data erasure, subscription identity and
// feedback. Locks, always in this order: the identity-adoption lock or the purchase lock, then the
// state lock; the state lock is held only to read or swap state, never across a call out.
//
// The network operations block the calling thread: call them off the main executor.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "KTWelkorLite/Configuration.hpp"
#include "KTWelkorLite/Errors.hpp"
#include "KTWelkorLite/Event.hpp"
#include "KTWelkorLite/EventQueue.hpp"
#include "KTWelkorLite/Feedback.hpp"
#include "KTWelkorLite/Identity.hpp"
#include "KTWelkorLite/Metadata.hpp"
#include "KTWelkorLite/Purchase.hpp"
#include "KTWelkorLite/Stores.hpp"
#include "KTWelkorLite/Transport.hpp"
#include "dispatch/Async.hpp"
#include "dispatch/Clock.hpp"
#include "dispatch/Executor.hpp"

namespace KTWelkorLite {

// What the application shell reports of the application's state once it exists.
enum class WelkorAppNotification { didUnhide, didResignActive, didHide, willTerminate };

struct WelkorFacadeDependencies {
    // The main thread: configure runs on it, and so do the identity recovery and the cloud catch-up.
    std::shared_ptr<dispatch::Executor> main;
    // Uptime (sessions) and the wall clock (event times).
    const dispatch::Clock* clock = nullptr;
    // Makes the serial executors "welkorlite.events" and "welkorlite.log".
    std::function<std::shared_ptr<dispatch::Executor>(const dispatch::QueueName&)> makeExecutor;
    // Where the queue's uploads block on the transport.
    std::shared_ptr<dispatch::Executor> uploads;
    std::shared_ptr<WelkorTransport> transport;
    std::shared_ptr<WelkorRetryScheduler> scheduler;
    std::shared_ptr<WelkorKeyValueStore> keyValueStore;
    std::function<std::string()> uuid;
    std::function<WelkorAppMetadata()> metadataProvider;
    std::function<std::shared_ptr<WelkorQueueStorage>(const std::string& namespaceName)> queueStorageFactory;
    std::function<std::shared_ptr<WelkorIdentityStorage>(const std::string& namespaceName)> identityStorageFactory;
    std::shared_ptr<WelkorIdentityVault> identityVault;
    std::vector<double> feedbackRetryDelays{1.0, 2.0, 4.0};
    // None: in front unless the application shell's last notice was a hide (and in front until its
    // first notice).
    std::function<bool()> isAppForeground;
    std::function<WelkorDistributionChannel()> distributionChannelProvider;
    std::shared_ptr<WelkorSleeper> sleeper;
    std::shared_ptr<PurchaseStore> purchaseStore;
    std::function<double()> queueJitter;  // none: drawn at random

    // The defaults of the shared facade, on the given main executor.
    static WelkorFacadeDependencies standard(std::shared_ptr<dispatch::Executor> main);
};

class KTWelkorLite : public std::enable_shared_from_this<KTWelkorLite> {
public:
    static constexpr const char* sdkVersion = "1.5.21";
    static constexpr const char* kAnalyticsKey = "welkorlite.analytics-enabled.v1";
    static constexpr const char* kLegacyAnalyticsKey = "com.drell.welkorlite.analytics-enabled.v1";
    static constexpr const char* kFirstLaunchKey = "welkorlite.first-launch.v1";
    static constexpr const char* kLegacyFirstLaunchKey = "com.drell.welkorlite.first-launch.v1";

    // The host installs its main executor once, before the first use of shared().
    static void installMainExecutor(std::shared_ptr<dispatch::Executor> main);
    // The one facade of the process, made with the standard dependencies; throws std::logic_error
    // when no main executor was installed.
    static KTWelkorLite& shared();
    // Tests make their own with fakes.
    static std::shared_ptr<KTWelkorLite> make(WelkorFacadeDependencies dependencies);
    ~KTWelkorLite();
    KTWelkorLite(const KTWelkorLite&) = delete;
    KTWelkorLite& operator=(const KTWelkorLite&) = delete;

    // ---- configuration ----
    // On the main executor only. Throws WelkorError.
    void configure(const WelkorConfiguration& configuration, const std::optional<std::string>& userID = std::nullopt);
    // Moves to the main executor first; waits for the user identity before it builds.
    dispatch::Async<void> configureAwaitingIdentity(WelkorConfiguration configuration,
                                                    std::optional<std::string> userID = std::nullopt);
    bool hasDiagnosticLogProvider() const;
    bool isConfigured() const;
    // From the application shell (on the main executor): un-hide, resign active, hide, quit.
    // Acts only once the facade is configured; whether the application is hidden is kept from the
    // first notice on.
    void applicationNotification(WelkorAppNotification notification);

    // ---- analytics switch and identities ----
    bool analyticsEnabled() const;
    void setAnalyticsEnabled(bool enabled);
    std::optional<std::string> installationID() const;
    std::string purchaseUserID() const;
    std::optional<std::string> currentUserID() const;
    void setAnalyticsUserID(const std::optional<std::string>& uuid);
    bool adoptUserID(const std::string& uuid);

    // ---- tracking and sessions ----
    void track(const WelkorEventName& name, const WelkorProperties& properties);
    void track(const WelkorEvent& event);
    void flush();
    std::optional<std::string> currentSessionID() const;
    void notifyAppEnteredForeground();
    void notifyAppEnteredBackground();

    // ---- review policy ----
    bool shouldRequestReview();
    void trackReviewPromptRequested();

    // ---- data erasure and subscription identity ----
    WelkorDataErasureReceipt removeMyData();
    bool registerSubscriptionIdentity(const std::string& signedResponse);

    // ---- feedback ----
    WelkorFeedbackSubmission makeFeedbackSubmission(const std::string& text,
                                                    const std::vector<WelkorFeedbackAttachment>& attachments,
                                                    bool includeDiagnosticLogs,
                                                    const std::optional<WelkorFeedbackContext>& context);
    WelkorFeedbackReceipt sendFeedback(const WelkorFeedbackSubmission& submission);
    WelkorFeedbackReceipt sendFeedback(const std::string& text, const std::vector<WelkorFeedbackAttachment>& attachments,
                                       bool includeDiagnosticLogs, const std::optional<WelkorFeedbackContext>& context);

    // ---- purchases ----
    WelkorPurchaseIdentityOutcome adoptPurchaseIdentity(const std::vector<WelkorPurchaseIdentityFact>& facts,
                                                        const std::set<std::string>& productIDs);
    WelkorPurchaseIdentityOutcome adoptPurchaseIdentity(const WelkorPurchaseResult& result,
                                                        const std::set<std::string>& productIDs);
    WelkorPurchaseIdentityOutcome adoptPurchaseIdentityFromTransactionUpdate(const WelkorVerificationResult& update,
                                                                             const std::set<std::string>& productIDs);
    WelkorPurchaseIdentityOutcome recoverPurchaseIdentity(const std::set<std::string>& productIDs);

    bool trackPurchaseSuccess(const std::string& productID, const std::string& transactionID,
                              const std::optional<std::string>& originalTransactionID,
                              const std::optional<std::string>& appAccountToken, const std::string& price,
                              const std::string& currency, const std::optional<std::string>& subscriptionType,
                              bool isTrial, const std::optional<std::string>& offerID,
                              const std::optional<std::string>& paywallID,
                              const std::optional<WelkorEnvironment>& environment);
    bool trackPurchaseSuccess(const WelkorStoreTransaction& transaction, const WelkorStoreProduct& product,
                              const std::optional<std::string>& paywallID);
    static bool shouldTrackTransactionUpdate(const WelkorStoreTransaction& transaction);
    bool trackTransactionUpdate(const WelkorStoreTransaction& transaction, const WelkorStoreProduct& product,
                                const std::optional<std::string>& paywallID);

    // For tests and diagnostics.
    std::vector<std::string> recentPurchaseIDsForTesting() const;
    std::shared_ptr<WelkorEventQueue> eventQueueForTesting() const;

private:
    explicit KTWelkorLite(WelkorFacadeDependencies dependencies);
    void registerCloudHandler();

    // configuration
    WelkorLog makeLog(const std::shared_ptr<WALog>& sink) const;
    void acceptanceCheck(const WelkorConfiguration& configuration, const WelkorLog& log);
    std::shared_ptr<WelkorUUIDResolution> startExternalRecovery(const WelkorConfiguration& configuration);
    void startCloudCatchUp();
    void build(const WelkorConfiguration& configuration, const WelkorLog& log);
    void failConfigure(const WelkorLog& log, const char* line);
    void installObservers();
    std::shared_ptr<WelkorFeedbackClient> makeFeedbackClient(const WelkorConfiguration& configuration,
                                                             const WelkorAppMetadata& metadata,
                                                             const std::string& userID,
                                                             const std::string& installationID,
                                                             const WelkorLog& log) const;

    // identities
    bool adoptAuthoritativeUserID(const std::string& uuid, bool selectAsHost, bool clearAnalyticsUserID);
    void adoptCloudIdentityIfNeeded();
    static dispatch::Async<void> recoverExternalUUID(std::weak_ptr<KTWelkorLite> facade,
                                                     std::shared_ptr<WelkorUUIDResolver> resolver,
                                                     std::string resolutionID,
                                                     std::shared_ptr<WelkorUUIDResolution> resolution, WelkorLog log,
                                                     std::shared_ptr<dispatch::Executor> main);
    void adoptResolvedUUID(const std::string& uuid, const std::string& resolutionID);
    void resumeSession();

    // tracking
    void recordEvent(const WelkorEvent& event, const std::optional<std::string>& sessionID);
    void recordLaunchEvents();
    bool recordPurchaseEvent(const WelkorEvent& event);
    void startSessionIfNeeded();
    void trackReviewEvent(const std::string& feature, const std::string& status);
    WelkorPurchaseIdentityOutcome adoptFromFacts(const std::vector<WelkorPurchaseIdentityFact>& facts,
                                                 const std::set<std::string>& productIDs);

    // One consistent copy of the per-user state, taken under the state lock.
    struct State {
        std::optional<WelkorConfiguration> configuration;
        std::optional<WelkorAppMetadata> metadata;
        std::optional<std::string> userID, installationID, sessionID, analyticsUserID;
        std::shared_ptr<WelkorEventQueue> queue;
        std::shared_ptr<WelkorInstallationIdentity> installationIdentity;
    };
    State stateLocked() const;  // with lock_ held
    State state() const;

    double uptimeSeconds() const;
    WelkorLog log() const;
    std::shared_ptr<WelkorEventQueue> queue() const;
    void flushQueueIfEnabled();

    // fixed
    mutable std::mutex lock_;
    mutable std::mutex purchaseLock_;
    std::recursive_mutex identityAdoptionLock_;
    WelkorFacadeDependencies deps_;
    std::shared_ptr<WelkorUserIdentity> userIdentity_;
    std::shared_ptr<dispatch::Executor> logExecutor_;

    // guarded by identityAdoptionLock_
    std::optional<std::string> identityResolutionID_;
    // guarded by purchaseLock_
    std::vector<std::string> recentPurchaseIDs_;

    // guarded by lock_
    std::optional<WelkorConfiguration> configuration_;
    bool configurationInProgress_ = false;
    WelkorLog logValue_;
    std::optional<WelkorAppMetadata> metadata_;
    std::optional<std::string> userIDValue_;
    std::optional<std::string> analyticsUserIDValue_;
    std::optional<std::string> installationIDValue_;
    std::shared_ptr<WelkorInstallationIdentity> installationIdentity_;
    std::shared_ptr<WelkorIdentityStorage> identityStorage_;
    std::optional<std::string> sessionIDValue_;
    std::optional<double> sessionStartedAt_;
    bool launchEventsPending_ = false;
    std::shared_ptr<WelkorEventQueue> eventQueue_;
    std::shared_ptr<WelkorFeedbackClient> feedbackClient_;
    bool observersInstalled_ = false;
    int cloudToken_ = -1;

    // From the shell's hide and un-hide notices; read from any thread.
    std::atomic<bool> appHidden_{false};
};

}  // namespace KTWelkorLite
