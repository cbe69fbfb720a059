#include "KTWelkorLite/Facade.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "KTWelkorLite/Payload.hpp"
#include "KTWelkorLite/Queues.hpp"
#include "KTWelkorLite/Routes.hpp"
#include "KTWelkorLite/Text.hpp"
#include "dispatch/SerialExecutor.hpp"

namespace KTWelkorLite {

namespace {

std::mutex sharedMutex;
std::shared_ptr<dispatch::Executor> sharedMain;

WelkorLog::Supplier text(std::string line) {
    return [line = std::move(line)] { return line; };
}

}  // namespace

WelkorFacadeDependencies WelkorFacadeDependencies::standard(std::shared_ptr<dispatch::Executor> main) {
    WelkorFacadeDependencies d;
    d.main = std::move(main);
    d.clock = &dispatch::systemClock();
    d.makeExecutor = [](const dispatch::QueueName& name) { return std::make_shared<dispatch::SerialExecutor>(name); };
    d.uploads = std::make_shared<dispatch::SerialExecutor>(queues::uploads);
    d.transport = std::make_shared<CurlWelkorTransport>();
    d.scheduler = std::make_shared<ExecutorRetryScheduler>(
        std::make_shared<dispatch::SerialExecutor>(queues::retry));
    d.keyValueStore = std::make_shared<UserDefaultsWelkorStore>(OrbenvaileEngine::platform::UserDefaults::standard());
    d.uuid = randomUUIDv4;
    d.metadataProvider = [] { return WelkorAppMetadata::current(KTWelkorLite::sdkVersion); };
    d.queueStorageFactory = [](const std::string& space) -> std::shared_ptr<WelkorQueueStorage> {
        return std::make_shared<FileWelkorQueueStorage>(dataHome(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")), space);
    };
    d.identityStorageFactory = [](const std::string& space) -> std::shared_ptr<WelkorIdentityStorage> {
        return std::make_shared<FileWelkorIdentityStorage>(dataHome(std::getenv("XDG_DATA_HOME"), std::getenv("HOME")),
                                                           space);
    };
    d.identityVault = std::make_shared<SecretStoreWelkorIdentityVault>(SecretStoreWelkorIdentityVault::secretFiles(),
                                                                      std::make_shared<NoCloudStore>());
    d.distributionChannelProvider = detectedDistributionChannel;
    d.sleeper = std::make_shared<ThreadSleeper>();
    d.purchaseStore = std::make_shared<NoPurchaseStore>();
    return d;
}

void KTWelkorLite::installMainExecutor(std::shared_ptr<dispatch::Executor> main) {
    std::lock_guard lock(sharedMutex);
    if (!sharedMain) sharedMain = std::move(main);
}

KTWelkorLite& KTWelkorLite::shared() {
    // Never released: no static destructor may find it gone.
    static const auto* instance = new std::shared_ptr<KTWelkorLite>([] {
        std::shared_ptr<dispatch::Executor> main;
        {
            std::lock_guard lock(sharedMutex);
            main = sharedMain;
        }
        if (!main) throw std::logic_error("KTWelkorLite: install the main executor before the shared facade is used");
        return make(WelkorFacadeDependencies::standard(std::move(main)));
    }());
    return **instance;
}

std::shared_ptr<KTWelkorLite> KTWelkorLite::make(WelkorFacadeDependencies dependencies) {
    std::shared_ptr<KTWelkorLite> facade(new KTWelkorLite(std::move(dependencies)));
    facade->registerCloudHandler();
    return facade;
}

KTWelkorLite::KTWelkorLite(WelkorFacadeDependencies d) : deps_(std::move(d)) {
    if (!deps_.main || !deps_.clock || !deps_.makeExecutor || !deps_.transport || !deps_.keyValueStore ||
        !deps_.identityVault)
        throw std::invalid_argument("KTWelkorLite: a dependency is missing");
    if (!deps_.uuid) deps_.uuid = randomUUIDv4;
    if (!deps_.isAppForeground) deps_.isAppForeground = [this] { return !appHidden_.load(); };
    if (!deps_.distributionChannelProvider) deps_.distributionChannelProvider = detectedDistributionChannel;
    if (!deps_.sleeper) deps_.sleeper = std::make_shared<ThreadSleeper>();
    if (!deps_.purchaseStore) deps_.purchaseStore = std::make_shared<NoPurchaseStore>();
    logExecutor_ = deps_.makeExecutor(queues::log);
    userIdentity_ = std::make_shared<WelkorUserIdentity>(deps_.keyValueStore, deps_.identityVault, deps_.uuid);
}

KTWelkorLite::~KTWelkorLite() {
    if (auto* vault = dynamic_cast<SecretStoreWelkorIdentityVault*>(deps_.identityVault.get()); vault && cloudToken_ >= 0)
        vault->stopObserving(cloudToken_);
}

void KTWelkorLite::registerCloudHandler() {
    auto* vault = dynamic_cast<SecretStoreWelkorIdentityVault*>(deps_.identityVault.get());
    if (!vault) return;
    std::weak_ptr<KTWelkorLite> weak = weak_from_this();
    cloudToken_ = vault->observeCloudChanges(
        [weak] {
            if (auto self = weak.lock()) {
                std::lock_guard adoption(self->identityAdoptionLock_);
                self->adoptCloudIdentityIfNeeded();
            }
        },
        deps_.main);
}

// ---- small readers -------------------------------------------------------------------------

KTWelkorLite::State KTWelkorLite::stateLocked() const {
    return {configuration_,  metadata_, userIDValue_, installationIDValue_, sessionIDValue_, analyticsUserIDValue_,
            eventQueue_,     installationIdentity_};
}

KTWelkorLite::State KTWelkorLite::state() const {
    std::lock_guard lock(lock_);
    return stateLocked();
}

double KTWelkorLite::uptimeSeconds() const { return static_cast<double>(deps_.clock->nowUs()) / 1e6; }

WelkorLog KTWelkorLite::log() const {
    std::lock_guard lock(lock_);
    return logValue_;
}

std::shared_ptr<WelkorEventQueue> KTWelkorLite::queue() const {
    std::lock_guard lock(lock_);
    return eventQueue_;
}

std::shared_ptr<WelkorEventQueue> KTWelkorLite::eventQueueForTesting() const { return queue(); }

void KTWelkorLite::flushQueueIfEnabled() {
    if (!analyticsEnabled()) return;
    if (auto q = queue()) q->flush();
}

WelkorLog KTWelkorLite::makeLog(const std::shared_ptr<WALog>& sink) const {
    return sink ? WelkorLog(sink, logExecutor_) : WelkorLog();
}

bool KTWelkorLite::hasDiagnosticLogProvider() const {
    std::lock_guard lock(lock_);
    return configuration_ && static_cast<bool>(configuration_->diagnosticLogProvider);
}

bool KTWelkorLite::isConfigured() const {
    std::lock_guard lock(lock_);
    return configuration_.has_value();
}

// ---- configuration -------------------------------------------------------------------------

void KTWelkorLite::acceptanceCheck(const WelkorConfiguration& c, const WelkorLog& L) {
    try {
        validateConfiguration(c);
    } catch (const WelkorError&) {
        L.error(text("Configuration rejected: invalid endpoint or key"));
        throw;
    }
    if (!deps_.main->isCurrent()) {
        L.error(text("Configuration rejected: main thread required"));
        throw WelkorError::invalidConfiguration("configure must be called on the main thread");
    }
    {
        std::unique_lock lock(lock_);
        if (configuration_ || configurationInProgress_) {
            lock.unlock();
            L.error(text("Configuration rejected: already configured or in progress"));
            throw WelkorError::alreadyConfigured();
        }
        configurationInProgress_ = true;
    }
    std::lock_guard adoption(identityAdoptionLock_);
    identityResolutionID_ = randomUUIDv4();
}

void KTWelkorLite::failConfigure(const WelkorLog& L, const char* line) {
    {
        std::lock_guard lock(lock_);
        configurationInProgress_ = false;
    }
    L.error(text(line));
}

void KTWelkorLite::configure(const WelkorConfiguration& c, const std::optional<std::string>& userID) {
    const auto L = makeLog(c.logger);
    acceptanceCheck(c, L);
    try {
        if (auto* vault = dynamic_cast<SecretStoreWelkorIdentityVault*>(deps_.identityVault.get()))
            vault->setKeychainService(c.keychainService);
        {
            std::lock_guard adoption(identityAdoptionLock_);
            userIdentity_->select(userID);
        }
        startExternalRecovery(c);
        startCloudCatchUp();
        build(c, L);
    } catch (...) {
        failConfigure(L, "Configuration failed: local initialization unavailable");
        throw;
    }
}

dispatch::Async<void> KTWelkorLite::configureAwaitingIdentity(WelkorConfiguration c, std::optional<std::string> userID) {
    auto self = shared_from_this();
    auto main = deps_.main;
    if (!main->isCurrent()) co_await dispatch::switchTo(*main);
    const auto L = makeLog(c.logger);
    acceptanceCheck(c, L);
    std::exception_ptr failure;
    try {
        if (auto* vault = dynamic_cast<SecretStoreWelkorIdentityVault*>(deps_.identityVault.get()))
            vault->setKeychainService(c.keychainService);
        if (!c.uuidResolver) {
            userIdentity_->resolveAwaitingCloud(userID);
        } else {
            {
                std::lock_guard adoption(identityAdoptionLock_);
                userIdentity_->select(userID);
            }
            auto resolution = startExternalRecovery(c);
            startCloudCatchUp();
            if (resolution) {
                dispatch::Deferred<void> done;
                resolution->onFinish([main, done]() mutable { main->post([done]() mutable { done.resolve(); }); });
                const auto timeoutUs = static_cast<dispatch::Micros>(std::min(c.uuidResolverTimeout, 1e9) * 1e6);
                auto timer = main->after(timeoutUs, [done]() mutable { done.resolve(); });
                co_await done;
                timer.cancel();
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) {
        if (!main->isCurrent()) co_await dispatch::switchTo(*main);
        try {
            build(c, L);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    if (failure) {
        failConfigure(L, "Configuration failed: identity or local initialization unavailable");
        std::rethrow_exception(failure);
    }
}

std::shared_ptr<WelkorUUIDResolution> KTWelkorLite::startExternalRecovery(const WelkorConfiguration& c) {
    if (!c.uuidResolver) return nullptr;
    std::optional<std::string> id;
    {
        std::lock_guard adoption(identityAdoptionLock_);
        const auto selection = userIdentity_->currentSelection();
        if (!selection || selection->source != WelkorUserIdentity::SelectionSource::host) id = identityResolutionID_;
    }
    if (!id) return nullptr;
    auto resolution = std::make_shared<WelkorUUIDResolution>();
    std::weak_ptr<KTWelkorLite> weak = weak_from_this();
    auto main = deps_.main;
    main->post([weak, resolver = c.uuidResolver, id = *id, resolution, log = makeLog(c.logger), main] {
        dispatch::spawn(recoverExternalUUID(weak, resolver, id, resolution, log, main));
    });
    return resolution;
}

dispatch::Async<void> KTWelkorLite::recoverExternalUUID(std::weak_ptr<KTWelkorLite> weak,
                                                        std::shared_ptr<WelkorUUIDResolver> resolver,
                                                        std::string resolutionID,
                                                        std::shared_ptr<WelkorUUIDResolution> resolution, WelkorLog log,
                                                        std::shared_ptr<dispatch::Executor> main) {
    std::optional<std::string> answer;
    bool failed = false;
    try {
        answer = co_await resolver->resolveUUID();
    } catch (...) {
        failed = true;
    }
    // The resolver may answer on any thread; the answer is applied on the main executor.
    if (!main->isCurrent()) co_await dispatch::switchTo(*main);
    if (!failed && answer) {
        if (auto self = weak.lock()) {
            try {
                std::lock_guard adoption(self->identityAdoptionLock_);
                self->adoptResolvedUUID(*answer, resolutionID);
            } catch (...) {
                failed = true;
            }
        }
    }
    if (failed) log.error(text("External UUID recovery failed; existing identity retained"));
    log.verbose(text("External UUID recovery completed"));
    resolution->finish();
}

void KTWelkorLite::startCloudCatchUp() {
    std::weak_ptr<KTWelkorLite> weak = weak_from_this();
    deps_.main->post([weak] {
        auto self = weak.lock();
        if (!self) return;
        self->userIdentity_->publishAfterCloudSync();
        std::lock_guard adoption(self->identityAdoptionLock_);
        self->adoptCloudIdentityIfNeeded();
    });
}

std::shared_ptr<WelkorFeedbackClient> KTWelkorLite::makeFeedbackClient(const WelkorConfiguration& c,
                                                                      const WelkorAppMetadata& metadata,
                                                                      const std::string& userID,
                                                                      const std::string& installationID,
                                                                      const WelkorLog& L) const {
    WelkorFeedbackClient::Fields f;
    f.endpoint = c.endpoint;
    f.apiKey = c.apiKey;
    f.metadata = metadata;
    f.userID = userID;
    f.installationID = installationID;
    f.distributionChannel = c.distributionChannel;
    f.transport = deps_.transport;
    f.uuid = deps_.uuid;
    std::weak_ptr<const KTWelkorLite> weak = weak_from_this();
    f.sessionID = [weak]() -> std::optional<std::string> {
        if (auto self = weak.lock()) return self->currentSessionID();
        return std::nullopt;
    };
    f.diagnosticLogProvider = c.diagnosticLogProvider;
    f.retryDelays = deps_.feedbackRetryDelays;
    f.log = L;
    f.sleeper = deps_.sleeper;
    return std::make_shared<WelkorFeedbackClient>(std::move(f));
}

void KTWelkorLite::build(const WelkorConfiguration& record, const WelkorLog& L) {
    std::lock_guard adoption(identityAdoptionLock_);
    const auto userID = asciiLower(userIdentity_->resolve(false, false));
    auto c = record;
    if (!c.distributionChannel) c.distributionChannel = deps_.distributionChannelProvider();
    auto metadata = deps_.metadataProvider();
    if (c.bundleIdentifier) {
        auto trimmed = trimmedText(*c.bundleIdentifier);
        if (trimmed.empty()) throw WelkorError::invalidConfiguration("bundleIdentifier must not be empty");
        metadata.bundleID = std::move(trimmed);
    }
    auto queueStorage = deps_.queueStorageFactory(metadata.bundleID);
    auto identityStorage = deps_.identityStorageFactory(metadata.bundleID);
    const bool analytics = analyticsEnabled();
    auto installation =
        std::make_shared<WelkorInstallationIdentity>(deps_.keyValueStore, identityStorage, deps_.identityVault, deps_.uuid);
    const auto installationID = installation->resolve();
    L.verbose(text("Installation identity ready"));

    WelkorEventQueue::Config q;
    q.state = deps_.makeExecutor(queues::events);
    q.uploads = deps_.uploads;
    q.endpoint = c.endpoint;
    q.apiKey = c.apiKey;
    q.useAbbreviatedRoutes = c.useAbbreviatedRoutes;
    q.storage = queueStorage;
    q.transport = deps_.transport;
    q.scheduler = deps_.scheduler;
    q.clock = std::make_shared<KitWelkorClock>(*deps_.clock);
    q.log = L;
    q.enabled = analytics;
    q.acceptedUserID = userID;
    q.jitter = deps_.queueJitter;
    auto eventQueue = WelkorEventQueue::make(std::move(q));
    eventQueue->restore();
    auto client = makeFeedbackClient(c, metadata, userID, installationID, L);
    {
        std::lock_guard lock(lock_);
        configuration_ = c;
        logValue_ = L;
        metadata_ = metadata;
        userIDValue_ = userID;
        installationIDValue_ = installationID;
        installationIdentity_ = installation;
        identityStorage_ = identityStorage;
        eventQueue_ = eventQueue;
        feedbackClient_ = client;
        configurationInProgress_ = false;
    }
    installObservers();
    L.info(text(std::string("SDK configured; analytics=") + (analytics ? "enabled" : "disabled")));
    if (!analytics) return;
    if (deps_.isAppForeground()) {
        try {
            startSessionIfNeeded();
        } catch (...) {
        }
        recordLaunchEvents();
        eventQueue->flush();
    } else {
        {
            std::lock_guard lock(lock_);
            launchEventsPending_ = true;
        }
        L.verbose(text("Background launch; launch events deferred to foreground"));
    }
}

void KTWelkorLite::installObservers() {
    std::lock_guard lock(lock_);
    observersInstalled_ = true;
}

void KTWelkorLite::applicationNotification(WelkorAppNotification notification) {
    // Kept before configuration too: a configure that finishes while hidden defers its launch events.
    if (notification == WelkorAppNotification::didHide) appHidden_ = true;
    if (notification == WelkorAppNotification::didUnhide) appHidden_ = false;
    {
        std::lock_guard lock(lock_);
        if (!observersInstalled_) return;
    }
    try {
        switch (notification) {
            case WelkorAppNotification::didUnhide: notifyAppEnteredForeground(); break;
            case WelkorAppNotification::didResignActive:
                if (analyticsEnabled())
                    if (auto q = queue()) q->requestSend();
                break;
            case WelkorAppNotification::didHide:
            case WelkorAppNotification::willTerminate: notifyAppEnteredBackground(); break;
        }
    } catch (...) {
        // A handler's failure changes nothing; the next foreground step tries again.
    }
}

// ---- analytics switch and identities -------------------------------------------------------

bool KTWelkorLite::analyticsEnabled() const {
    if (const auto value = deps_.keyValueStore->boolean(kAnalyticsKey)) return *value;
    if (const auto legacy = deps_.keyValueStore->boolean(kLegacyAnalyticsKey)) {
        deps_.keyValueStore->setBool(*legacy, kAnalyticsKey);
        return *legacy;
    }
    return true;
}

void KTWelkorLite::setAnalyticsEnabled(bool enabled) {
    if (!enabled) {
        std::shared_ptr<WelkorEventQueue> q;
        {
            std::lock_guard lock(lock_);
            sessionIDValue_.reset();
            sessionStartedAt_.reset();
            q = eventQueue_;
        }
        deps_.keyValueStore->setBool(false, kAnalyticsKey);
        if (q) q->setEnabled(false);
        log().info(text("Analytics disabled"));
        return;
    }
    auto q = queue();
    if (q) q->setEnabled(true);
    deps_.keyValueStore->setBool(true, kAnalyticsKey);
    if (isConfigured()) {
        if (deps_.isAppForeground()) resumeSession();
        if (q) q->flush();
    }
    log().info(text("Analytics enabled"));
}

// The session start and any deferred launch events, in the foreground.
void KTWelkorLite::resumeSession() {
    startSessionIfNeeded();
    bool pending;
    {
        std::lock_guard lock(lock_);
        pending = std::exchange(launchEventsPending_, false);
    }
    if (pending) recordLaunchEvents();
}

std::optional<std::string> KTWelkorLite::installationID() const {
    std::lock_guard lock(lock_);
    return installationIDValue_;
}

std::string KTWelkorLite::purchaseUserID() const { return asciiLower(userIdentity_->resolve(false, false)); }

std::optional<std::string> KTWelkorLite::currentUserID() const { return purchaseUserID(); }

void KTWelkorLite::setAnalyticsUserID(const std::optional<std::string>& uuid) {
    std::optional<std::string> value;
    if (uuid) {
        value = asciiLower(*uuid);
        if (!isWelkorUUIDv4(*value)) throw WelkorError::invalidConfiguration("analytics userID must be a UUID v4");
    }
    std::lock_guard lock(lock_);
    analyticsUserIDValue_ = std::move(value);
}

bool KTWelkorLite::adoptUserID(const std::string& uuid) {
    std::lock_guard adoption(identityAdoptionLock_);
    return adoptAuthoritativeUserID(uuid, true, true);
}

bool KTWelkorLite::adoptAuthoritativeUserID(const std::string& uuid, bool selectAsHost, bool clearAnalyticsUserID) {
    const auto id = asciiLower(uuid);
    if (!isWelkorUUIDv4(id)) throw WelkorError::invalidConfiguration("userID must be a UUID v4");
    State s;
    {
        std::lock_guard lock(lock_);
        s = stateLocked();
        if (configuration_ && userIDValue_ != id) {
            if (clearAnalyticsUserID) analyticsUserIDValue_.reset();
            eventQueue_.reset();
            feedbackClient_.reset();
            sessionIDValue_.reset();
            sessionStartedAt_.reset();
        }
    }
    if (s.userID == id) {
        if (selectAsHost) userIdentity_->selectHost(id);
        return false;
    }
    const auto& q = s.queue;
    if (!s.configuration || !s.metadata || !s.installationID || !q) {
        userIdentity_->adopt(id, selectAsHost);
        return true;
    }
    try {
        q->reset(id);
    } catch (...) {
        log().error(text("Old identity queue cleanup failed; authoritative identity retained"));
    }
    const auto stored = userIdentity_->adopt(id, selectAsHost);
    auto client = makeFeedbackClient(*s.configuration, *s.metadata, stored, *s.installationID, log());
    {
        std::lock_guard lock(lock_);
        userIDValue_ = stored;
        sessionIDValue_.reset();
        sessionStartedAt_.reset();
        eventQueue_ = q;
        feedbackClient_ = client;
    }
    if (analyticsEnabled() && deps_.isAppForeground()) {
        resumeSession();
        q->flush();
    }
    log().info(text("Authoritative user identity adopted"));
    return true;
}

void KTWelkorLite::adoptCloudIdentityIfNeeded() {
    const auto pending = userIdentity_->pendingCloudUserID();
    if (!pending) return;
    try {
        adoptAuthoritativeUserID(*pending, false, false);
    } catch (...) {
        log().error(text("Cloud identity adoption failed: local persistence unavailable"));
    }
}

void KTWelkorLite::adoptResolvedUUID(const std::string& uuid, const std::string& resolutionID) {
    if (identityResolutionID_ != resolutionID) return;
    const auto selection = userIdentity_->currentSelection();
    if (selection && selection->source == WelkorUserIdentity::SelectionSource::host) return;
    adoptAuthoritativeUserID(uuid, true, false);
}

// ---- tracking and sessions -----------------------------------------------------------------

void KTWelkorLite::recordEvent(const WelkorEvent& event, const std::optional<std::string>& sessionID) {
    const auto s = state();
    const auto& config = s.configuration;
    const auto& metadata = s.metadata;
    if (!config || !metadata || !s.userID || !s.installationID || !s.queue) throw WelkorError::notConfigured();
    const auto& f = event.fields();
    WelkorEventPayload p;
    p.eventId = asciiLower(deps_.uuid());
    p.eventAt = welkorTimestamp(deps_.clock->wallMs());
    p.bundleId = metadata->bundleID;
    p.eventName = event.name().rawValue();
    p.userId = *s.userID;
    if (config->identityFieldsEnabled) {
        p.canonicalUserId = s.analyticsUserID;
        if (f.appAccountToken) p.appAccountToken = asciiLower(*f.appAccountToken);
    }
    p.installationId = *s.installationID;
    p.identifierForVendor = metadata->identifierForVendor;
    p.sessionId = sessionID ? sessionID : s.sessionID;
    p.environment = std::string(rawValue(f.environment.value_or(config->environment)));
    if (config->distributionChannel) p.distributionChannel = std::string(rawValue(*config->distributionChannel));
    p.platform = metadata->platform;
    p.appVersion = metadata->appVersion;
    p.buildNumber = metadata->buildNumber;
    p.sdkVersion = metadata->sdkVersion;
    p.deviceFamily = metadata->deviceFamily;
    p.osVersion = metadata->osVersion;
    p.productId = f.productID;
    p.transactionId = f.transactionID;
    p.originalTransactionId = f.originalTransactionID;
    p.price = f.price;
    p.currency = f.currency;
    if (!f.properties.empty()) p.properties = f.properties;
    s.queue->enqueue(p);
}

void KTWelkorLite::recordLaunchEvents() {
    std::optional<std::string> installation;
    std::shared_ptr<WelkorInstallationIdentity> identity;
    std::shared_ptr<WelkorIdentityStorage> storage;
    {
        std::lock_guard lock(lock_);
        installation = installationIDValue_;
    }
    {
        std::lock_guard lock(lock_);
        identity = installationIdentity_;
        storage = identityStorage_;
    }
    const auto appLaunch = [this] {
        try {
            recordEvent(WelkorEvent(WelkorEventName::appLaunch(), {}), std::nullopt);
        } catch (...) {
        }
    };
    if (!installation || !identity) return appLaunch();

    auto& kv = *deps_.keyValueStore;
    auto marked = kv.boolean(kFirstLaunchKey);
    if (!marked)
        if (const auto legacy = kv.boolean(kLegacyFirstLaunchKey)) {
            kv.setBool(*legacy, kFirstLaunchKey);
            marked = legacy;
        }
    bool recorded = marked.value_or(false);
    bool failed = false;
    if (!recorded) {
        try {
            recorded = identity->firstLaunchRecorded(*installation).value_or(false);
            if (!recorded) {
                recordEvent(WelkorEvent(WelkorEventName::firstLaunch(), {}), std::nullopt);
                recorded = true;
            }
        } catch (...) {
            failed = true;
        }
    }
    if (failed) {
        log().error(text("First launch deferred: local persistence unavailable"));
        return appLaunch();
    }
    deps_.identityVault->setKeychainString(*installation, WelkorInstallationIdentity::kFirstLaunchAccount);
    try {
        if (storage) storage->save(WelkorInstallationIdentity::encodeRecord({1, *installation, true}));
    } catch (...) {
    }
    kv.setBool(true, kFirstLaunchKey);
    appLaunch();
}

bool KTWelkorLite::recordPurchaseEvent(const WelkorEvent& event) {
    if (!analyticsEnabled()) return false;
    const auto& id = event.fields().transactionID;
    if (!id) return false;
    if (std::find(recentPurchaseIDs_.begin(), recentPurchaseIDs_.end(), *id) != recentPurchaseIDs_.end()) {
        log().verbose(text("Purchase duplicate skipped"));
        return false;
    }
    recordEvent(event, std::nullopt);
    if (recentPurchaseIDs_.size() >= 100) recentPurchaseIDs_.erase(recentPurchaseIDs_.begin());
    recentPurchaseIDs_.push_back(*id);
    return true;
}

std::vector<std::string> KTWelkorLite::recentPurchaseIDsForTesting() const {
    std::lock_guard lock(purchaseLock_);
    return recentPurchaseIDs_;
}

void KTWelkorLite::track(const WelkorEventName& name, const WelkorProperties& properties) {
    validateProperties(properties);
    WelkorEvent::Fields fields;
    fields.properties = properties;
    WelkorEvent event(name, std::move(fields));
    if (!analyticsEnabled()) return;
    recordEvent(event, std::nullopt);
}

void KTWelkorLite::track(const WelkorEvent& event) {
    if (!analyticsEnabled()) return;
    recordEvent(event, std::nullopt);
}

void KTWelkorLite::flush() { flushQueueIfEnabled(); }

std::optional<std::string> KTWelkorLite::currentSessionID() const {
    std::lock_guard lock(lock_);
    return sessionIDValue_;
}

void KTWelkorLite::startSessionIfNeeded() {
    std::string id;
    {
        std::lock_guard lock(lock_);
        if (sessionIDValue_) return;
        id = asciiLower(deps_.uuid());
        sessionIDValue_ = id;
        sessionStartedAt_ = uptimeSeconds();
    }
    try {
        recordEvent(WelkorEvent(WelkorEventName::sessionStart(), {}), id);
    } catch (...) {
        std::lock_guard lock(lock_);
        if (sessionIDValue_ == id) {
            sessionIDValue_.reset();
            sessionStartedAt_.reset();
        }
        throw;
    }
    log().verbose(text("Session started"));
}

void KTWelkorLite::notifyAppEnteredForeground() {
    if (!analyticsEnabled()) return;
    resumeSession();
    flushQueueIfEnabled();
}

void KTWelkorLite::notifyAppEnteredBackground() {
    if (!analyticsEnabled()) return;
    std::string session;
    double duration = 0;
    {
        std::lock_guard lock(lock_);
        if (!sessionIDValue_ || !sessionStartedAt_) return;
        session = *sessionIDValue_;
        duration = std::max(0.0, uptimeSeconds() - *sessionStartedAt_);
        sessionIDValue_.reset();
        sessionStartedAt_.reset();
    }
    const double ms = duration * 1000.0;
    log().verbose([ms] { return "Session ended; duration_ms=" + std::to_string(static_cast<std::int64_t>(ms)); });
    recordEvent(WelkorEvent(WelkorEventName::appBackground(), {}), session);
    WelkorEvent::Fields fields;
    fields.properties = {{"duration_ms", ms}};
    recordEvent(WelkorEvent(WelkorEventName::sessionEnd(), std::move(fields)), session);
    flushQueueIfEnabled();
}

// ---- review policy -------------------------------------------------------------------------

void KTWelkorLite::trackReviewEvent(const std::string& feature, const std::string& status) {
    log().info(text(feature + ": " + status));
    try {
        track(WelkorEventName::featureUsed(), {{"feature", feature}, {"status", status}});
    } catch (...) {
        log().error(text("Review event could not be queued"));
    }
}

void KTWelkorLite::trackReviewPromptRequested() { trackReviewEvent("review_prompt", "requested"); }

bool KTWelkorLite::shouldRequestReview() {
    trackReviewEvent("review_policy", "requested");
    const auto s = state();
    const auto& config = s.configuration;
    const auto& metadata = s.metadata;
    const bool versionPresent = metadata && metadata->appVersion;
    log().verbose(text(std::string("Review policy prerequisites; configured=") + (config ? "true" : "false") +
                       ", version_present=" + (versionPresent ? "true" : "false")));
    if (!config || !versionPresent) {
        trackReviewEvent("review_policy", "unavailable");
        return false;
    }
    WelkorHTTPRequest request;
    request.method = "GET";
    request.url = endpointURL(config->endpoint, WelkorClientRoutes::path("v1/review-policy", config->useAbbreviatedRoutes)) +
                  "?app_version=" + percentEncodeQueryValue(*metadata->appVersion);
    request.timeoutSeconds = 10;
    request.headers = {{"x-api-key", config->apiKey}, {"Accept", "application/json"}};
    log().verbose(text("Review policy GET started; timeout=10s"));
    WelkorHTTPResponse response;
    try {
        response = deps_.transport->send(request);
    } catch (...) {
        log().verbose(text("Review policy transport failed"));
        trackReviewEvent("review_policy", "failed");
        return false;
    }
    log().verbose(text("Review policy HTTP response; status=" + std::to_string(response.statusCode) +
                       ", bytes=" + std::to_string(response.data.size())));
    if (response.statusCode != 200 || response.data.size() > 1024) {
        trackReviewEvent("review_policy", "failed");
        return false;
    }
    try {
        const auto answer = nlohmann::json::parse(response.data);
        const auto& value = answer.at("request_review");
        if (!value.is_boolean()) throw nlohmann::json::type_error::create(302, "request_review is not a Boolean", &value);
        const bool allowed = value.get<bool>();
        trackReviewEvent("review_policy", allowed ? "allowed" : "denied");
        return allowed;
    } catch (const nlohmann::json::exception&) {
        log().verbose(text("Review policy response invalid"));
        trackReviewEvent("review_policy", "failed");
        return false;
    }
}

// ---- data erasure and subscription identity ------------------------------------------------

WelkorDataErasureReceipt KTWelkorLite::removeMyData() {
    const auto s = state();
    const auto& config = s.configuration;
    const auto& metadata = s.metadata;
    const auto& user = s.userID;
    const auto& identity = s.installationIdentity;
    if (!config || !metadata || !user || !s.installationID || !identity) throw WelkorError::notConfigured();
    setAnalyticsEnabled(false);
    WelkorHTTPRequest request;
    request.method = "POST";
    request.url = endpointURL(config->endpoint, WelkorClientRoutes::path("v1/data-erasure", config->useAbbreviatedRoutes));
    request.timeoutSeconds = 60;
    request.headers = {{"Content-Type", "application/json"}, {"x-api-key", config->apiKey}};
    request.body = encodeErasureRequest({*user, *s.installationID, metadata->identifierForVendor});

    const auto& delays = deps_.feedbackRetryDelays;
    for (std::size_t attempt = 0;; ++attempt) {
        try {
            const auto response = deps_.transport->send(request);
            if (response.statusCode == 200) {
                WelkorDataErasureResponse answer;
                try {
                    answer = decodeErasureResponse(response.data);
                } catch (const std::exception&) {
                    throw WelkorDataErasureError::invalidReceipt();
                }
                if (answer.status != "deleted") throw WelkorDataErasureError::invalidReceipt();
                std::string fresh;
                try {
                    fresh = identity->regenerate();
                } catch (const WelkorError&) {
                    throw;
                } catch (const std::exception&) {
                    // The service has erased the data: a new request must not follow.
                    throw WelkorError::persistenceFailed();
                }
                auto client = makeFeedbackClient(*config, *metadata, *user, fresh, log());
                {
                    std::lock_guard lock(lock_);
                    installationIDValue_ = fresh;
                    feedbackClient_ = client;
                }
                return {true};
            }
            if (response.statusCode != 429 && (response.statusCode < 500 || response.statusCode > 599))
                throw WelkorDataErasureError::rejected(response.statusCode);
        } catch (const WelkorDataErasureError&) {
            throw;
        } catch (const WelkorError&) {
            throw;
        } catch (const std::exception&) {
            // no answer: tried again like an overload
        }
        if (attempt < delays.size() && delays[attempt] > 0) deps_.sleeper->sleep(delays[attempt]);
        if (attempt >= delays.size()) throw WelkorDataErasureError::retryExhausted();
    }
}

bool KTWelkorLite::registerSubscriptionIdentity(const std::string& signedResponse) {
    if (!analyticsEnabled()) return false;
    if (signedResponse.empty() || signedResponse.size() > 32'768)
        throw WelkorError::invalidField("Invalid subscription identity proof size");
    const auto s = state();
    const auto& config = s.configuration;
    const auto& metadata = s.metadata;
    if (!config || !metadata || !s.installationID) throw WelkorError::notConfigured();
    WelkorHTTPRequest request;
    request.method = "POST";
    request.url = endpointURL(config->endpoint, WelkorClientRoutes::path("v1/identity", config->useAbbreviatedRoutes));
    request.timeoutSeconds = 10;
    request.headers = {{"Content-Type", "application/json"}, {"x-api-key", config->apiKey}};
    const auto proof = base64Encode(signedResponse);
    request.body = nlohmann::json{{"bundle_id", metadata->bundleID},
                                  {"installation_id", *s.installationID},
                                  {"signed_response", proof}}
                       .dump();
    const auto response = deps_.transport->send(request);
    if (response.statusCode != 200) return false;
    try {
        const auto answer = nlohmann::json::parse(response.data);
        if (!answer.is_object()) return false;
        for (const auto& [key, value] : answer.items())
            if (!value.is_string()) return false;
        const auto status = answer.find("status");
        return status != answer.end() && status->get<std::string>() == "linked";
    } catch (const nlohmann::json::exception&) {
        return false;
    }
}

// ---- feedback ------------------------------------------------------------------------------

WelkorFeedbackSubmission KTWelkorLite::makeFeedbackSubmission(const std::string& text,
                                                              const std::vector<WelkorFeedbackAttachment>& attachments,
                                                              bool includeDiagnosticLogs,
                                                              const std::optional<WelkorFeedbackContext>& context) {
    std::shared_ptr<WelkorFeedbackClient> client;
    {
        std::lock_guard lock(lock_);
        client = feedbackClient_;
    }
    if (!client) throw WelkorError::notConfigured();
    return client->makeSubmission(text, attachments, includeDiagnosticLogs, context);
}

WelkorFeedbackReceipt KTWelkorLite::sendFeedback(const WelkorFeedbackSubmission& submission) {
    std::shared_ptr<WelkorFeedbackClient> client;
    {
        std::lock_guard lock(lock_);
        client = feedbackClient_;
    }
    if (!client) throw WelkorError::notConfigured();
    return client->send(submission);
}

WelkorFeedbackReceipt KTWelkorLite::sendFeedback(const std::string& text,
                                                 const std::vector<WelkorFeedbackAttachment>& attachments,
                                                 bool includeDiagnosticLogs,
                                                 const std::optional<WelkorFeedbackContext>& context) {
    const auto submission = makeFeedbackSubmission(text, attachments, includeDiagnosticLogs, context);
    return sendFeedback(submission);
}

// ---- purchases -----------------------------------------------------------------------------

WelkorPurchaseIdentityOutcome KTWelkorLite::adoptFromFacts(const std::vector<WelkorPurchaseIdentityFact>& facts,
                                                           const std::set<std::string>& productIDs) {
    using O = WelkorPurchaseIdentityOutcome;
    const auto decision = WelkorPurchaseIdentity::decide(facts, productIDs);
    O outcome;
    switch (decision.kind) {
        case WelkorPurchaseIdentityDecision::Kind::notFound:
            log().verbose(text("Purchase identity not adopted: " + rawValue(decision.reason)));
            outcome.kind = O::Kind::notFound;
            outcome.reason = decision.reason;
            return outcome;
        case WelkorPurchaseIdentityDecision::Kind::ambiguous:
            log().error(text("Purchase identity conflict: " + std::to_string(decision.tokens.size()) +
                             " distinct account tokens; identity retained"));
            outcome.kind = O::Kind::ambiguous;
            outcome.tokens = decision.tokens;
            return outcome;
        case WelkorPurchaseIdentityDecision::Kind::adopt: break;
    }
    bool changed = false;
    try {
        std::lock_guard adoption(identityAdoptionLock_);
        changed = adoptAuthoritativeUserID(decision.token, true, true);
    } catch (...) {
        log().error(text("Purchase identity adoption failed: local persistence unavailable"));
        outcome.kind = O::Kind::failed;
        return outcome;
    }
    outcome.kind = changed ? O::Kind::adopted : O::Kind::unchanged;
    outcome.token = decision.token;
    return outcome;
}

WelkorPurchaseIdentityOutcome KTWelkorLite::adoptPurchaseIdentity(const std::vector<WelkorPurchaseIdentityFact>& facts,
                                                                  const std::set<std::string>& productIDs) {
    return adoptFromFacts(facts, productIDs);
}

WelkorPurchaseIdentityOutcome KTWelkorLite::adoptPurchaseIdentity(const WelkorPurchaseResult& result,
                                                                  const std::set<std::string>& productIDs) {
    if (result.kind != WelkorPurchaseResult::Kind::success || !result.verification) {
        WelkorPurchaseIdentityOutcome outcome;
        outcome.kind = WelkorPurchaseIdentityOutcome::Kind::notFound;
        outcome.reason = WelkorPurchaseIdentityReason::noQualifyingTransaction;
        return outcome;
    }
    return adoptFromFacts({WelkorPurchaseIdentityFact::from(*result.verification, true)}, productIDs);
}

WelkorPurchaseIdentityOutcome KTWelkorLite::adoptPurchaseIdentityFromTransactionUpdate(
    const WelkorVerificationResult& update, const std::set<std::string>& productIDs) {
    return adoptFromFacts({WelkorPurchaseIdentityFact::from(update, true)}, productIDs);
}

WelkorPurchaseIdentityOutcome KTWelkorLite::recoverPurchaseIdentity(const std::set<std::string>& productIDs) {
    std::vector<WelkorPurchaseIdentityFact> facts;
    std::set<std::uint64_t> current;
    for (const auto& result : deps_.purchaseStore->currentEntitlements()) {
        facts.push_back(WelkorPurchaseIdentityFact::from(result, true));
        current.insert(result.transaction.id);
    }
    for (const auto& result : deps_.purchaseStore->allTransactions())
        if (!current.count(result.transaction.id)) facts.push_back(WelkorPurchaseIdentityFact::from(result, false));
    return adoptFromFacts(facts, productIDs);
}

bool KTWelkorLite::trackPurchaseSuccess(const std::string& productID, const std::string& transactionID,
                                        const std::optional<std::string>& originalTransactionID,
                                        const std::optional<std::string>& appAccountToken, const std::string& price,
                                        const std::string& currency, const std::optional<std::string>& subscriptionType,
                                        bool isTrial, const std::optional<std::string>& offerID,
                                        const std::optional<std::string>& paywallID,
                                        const std::optional<WelkorEnvironment>& environment) {
    WelkorEvent::Fields f;
    f.properties["is_trial"] = isTrial;
    if (subscriptionType) f.properties["subscription_type"] = *subscriptionType;
    if (offerID) f.properties["offer_id"] = *offerID;
    if (paywallID) f.properties["paywall_id"] = *paywallID;
    f.productID = productID;
    f.transactionID = transactionID;
    f.originalTransactionID = originalTransactionID;
    f.appAccountToken = appAccountToken;
    f.price = price;
    f.currency = asciiUpper(currency);
    f.environment = environment;
    WelkorEvent event(WelkorEventName::purchaseSuccess(), std::move(f));  // the field checks
    std::lock_guard purchase(purchaseLock_);
    return recordPurchaseEvent(event);
}

bool KTWelkorLite::trackPurchaseSuccess(const WelkorStoreTransaction& transaction, const WelkorStoreProduct& product,
                                        const std::optional<std::string>& paywallID) {
    const auto f = purchaseFields(transaction, product);
    return trackPurchaseSuccess(f.productID, f.transactionID, f.originalTransactionID, f.appAccountToken, f.price,
                                f.currency, f.subscriptionType, f.isTrial, f.offerID, paywallID, f.environment);
}

bool KTWelkorLite::shouldTrackTransactionUpdate(const WelkorStoreTransaction& transaction) {
    return !(transaction.productType == WelkorStoreTransaction::ProductType::autoRenewable &&
             transaction.id != transaction.originalID);
}

bool KTWelkorLite::trackTransactionUpdate(const WelkorStoreTransaction& transaction, const WelkorStoreProduct& product,
                                          const std::optional<std::string>& paywallID) {
    if (!shouldTrackTransactionUpdate(transaction)) return false;
    return trackPurchaseSuccess(transaction, product, paywallID);
}

}  // namespace KTWelkorLite
