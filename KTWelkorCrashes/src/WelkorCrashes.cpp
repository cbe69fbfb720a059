#include "KTWelkorCrashes/WelkorCrashes.hpp"
#include "KTWelkorCrashes/Subscriber.hpp"
#include "KTWelkorLite/Queues.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>

#include "KTWelkorCrashes/JsonFields.hpp"
#include "KTWelkorLite/Identity.hpp"
#include "KTWelkorLite/Json.hpp"
#include "KTWelkorLite/Metadata.hpp"
#include "KTWelkorLite/Routes.hpp"
#include "KTWelkorLite/Stores.hpp"
#include "dispatch/SerialExecutor.hpp"

namespace KTWelkorCrashes {

using dispatch::Async;
using KTWelkorLite::WelkorHTTPResponse;
using nlohmann::json;
using fields::FlagGuard;
using fields::integerMember;
using fields::isSuccess;
using fields::jsonObject;
using fields::stringMember;

namespace {

constexpr std::size_t kMaxStateBytes = 9'437'184;
constexpr std::size_t kMaxStateFileBytes = kMaxStateBytes + 100'000;
constexpr double kReportLifetime = 604'800;
constexpr std::size_t kMaxQueued = 16;
constexpr std::size_t kMaxQueuedPayload = 4'194'304;
constexpr std::size_t kMaxAcknowledged = 512;
constexpr double kPolicyFreshness = 86'400;
using Headers = std::vector<std::pair<std::string, std::string>>;
constexpr const char* kBaseRoute = "v1/diagnostics/metrickit/";

std::exception_ptr unavailable() { return std::make_exception_ptr(WelkorCrashError::persistenceUnavailable()); }

bool isTrue(const json& object, const char* key) { return fields::isBool(object, key, true); }
bool isFalse(const json& object, const char* key) { return fields::isBool(object, key, false); }
std::string flag(const json& object, const char* key) { return isTrue(object, key) ? "true" : "false"; }

std::size_t payloadBytes(const std::vector<WelkorCrashReport>& reports) {
    std::size_t total = 0;
    for (const auto& r : reports) total += r.payloadJSON.size();
    return total;
}

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<WelkorCrashSubscriber>> subscribers;
};
Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

void registerWelkorCrashSubscriber(std::shared_ptr<WelkorCrashSubscriber> subscriber, const std::string& label) {
    std::shared_ptr<WelkorCrashSubscriber> previous;
    {
        std::lock_guard lock(registry().mutex);
        auto& slot = registry().subscribers[label];
        previous = std::exchange(slot, subscriber);
    }
    if (previous) previous->stop();
    subscriber->start();
    subscriber->log().info([] { return std::string("MetricKit subscriber registered"); });
}

void clearWelkorCrashSubscribers() {
    std::map<std::string, std::shared_ptr<WelkorCrashSubscriber>> all;
    {
        std::lock_guard lock(registry().mutex);
        all.swap(registry().subscribers);
    }
    for (auto& [label, s] : all) s->stop();
}

// ---- creation, status, persistence, housekeeping ----

std::shared_ptr<WelkorCrashes> WelkorCrashes::make(WelkorCrashConfiguration configuration, WelkorCrashEnvironment environment) {
    return std::shared_ptr<WelkorCrashes>(new WelkorCrashes(std::move(configuration), std::move(environment)));
}

WelkorCrashes::WelkorCrashes(WelkorCrashConfiguration configuration, WelkorCrashEnvironment environment)
    : configuration_(std::move(configuration)), environment_(std::move(environment)) {
    configuration_.validate();
    SealedStateRecipe recipe;
    recipe.endpoint = configuration_.endpoint;
    recipe.bundleIdentifier = configuration_.bundleIdentifier;
    recipe.keychainService = configuration_.keychainService;
    recipe.keyAccount = "crash-queue-key-v1";
    recipe.markerAccount = "crash-rights-intent-v1";
    recipe.fileName = "crashes-v1.sealed";
    recipe.maxPlaintext = kMaxStateBytes;
    recipe.maxFileBytes = kMaxStateFileBytes;
    recipe.checkDecodes = [](const std::string& text) { (void)decodeState(text); };
    recipe.replacementForDamagedLegacy = [] {
        WelkorCrashLocalState fresh;
        fresh.enabled = false;
        return encodeState(fresh);
    };
    recipe.unavailable = unavailable;
    auto sealed = openSealedState(recipe, environment_.secretStores, environment_.dataHome);
    credential_ = base64UrlNoPadding(loadSecret(*sealed.secrets, "crash-installation-secret-v1", unavailable));
    storage_ = std::move(sealed.storage);
    rightsMarker_ = std::move(sealed.marker);

    if (auto stored = storage_->load()) state_ = decodeState(*stored);
    if (auto intent = rightsMarker_->read()) {
        state_.enabled = false;
        state_.activatedAt.reset();
        state_.localActivationAt.reset();
        state_.reports.clear();
        if (*intent == WelkorRightsIntent::withdrawal) state_.withdrawalPending = true;
        else state_.deletionPending = true;
    }
}

std::string WelkorCrashes::subscriberLabel() const { return configuration_.endpoint + "|" + configuration_.bundleIdentifier; }

Async<void> WelkorCrashes::onActor() { co_await dispatch::switchTo(*environment_.actor); }

Async<WelkorCrashStatus> WelkorCrashes::status() {
    auto self = shared_from_this();
    co_await onActor();
    WelkorCrashStatus s;
    s.crashEnabled = state_.enabled;
    s.active = active_ && state_.enabled && !state_.withdrawalPending && !state_.deletionPending && state_.noticeVersion &&
               *state_.noticeVersion == configuration_.noticeVersion && state_.activatedAt &&
               (!configuration_.requiresWelkorUserID || (state_.identityBoundary && state_.identityBoundary->welkorUserID));
    s.enrolled = state_.installationID.has_value();
    s.pendingReports = static_cast<std::int64_t>(state_.reports.size());
    s.withdrawalPending = state_.withdrawalPending;
    s.deletionPending = state_.deletionPending;
    s.installationID = state_.installationID;
    s.droppedReports = state_.droppedReports;
    s.lastDropReason = state_.lastDropReason;
    co_return s;
}

Async<WelkorCrashLocalState> WelkorCrashes::stateForTesting() {
    auto self = shared_from_this();
    co_await onActor();
    co_return state_;
}

bool WelkorCrashes::hasCurrentActivation() const {
    return state_.enabled && !state_.withdrawalPending && !state_.deletionPending && state_.noticeVersion &&
           *state_.noticeVersion == configuration_.noticeVersion && state_.activatedAt.has_value();
}

void WelkorCrashes::persist(const WelkorCrashLocalState& next) {
    try {
        storage_->save(encodeState(next));
    } catch (...) {
        throw WelkorCrashError::persistenceUnavailable();
    }
    state_ = next;
}

void WelkorCrashes::discardExpiredReports() {
    const double cutoff = environment_.now() - kReportLifetime;
    auto next = state_;
    const auto before = next.reports.size();
    std::erase_if(next.reports, [&](const WelkorCrashReport& r) { return r.capturedStart <= cutoff; });
    const auto expired = before - next.reports.size();
    if (expired == 0) return;
    next.droppedReports += static_cast<std::int64_t>(expired);
    next.lastDropReason = "queue.expired";
    persist(next);
    const auto left = next.reports.size();
    configuration_.log.info([expired, left] {
        return "Expired reports discarded; count=" + std::to_string(expired) + " pending=" + std::to_string(left);
    });
}

void WelkorCrashes::refreshIdentityBoundary() {
    std::optional<std::string> current;
    if (configuration_.welkorUserIDProvider)
        if (auto id = configuration_.welkorUserIDProvider()) current = canonicalUUIDv4(*id);
    std::optional<std::string> previous;
    if (state_.identityBoundary) previous = state_.identityBoundary->welkorUserID;
    if (current == previous) return;
    const double since = state_.identityBoundary ? state_.identityBoundary->observedAt : -std::numeric_limits<double>::infinity();
    auto next = state_;
    next.identityBoundary = WelkorCrashIdentityBoundary{current, std::max(since, environment_.now())};
    persist(next);
}

void WelkorCrashes::removeRightsMarker() { rightsMarker_->write(std::nullopt); }

// ---- requests ----

Async<WelkorHTTPResponse> WelkorCrashes::send(std::string method, std::string route, std::optional<json> body,
                                              std::vector<std::pair<std::string, std::string>> headers, bool authenticated) {
    const std::string path = KTWelkorLite::WelkorClientRoutes::path(kBaseRoute + route, configuration_.useAbbreviatedRoutes);
    KTWelkorLite::WelkorHTTPRequest request;
    request.method = method;
    request.url = appendPath(configuration_.endpoint, path);
    request.timeoutSeconds = 60;
    request.headers = {{"x-api-key", configuration_.apiKey}, {"Cache-Control", "no-store"}};
    if (authenticated && state_.installationID) {
        request.headers.emplace_back("x-diagnostic-installation", *state_.installationID);
        request.headers.emplace_back("x-diagnostic-secret", credential_);
    }
    for (auto& header : headers) request.headers.push_back(std::move(header));
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = KTWelkorLite::writeJson(*body);
    }
    const std::string line = method + " /" + path;
    configuration_.log.info([line] { return "HTTP request: " + line; });

    co_await dispatch::switchTo(*environment_.requests);
    std::optional<WelkorHTTPResponse> response;
    std::exception_ptr error;
    try {
        response = environment_.transport->send(request);
    } catch (...) {
        error = std::current_exception();
    }
    co_await dispatch::switchTo(*environment_.actor);

    if (error) {
        std::string text = "HTTP transport failed: " + line;
        try {
            std::rethrow_exception(error);
        } catch (const KTWelkorLite::WelkorTransportError& e) {
            text += " url_error=" + std::to_string(e.code());
        } catch (...) {
        }
        configuration_.log.error([text] { return text; });
        std::rethrow_exception(error);
    }
    const auto status = response->statusCode;
    configuration_.log.info([line, status] { return "HTTP response: " + line + " status=" + std::to_string(status); });
    co_return std::move(*response);
}

Async<json> WelkorCrashes::fetchPolicy(std::optional<std::string> appVersion, std::optional<std::string> buildNumber,
                                       std::optional<double>& retryAfter) {
    Headers headers;
    headers.emplace_back("x-diagnostic-app-version", appVersion.value_or(""));
    headers.emplace_back("x-diagnostic-build-number", buildNumber.value_or(""));
    auto response = co_await send("GET", "policy", std::nullopt, std::move(headers), true);
    retryAfter = response.retryAfterSeconds;
    if (!isSuccess(response.statusCode)) throw WelkorCrashError::serverRejected(response.statusCode);
    auto policy = jsonObject(response.data);
    if (!policy) throw WelkorCrashError::invalidResponse();
    co_return std::move(*policy);
}

// ---- activation ----

bool WelkorCrashes::policyAllowsCollection(const json& policy) const {
    if (!policy.is_object() || policy.empty()) return false;
    return isTrue(policy, "enabled") && isTrue(policy, "build_allowed") && isTrue(policy, "preference_enabled") &&
           isFalse(policy, "notice_required") && stringMember(policy, "notice_version") == configuration_.noticeVersion;
}

std::string WelkorCrashes::currentPolicyCheckKey() const {
    const auto [version, build] = environment_.labels();
    return configuration_.noticeVersion + "|" + version + "|" + build;
}

bool WelkorCrashes::isPolicyCheckFresh() const {
    const double now = environment_.now();
    if (state_.policyRetryAt && *state_.policyRetryAt > now) return true;
    if (!state_.installationID && state_.lastPolicyDenied != true) return false;
    if (!state_.policyCheckedAt || !state_.policyCheckKey || *state_.policyCheckKey != currentPolicyCheckKey()) return false;
    const double age = now - *state_.policyCheckedAt;
    return age >= 0 && age < kPolicyFreshness;
}

void WelkorCrashes::recordPolicyRejection(std::int64_t status) {
    if (status < 400 || status > 499 || status == 429) return;
    active_ = false;
    auto next = state_;
    next.lastPolicyDenied = true;
    next.policyCheckedAt = environment_.now();
    next.policyCheckKey = currentPolicyCheckKey();
    next.policyRetryAt.reset();
    // This change holds in memory even when it cannot be written.
    state_ = next;
    persist(next);
}

double WelkorCrashes::schedulePolicyRetry(std::int64_t status, std::optional<double> retryAfter) {
    const double floor = status == 429 ? 900 : 1;
    const double delay = std::min(std::max(floor, retryAfter.value_or(300)), 86'400.0);
    auto next = state_;
    next.policyRetryAt = environment_.now() + delay;
    persist(next);
    configuration_.log.info([status] { return "Policy check retry scheduled; status=" + std::to_string(status); });
    return delay;
}

Async<void> WelkorCrashes::configure() {
    auto self = shared_from_this();
    co_await onActor();
    co_await configureBody();
}

Async<void> WelkorCrashes::configureBody() {
    if (state_.deletionPending) {
        co_await deleteDataBody();
        if (state_.withdrawalPending) co_await completeWithdrawal();
    } else if (state_.withdrawalPending) {
        co_await completeWithdrawal();
    }
    if (state_.noticeVersion && *state_.noticeVersion != configuration_.noticeVersion) {
        active_ = false;
        auto next = state_;
        next.reports.clear();
        next.acknowledged.clear();
        next.activatedAt.reset();
        next.localActivationAt.reset();
        next.retryAt.reset();
        persist(next);
    }
    discardExpiredReports();
    if (!state_.enabled) {
        configuration_.log.info([] { return std::string("Configuration skipped: crash sharing is OFF"); });
        co_return;
    }
    refreshIdentityBoundary();
    if (isPolicyCheckFresh()) {
        active_ = hasCurrentActivation() && state_.lastPolicyDenied != true;
        const bool now = active_;
        configuration_.log.info([now] { return std::string("Policy check deferred; active=") + (now ? "true" : "false"); });
        startSubscriberIfNeeded();
        co_return;
    }
    std::exception_ptr error;
    try {
        co_await refreshActivation(state_.enablePending);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) {
        startSubscriberIfNeeded();
        co_return;
    }
    bool qualifies = false;
    try {
        std::rethrow_exception(error);
    } catch (const KTWelkorLite::WelkorTransportError&) {
        qualifies = true;
    } catch (const WelkorCrashError& e) {
        qualifies = e.kind() == WelkorCrashError::Case::serverRejected && e.status() >= 500;
    } catch (...) {
    }
    if (qualifies && hasCurrentActivation() && state_.installationID && state_.lastPolicyDenied != true) {
        active_ = true;
        configuration_.log.info([] { return std::string("Using previously activated crash collection while offline"); });
        startSubscriberIfNeeded();
        co_return;
    }
    std::rethrow_exception(error);
}

Async<void> WelkorCrashes::refreshActivation(bool enablePending) {
    const auto generation = state_.generation;
    std::optional<double> retryAfter;
    std::exception_ptr error;
    try {
        co_await runActivation(enablePending, retryAfter);
    } catch (...) {
        error = std::current_exception();
    }
    if (!error) co_return;
    try {
        std::rethrow_exception(error);
    } catch (const WelkorCrashError& e) {
        if (e.kind() == WelkorCrashError::Case::serverRejected && state_.generation == generation) {
            if (e.status() == 503 || e.status() == 429) schedulePolicyRetry(e.status(), retryAfter);
            else recordPolicyRejection(e.status());
        }
        throw;
    }
}

Async<bool> WelkorCrashes::enrol(std::int64_t generation, bool first, std::optional<double>& retryAfter) {
    json body = {{"secret", credential_}, {"notice_version", configuration_.noticeVersion}};
    auto response = co_await send("POST", "installations", std::move(body), Headers(), false);
    retryAfter = response.retryAfterSeconds;
    if (!isSuccess(response.statusCode)) throw WelkorCrashError::serverRejected(response.statusCode);
    auto answer = jsonObject(response.data);
    if (!answer) throw WelkorCrashError::invalidResponse();
    if (state_.generation != generation || !state_.enabled) co_return false;
    auto id = stringMember(*answer, "installation_id");
    auto revision = integerMember(*answer, "preference_revision");
    if (!id || (first && !revision)) throw WelkorCrashError::invalidResponse();
    auto next = state_;
    next.installationID = std::move(id);
    if (first) next.revision = *revision;
    persist(next);
    co_return true;
}

Async<void> WelkorCrashes::runActivation(bool enablePending, std::optional<double>& retryAfter) {
    if (configuration_.requiresWelkorUserID && !(state_.identityBoundary && state_.identityBoundary->welkorUserID)) {
        active_ = false;
        configuration_.log.info([] { return std::string("Collection waiting: Welkor user identity is unavailable"); });
        co_return;
    }
    if (activationInFlight_) throw WelkorCrashError::operationInProgress();
    FlagGuard guard(activationInFlight_);
    const auto generation = state_.generation;
    const auto stillWanted = [&] { return state_.generation == generation && state_.enabled; };

    if (!state_.installationID) {
        auto next = state_;
        next.enrollmentAttempted = true;
        persist(next);
        if (!co_await enrol(generation, true, retryAfter)) co_return;
    }

    const auto [version, build] = environment_.labels();
    json policy;
    std::exception_ptr error;
    try {
        policy = co_await fetchPolicy(version, build, retryAfter);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        bool lost = false;
        try {
            std::rethrow_exception(error);
        } catch (const WelkorCrashError& e) {
            lost = e.kind() == WelkorCrashError::Case::serverRejected && e.status() == 404 && enablePending &&
                   state_.generation == generation;
        } catch (...) {
        }
        if (!lost) std::rethrow_exception(error);
        if (!co_await enrol(generation, false, retryAfter)) co_return;
        policy = co_await fetchPolicy(version, build, retryAfter);
    }

    if (!stillWanted()) co_return;
    if (auto revision = integerMember(policy, "preference_revision")) {
        auto next = state_;
        next.revision = *revision;
        persist(next);
    }
    if (enablePending && !(isTrue(policy, "preference_enabled") && !isTrue(policy, "notice_required"))) {
        json body = {{"enabled", true},
                     {"expected_revision", state_.revision},
                     {"notice_version", configuration_.noticeVersion}};
        auto response = co_await send("PATCH", "preference", std::move(body), Headers(), true);
        retryAfter = response.retryAfterSeconds;
        if (!isSuccess(response.statusCode)) throw WelkorCrashError::serverRejected(response.statusCode);
        if (!jsonObject(response.data)) throw WelkorCrashError::invalidResponse();
        if (!stillWanted()) co_return;
        policy = co_await fetchPolicy(version, build, retryAfter);
        if (!stillWanted()) co_return;
    }
    co_await evaluatePolicy(policy);
}

Async<bool> WelkorCrashes::evaluatePolicy(const json& policy) {
    const auto activatedAt = policy.contains("activated_at") ? welkorTimestamp(policy["activated_at"]) : std::nullopt;
    const auto revision = integerMember(policy, "preference_revision");
    const double now = environment_.now();
    if (policyAllowsCollection(policy) && activatedAt && revision) {
        auto next = state_;
        if (!next.noticeVersion || *next.noticeVersion != configuration_.noticeVersion || next.activatedAt != activatedAt) {
            next.reports.clear();
            next.acknowledged.clear();
            next.localActivationAt = now;
        }
        next.activatedAt = activatedAt;
        if (!next.localActivationAt) next.localActivationAt = now;
        next.noticeVersion = configuration_.noticeVersion;
        next.revision = *revision;
        next.enablePending = false;
        next.lastPolicyDenied = false;
        next.policyCheckedAt = now;
        next.policyCheckKey = currentPolicyCheckKey();
        next.policyRetryAt.reset();
        persist(next);
        active_ = true;
        configuration_.log.info([] { return std::string("Collection active"); });
        co_return true;
    }
    active_ = false;
    auto next = state_;
    next.lastPolicyDenied = true;
    next.policyCheckedAt = now;
    next.policyCheckKey = currentPolicyCheckKey();
    next.policyRetryAt.reset();
    persist(next);
    const std::string line = "Collection inactive: enabled=" + flag(policy, "enabled") +
                             " build_allowed=" + flag(policy, "build_allowed") +
                             " preference_enabled=" + flag(policy, "preference_enabled") +
                             " notice_required=" + flag(policy, "notice_required");
    configuration_.log.info([line] { return line; });
    co_return false;
}

void WelkorCrashes::startSubscriberIfNeeded() {
    if (!active_ || !hasCurrentActivation() || subscriber_ || !environment_.makeSubscriber) return;
    subscriber_ = environment_.makeSubscriber(weak_from_this(), environment_.now, configuration_.log);
    if (subscriber_) registerWelkorCrashSubscriber(subscriber_, subscriberLabel());
}

// ---- enabling, withdrawal, deletion ----

void WelkorCrashes::localShutdown(bool deletion) {
    configuration_.log.info([] { return std::string("Crash sharing OFF; local queue cleared"); });
    active_ = false;
    auto next = state_;
    next.enabled = false;
    next.enablePending = false;
    next.generation += 1;
    next.activatedAt.reset();
    next.localActivationAt.reset();
    next.reports.clear();
    next.acknowledged.clear();
    next.retryAt.reset();
    next.retryCount = 0;
    next.policyCheckedAt.reset();
    next.policyCheckKey.reset();
    next.withdrawalPending = next.installationID.has_value() || next.enrollmentAttempted;
    next.deletionPending = next.withdrawalPending && deletion;
    state_ = next;
    bool markerFailed = false;
    try {
        rightsMarker_->write(deletion ? WelkorRightsIntent::deletion : WelkorRightsIntent::withdrawal);
    } catch (...) {
        markerFailed = true;
    }
    bool persistFailed = false;
    try {
        storage_->save(encodeState(next));
    } catch (...) {
        persistFailed = true;
    }
    if (markerFailed || persistFailed) throw WelkorCrashError::persistenceUnavailable();
}

Async<bool> WelkorCrashes::cancelInstallation(std::int64_t generation) {
    json body = {{"secret", credential_}};
    auto response = co_await send("POST", "installations/cancel", std::move(body), Headers(), false);
    if (!isSuccess(response.statusCode)) throw WelkorCrashError::serverRejected(response.statusCode);
    auto answer = jsonObject(response.data);
    if (!answer) throw WelkorCrashError::invalidResponse();
    if (state_.generation != generation) co_return false;
    const auto installation = fields::installationAnswer(*answer, "preference_revision");
    if (!installation) throw WelkorCrashError::invalidResponse();
    auto next = state_;
    next.installationID = installation->first;
    next.revision = installation->second;
    persist(next);
    co_return true;
}

Async<void> WelkorCrashes::completeWithdrawal() {
    if (!state_.withdrawalPending) {
        removeRightsMarker();
        co_return;
    }
    if (rightsInFlight_) throw WelkorCrashError::operationInProgress();
    FlagGuard guard(rightsInFlight_);
    const auto generation = state_.generation;
    const bool stored = co_await cancelInstallation(generation);
    if (stored && state_.generation == generation && !state_.deletionPending) {
        auto next = state_;
        next.withdrawalPending = false;
        persist(next);
        removeRightsMarker();
    }
}

Async<void> WelkorCrashes::setEnabled(bool enabled) {
    auto self = shared_from_this();
    co_await onActor();
    co_await setEnabledBody(enabled);
}

Async<void> WelkorCrashes::setEnabledBody(bool enabled) {
    if (!enabled) {
        if (state_.deletionPending) co_return;
        localShutdown(false);
        co_await completeWithdrawal();
        co_return;
    }
    if (activationInFlight_ || rightsInFlight_ || state_.deletionPending) throw WelkorCrashError::operationInProgress();
    const auto generation = state_.generation;
    if (state_.withdrawalPending) {
        co_await completeWithdrawal();
        if (state_.generation != generation || state_.withdrawalPending || state_.deletionPending) co_return;
    }
    refreshIdentityBoundary();
    if (state_.enabled && hasCurrentActivation()) {
        co_await refreshActivation(true);
        co_return;
    }
    removeRightsMarker();
    auto next = state_;
    next.generation += 1;
    next.enabled = true;
    next.enablePending = true;
    next.localActivationAt = environment_.now();
    next.reports.clear();
    next.acknowledged.clear();
    next.retryAt.reset();
    next.policyCheckedAt.reset();
    next.policyCheckKey.reset();
    persist(next);
    co_await refreshActivation(true);
    if (active_ && hasCurrentActivation()) startSubscriberIfNeeded();
}

Async<void> WelkorCrashes::deleteData() {
    auto self = shared_from_this();
    co_await onActor();
    co_await deleteDataBody();
}

Async<void> WelkorCrashes::deleteDataBody() {
    if (!state_.deletionPending) {
        localShutdown(true);
        if (!state_.deletionPending) {
            removeRightsMarker();
            co_return;
        }
    }
    if (rightsInFlight_) throw WelkorCrashError::operationInProgress();
    FlagGuard guard(rightsInFlight_);
    const auto generation = state_.generation;
    const bool stored = co_await cancelInstallation(generation);
    if (!stored || state_.generation != generation || !state_.deletionPending) co_return;
    auto response = co_await send("DELETE", "data", std::nullopt, Headers(), true);
    if (!isSuccess(response.statusCode)) throw WelkorCrashError::serverRejected(response.statusCode);
    auto body = jsonObject(response.data);
    if (!body || !isTrue(*body, "deleted")) throw WelkorCrashError::invalidResponse();
    if (state_.generation == generation) {
        auto next = state_;
        next.deletionPending = false;
        next.withdrawalPending = false;
        persist(next);
        removeRightsMarker();
    }
}

// ---- intake and upload ----

Async<void> WelkorCrashes::ingest(WelkorCrashReport report) {
    auto self = shared_from_this();
    co_await onActor();
    const auto& log = configuration_.log;
    const auto ignored = [&log](const char* text) { log.info([text] { return std::string(text); }); };
    discardExpiredReports();
    if (!active_ || !hasCurrentActivation()) {
        ignored("Diagnostic ignored: collection is inactive");
        co_return;
    }
    refreshIdentityBoundary();
    auto copy = report;
    copy.uploaderDistributionChannel = configuration_.distributionChannel;
    bool unlinked = true;
    copy.welkorUserID.reset();
    if (const auto& boundary = state_.identityBoundary;
        boundary && copy.capturedStart >= boundary->observedAt && copy.receivedAt >= boundary->observedAt) {
        copy.welkorUserID = boundary->welkorUserID;
        unlinked = !boundary->welkorUserID.has_value();
    }
    if (!hasCurrentActivation() || !state_.localActivationAt || !state_.activatedAt ||
        copy.receivedAt < *state_.localActivationAt ||
        copy.capturedStart < std::max(*state_.activatedAt, *state_.localActivationAt) ||
        copy.capturedEnd < copy.capturedStart || copy.capturedEnd > copy.receivedAt) {
        ignored("Diagnostic ignored: outside activation window");
        co_return;
    }
    if (copy.capturedStart + kReportLifetime <= environment_.now() || copy.payloadJSON.size() > kMaxPayloadBytes) {
        ignored("Diagnostic ignored: expired or oversized");
        co_return;
    }
    if (unlinked && configuration_.requiresWelkorUserID) {
        auto next = state_;
        next.droppedReports += 1;
        next.lastDropReason = "identity.unlinked";
        persist(next);
        ignored("Diagnostic ignored: Welkor user identity does not cover the interval");
        co_return;
    }
    const auto key = copy.deduplicationKey();
    const bool queued = std::any_of(state_.reports.begin(), state_.reports.end(),
                                    [&](const WelkorCrashReport& r) { return r.deduplicationKey() == key; });
    if (queued || std::find(state_.acknowledged.begin(), state_.acknowledged.end(), key) != state_.acknowledged.end()) {
        ignored("Diagnostic ignored: duplicate");
        co_return;
    }
    auto next = state_;
    next.reports.push_back(std::move(copy));
    const auto evictOne = [&next] {
        auto hang = std::find_if(next.reports.begin(), next.reports.end(), [](const WelkorCrashReport& r) { return r.kind == "hang"; });
        next.reports.erase(hang != next.reports.end() ? hang : next.reports.begin());
        next.droppedReports += 1;
        next.lastDropReason = "queue.capacity";
    };
    while (next.reports.size() > kMaxQueued) evictOne();
    while (!next.reports.empty() && payloadBytes(next.reports) > kMaxQueuedPayload) evictOne();
    persist(next);
    const auto pending = next.reports.size();
    log.info([pending] { return "Diagnostic queued; pending=" + std::to_string(pending); });
}

Async<void> WelkorCrashes::recordProcessingDrop(std::exception_ptr error) {
    auto self = shared_from_this();
    co_await onActor();
    if (!hasCurrentActivation()) co_return;
    auto next = state_;
    next.droppedReports += 1;
    next.lastDropReason = welkorCrashDropReason(error);
    try {
        persist(next);
    } catch (...) {
    }
}

void WelkorCrashes::discardReport(const std::string& reportID, const std::string& reason) {
    auto next = state_;
    std::erase_if(next.reports, [&](const WelkorCrashReport& r) { return r.reportID == reportID; });
    next.droppedReports += 1;
    next.lastDropReason = reason;
    persist(next);
    const auto pending = next.reports.size();
    configuration_.log.info([reason, pending] {
        return "Report discarded; reason=" + reason + " pending=" + std::to_string(pending);
    });
}

void WelkorCrashes::scheduleReportRetry(std::optional<double> retryAfter, std::optional<std::int64_t> status) {
    auto next = state_;
    next.retryCount = std::min<std::int64_t>(next.retryCount + 1, 10);
    const double floor = status == 429 ? 900 : 0;
    const double base = std::max(retryAfter.value_or(0), floor);
    const double delay = std::max(base, std::min(std::pow(2.0, static_cast<double>(next.retryCount)), 300.0));
    next.retryAt = environment_.now() + delay;
    persist(next);
    const auto attempt = next.retryCount;
    configuration_.log.info([attempt] { return "Report retry scheduled; attempt=" + std::to_string(attempt); });
}

Async<void> WelkorCrashes::flushPending() {
    auto self = shared_from_this();
    co_await onActor();
    co_await flushBody();
}

Async<void> WelkorCrashes::flushBody() {
    const auto skipped = [this] {
        configuration_.log.info([] { return std::string("Flush skipped: collection inactive or retry delay pending"); });
    };
    if (state_.deletionPending) {
        co_await deleteDataBody();
        co_return;
    }
    if (state_.withdrawalPending) {
        co_await completeWithdrawal();
        co_return;
    }
    if (flushInFlight_) co_return;
    discardExpiredReports();
    if (!state_.enabled) co_return;
    refreshIdentityBoundary();
    if (configuration_.requiresWelkorUserID) {
        auto next = state_;
        const auto before = next.reports.size();
        std::erase_if(next.reports, [](const WelkorCrashReport& r) {
            return !r.welkorUserID || !KTWelkorLite::isWelkorUUIDv4(*r.welkorUserID);
        });
        if (const auto removed = before - next.reports.size(); removed > 0) {
            next.droppedReports += static_cast<std::int64_t>(removed);
            next.lastDropReason = "identity.unlinked";
            persist(next);
        }
        if (!state_.identityBoundary || !state_.identityBoundary->welkorUserID) {
            configuration_.log.info([] { return std::string("Flush waiting: Welkor user identity is unavailable"); });
            co_return;
        }
    }
    if (!hasCurrentActivation()) {
        co_await configureBody();
        if (!hasCurrentActivation()) {
            skipped();
            co_return;
        }
    }
    if (state_.retryAt && *state_.retryAt > environment_.now()) {
        skipped();
        co_return;
    }
    if (flushInFlight_) co_return;
    const auto pending = state_.reports.size();
    configuration_.log.info([pending] { return "Flush started; pending=" + std::to_string(pending); });
    FlagGuard guard(flushInFlight_);
    co_await uploadLoop(state_.generation);
}

Async<void> WelkorCrashes::uploadLoop(std::int64_t generation) {
    const auto current = [&] { return state_.generation == generation && hasCurrentActivation(); };
    while (!state_.reports.empty()) {
        if (!current()) co_return;
        const WelkorCrashReport report = state_.reports.front();
        if (report.capturedStart + kReportLifetime <= environment_.now()) {
            discardReport(report.reportID, "queue.expired");
            continue;
        }

        std::optional<double> retryAfter;
        json policy;
        std::exception_ptr policyError;
        try {
            policy = co_await fetchPolicy(report.appVersion.value_or(""), report.buildNumber.value_or(""), retryAfter);
        } catch (...) {
            policyError = std::current_exception();
        }
        if (policyError) {
            if (!current()) co_return;
            policyFailed(policyError, retryAfter);
        }
        if (!current()) co_return;
        if (configuration_.requiresWelkorUserID) {
            refreshIdentityBoundary();
            if (!state_.identityBoundary || !state_.identityBoundary->welkorUserID) co_return;
        }
        if (isFalse(policy, "build_allowed")) {
            discardReport(report.reportID, "policy.build_not_allowed");
            continue;
        }
        if (!policyKeepsActivation(policy)) co_return;

        std::optional<WelkorHTTPResponse> answer;
        try {
            answer = co_await send("POST", "reports", reportBody(report), Headers(), true);
        } catch (...) {
        }
        if (!current()) co_return;
        if (!answer) {
            scheduleReportRetry(std::nullopt, std::nullopt);
            co_return;
        }
        if (!uploadAnswered(report, *answer)) co_return;
    }
}

void WelkorCrashes::policyFailed(std::exception_ptr error, std::optional<double> retryAfter) {
    try {
        std::rethrow_exception(error);
    } catch (const WelkorCrashError& e) {
        if (e.kind() != WelkorCrashError::Case::serverRejected) {
            scheduleReportRetry(std::nullopt, std::nullopt);
        } else {
            const auto s = e.status();
            recordPolicyRejection(s);
            if (s >= 400 && s <= 499 && s != 429) throw;
            if (s == 429 || s == 503) scheduleReportRetry(schedulePolicyRetry(s, retryAfter), std::nullopt);
            else scheduleReportRetry(retryAfter, std::nullopt);
        }
    } catch (...) {
        scheduleReportRetry(std::nullopt, std::nullopt);
    }
    std::rethrow_exception(error);
}

bool WelkorCrashes::policyKeepsActivation(const json& policy) {
    const auto policyActivation =
        policy.contains("activated_at") ? welkorTimestamp(policy.at("activated_at")) : std::nullopt;
    if (policyAllowsCollection(policy) && integerMember(policy, "preference_revision") == state_.revision &&
        policyActivation == state_.activatedAt)
        return true;
    active_ = false;
    auto next = state_;
    next.reports.clear();
    next.activatedAt.reset();
    persist(next);
    return false;
}

json WelkorCrashes::reportBody(const WelkorCrashReport& report) const {
    json body = {{"schema_version", 1},
                 {"report_id", report.reportID},
                 {"kind", report.kind},
                 {"platform", report.platform},
                 {"app_version", report.appVersion ? json(*report.appVersion) : json(nullptr)},
                 {"build_number", report.buildNumber ? json(*report.buildNumber) : json(nullptr)},
                 {"uploader_app_version", report.uploaderAppVersion},
                 {"uploader_build_number", report.uploaderBuildNumber},
                 {"sdk_version", report.sdkVersion},
                 {"captured_start_at", welkorTimestampText(report.capturedStart)},
                 {"captured_end_at", welkorTimestampText(report.capturedEnd)},
                 {"received_at", welkorTimestampText(report.receivedAt)},
                 {"preference_revision", state_.revision},
                 {"payload_json", report.payloadJSON},
                 {"digest", report.digest}};
    if (report.welkorUserID) body["welkor_user_id"] = *report.welkorUserID;
    if (report.uploaderDistributionChannel)
        body["uploader_distribution_channel"] = KTWelkorLite::rawValue(*report.uploaderDistributionChannel);
    return body;
}

bool WelkorCrashes::uploadAnswered(const WelkorCrashReport& report, const WelkorHTTPResponse& answer) {
    const auto s = answer.statusCode;
    if (s == 400 || s == 410 || s == 413) {
        discardReport(report.reportID, "upload.http_status=" + std::to_string(s));
        return true;
    }
    if (s == 200 || s == 201) {
        acknowledge(report, answer);
        return true;
    }
    if (s == 429) {
        scheduleReportRetry(answer.retryAfterSeconds, s);
        return false;
    }
    if (s == 409) {
        static const char* const known[] = {"build_not_allowed", "report_conflict", "report_before_activation",
                                            "report_expired", "identity_erased"};
        auto refused = jsonObject(answer.data);
        const auto code = refused ? stringMember(*refused, "error") : std::nullopt;
        if (code && std::any_of(std::begin(known), std::end(known), [&](const char* k) { return *code == k; })) {
            discardReport(report.reportID, "upload." + *code);
            return true;
        }
        scheduleReportRetry(answer.retryAfterSeconds, std::nullopt);
        return false;
    }
    if (s >= 500) {
        scheduleReportRetry(answer.retryAfterSeconds, s);
        return false;
    }
    recordPolicyRejection(s);
    throw WelkorCrashError::serverRejected(s);
}

void WelkorCrashes::acknowledge(const WelkorCrashReport& report, const WelkorHTTPResponse& answer) {
    auto accepted = jsonObject(answer.data);
    const auto bytes = accepted ? integerMember(*accepted, "bytes") : std::nullopt;
    if (!accepted || stringMember(*accepted, "report_id") != report.reportID ||
        stringMember(*accepted, "digest") != report.digest || !bytes || *bytes < 1 ||
        *bytes > static_cast<std::int64_t>(kMaxPayloadBytes) || !accepted->contains("expires_at") ||
        !welkorTimestamp((*accepted)["expires_at"]) || !accepted->contains("created_at") ||
        !welkorTimestamp((*accepted)["created_at"]))
        throw WelkorCrashError::invalidResponse();
    auto next = state_;
    std::erase_if(next.reports, [&](const WelkorCrashReport& r) { return r.reportID == report.reportID; });
    next.acknowledged.push_back(report.deduplicationKey());
    if (next.acknowledged.size() > kMaxAcknowledged)
        next.acknowledged.erase(next.acknowledged.begin(),
                                next.acknowledged.begin() +
                                    static_cast<std::ptrdiff_t>(next.acknowledged.size() - kMaxAcknowledged));
    next.retryAt.reset();
    next.retryCount = 0;
    persist(next);
    const auto pending = next.reports.size();
    configuration_.log.info([pending] { return "Report uploaded; pending=" + std::to_string(pending); });
}

// ---- the standard environment ----

WelkorCrashEnvironment WelkorCrashEnvironment::standard() {
    WelkorCrashEnvironment e;
    e.secretStores = standardSecretStores();
    e.dataHome = KTWelkorLite::dataHome(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    e.transport = std::make_shared<KTWelkorLite::CurlWelkorTransport>();
    e.now = systemNow;
    e.labels = welkorBundleVersionLabels;
    e.uuid = KTWelkorLite::randomUUIDv4;
    e.actor = std::make_shared<dispatch::SerialExecutor>(KTWelkorLite::queues::crashes);
    e.requests = std::make_shared<dispatch::SerialExecutor>(KTWelkorLite::queues::crashRequests);
    e.makeSubscriber = standardCrashSubscriber();
    return e;
}

}  // namespace KTWelkorCrashes
