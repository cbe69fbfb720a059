#include "KTWelkorDiagnostics/WelkorDiagnostics.hpp"

#include <algorithm>
#include <cstdlib>

#include "KTWelkorCrashes/JsonFields.hpp"
#include "KTWelkorLite/Feedback.hpp"
#include "KTWelkorLite/Identity.hpp"
#include "KTWelkorLite/Json.hpp"
#include "KTWelkorLite/Metadata.hpp"
#include "KTWelkorLite/Queues.hpp"
#include "KTWelkorLite/Routes.hpp"
#include "KTWelkorLite/Stores.hpp"
#include "dispatch/SerialExecutor.hpp"

namespace KTWelkorDiagnostics {

using dispatch::Async;
using KTWelkorCrashes::welkorTimestamp;
using KTWelkorLite::WelkorHTTPResponse;
using nlohmann::json;
using Result = WelkorDiagnosticCaptureResult;

using KTWelkorCrashes::fields::FlagGuard;
using KTWelkorCrashes::fields::integerMember;
using KTWelkorCrashes::fields::isBool;
using KTWelkorCrashes::fields::isSuccess;
using KTWelkorCrashes::fields::jsonObject;
using KTWelkorCrashes::fields::stringMember;

namespace {

constexpr const char* kInstallations = "v1/diagnostics/installations";
constexpr const char* kCancel = "v1/diagnostics/installations/cancel";
constexpr const char* kPolicy = "v1/diagnostics/policy";
constexpr const char* kConsent = "v1/diagnostics/consent";
constexpr const char* kReports = "v1/diagnostics/reports";
constexpr const char* kData = "v1/diagnostics/data";
constexpr double kDay = 86'400;
constexpr double kPendingLifetime = 604'800;
constexpr std::size_t kMaxText = 524'288;

std::exception_ptr unavailable() { return std::make_exception_ptr(WelkorDiagnosticsError::persistenceUnavailable()); }

std::optional<WelkorDate> dateMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return welkorTimestamp(*it);
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::optional<std::string> lowerUUID(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string out = *text;
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool isUUIDText(const std::string& text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
}

}  // namespace

std::string redactPaths(const std::string& text) {
    static const std::string prefixes[] = {"/Users/", "/home/", "/private/var/"};
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t best = std::string::npos;
        std::size_t bestLength = 0;
        for (const auto& p : prefixes) {
            for (auto found = text.find(p, at); found != std::string::npos; found = text.find(p, found + 1)) {
                const auto after = found + p.size();
                if (after < text.size() && !isSpace(text[after])) {
                    if (found < best) {
                        best = found;
                        bestLength = p.size();
                    }
                    break;
                }
            }
        }
        if (best == std::string::npos) break;
        auto end = best + bestLength;
        while (end < text.size() && !isSpace(text[end])) ++end;
        out.append(text, at, best - at);
        out += "[PATH REDACTED]";
        at = end;
    }
    out.append(text, at, std::string::npos);
    return out;
}

// ---- creation, status, persistence, day checkpoint ----

std::shared_ptr<WelkorDiagnostics> WelkorDiagnostics::make(WelkorDiagnosticsConfiguration configuration,
                                                           WelkorDiagnosticsEnvironment environment) {
    return std::shared_ptr<WelkorDiagnostics>(new WelkorDiagnostics(std::move(configuration), std::move(environment)));
}

WelkorDiagnostics::WelkorDiagnostics(WelkorDiagnosticsConfiguration configuration, WelkorDiagnosticsEnvironment environment)
    : configuration_(std::move(configuration)), environment_(std::move(environment)) {
    using namespace KTWelkorCrashes;
    configuration_.validate();
    SealedStateRecipe recipe;
    recipe.endpoint = configuration_.endpoint;
    recipe.bundleIdentifier = configuration_.bundleIdentifier;
    recipe.keychainService = configuration_.keychainService;
    recipe.keyAccount = "snapshot-key-v1";
    recipe.markerAccount = "rights-intent-v1";
    recipe.fileName = "diagnostics-v1.sealed";
    recipe.maxPlaintext = kMaxStateBytes;
    recipe.maxFileBytes = kMaxStateFileBytes;
    recipe.checkDecodes = [](const std::string& text) { (void)decodeState(text); };
    recipe.replacementForDamagedLegacy = [] { return encodeState(WelkorDiagnosticsLocalState{}); };
    recipe.unavailable = unavailable;
    auto sealed = openSealedState(recipe, environment_.secretStores, environment_.dataHome);
    storage_ = std::move(sealed.storage);
    rightsMarker_ = std::move(sealed.marker);

    if (auto stored = storage_->load()) state_ = decodeState(*stored);
    if (auto intent = rightsMarker_->read()) {
        state_.consentAccepted = false;
        state_.pending.reset();
        state_.nextEligibleAt.reset();
        state_.consentAcceptedAt.reset();
        state_.sourceCheckpoint.reset();
        if (*intent == KTWelkorCrashes::WelkorRightsIntent::withdrawal) state_.withdrawalPending = true;
        else state_.deletionPending = true;
    }
    credential_ = base64UrlNoPadding(loadSecret(*sealed.secrets, "installation-secret-v1", unavailable));
}

Async<void> WelkorDiagnostics::onActor() { co_await dispatch::switchTo(*environment_.actor); }

Async<WelkorDiagnosticsLocalState> WelkorDiagnostics::stateForTesting() {
    auto self = shared_from_this();
    co_await onActor();
    co_return state_;
}

Async<WelkorDiagnosticsStatus> WelkorDiagnostics::status() {
    auto self = shared_from_this();
    co_await onActor();
    WelkorDiagnosticsStatus s;
    s.consentAccepted = state_.consentAccepted && state_.consentVersion == configuration_.consentVersion;
    s.enrolled = state_.installationID.has_value();
    s.hasPendingSnapshot = state_.pending.has_value();
    s.withdrawalPending = state_.withdrawalPending;
    s.deletionPending = state_.deletionPending;
    s.lastAcceptedAt = state_.lastAcceptedAt;
    s.installationID = state_.installationID;
    s.sourceCheckpoint = state_.sourceCheckpoint;
    co_return s;
}

void WelkorDiagnostics::persist(const WelkorDiagnosticsLocalState& next) {
    try {
        storage_->save(encodeState(next));
    } catch (...) {
        throw WelkorDiagnosticsError::persistenceUnavailable();
    }
    state_ = next;
}

Async<std::optional<WelkorDiagnosticDayWindow>> WelkorDiagnostics::completedDayWindow(std::optional<std::uint64_t> legacy) {
    auto self = shared_from_this();
    co_await onActor();
    if (!state_.consentAccepted || state_.consentVersion != configuration_.consentVersion) co_return std::nullopt;
    const double now = environment_.now();
    const auto today = localDayNumber(now);
    std::optional<std::uint64_t> consentDay;
    if (state_.consentAcceptedAt) consentDay = localDayNumber(*state_.consentAcceptedAt);
    auto checkpoint = state_.sourceCheckpoint;
    auto imported = state_.legacyCheckpointImported;
    if (imported != true) {
        if (legacy) checkpoint = checkpoint ? std::max(*checkpoint, *legacy) : *legacy;
        imported = true;
    }
    if (consentDay) checkpoint = checkpoint ? std::max(*checkpoint, *consentDay) : *consentDay;
    else if (!checkpoint) checkpoint = today;
    if (!state_.sourceCheckpoint || checkpoint != state_.sourceCheckpoint || imported != state_.legacyCheckpointImported) {
        auto next = state_;
        next.sourceCheckpoint = checkpoint;
        next.legacyCheckpointImported = imported;
        persist(next);
    }
    co_return WelkorDiagnosticDayWindow{*checkpoint, today, localDayNumberDaysBefore(now, 7)};
}

Async<void> WelkorDiagnostics::excludeCurrentDiagnosticDay() {
    auto self = shared_from_this();
    co_await onActor();
    const auto today = localDayNumber(environment_.now());
    auto next = state_;
    next.sourceCheckpoint = next.sourceCheckpoint ? std::max(*next.sourceCheckpoint, today) : today;
    persist(next);
}

// ---- requests ----

std::string WelkorDiagnostics::denialKey() const {
    const auto [version, build] = environment_.labels();
    return configuration_.consentVersion + "|" + version + "|" + build;
}

Async<WelkorHTTPResponse> WelkorDiagnostics::send(std::string method, std::string route, std::optional<json> body,
                                                  Headers headers, bool authenticated) {
    KTWelkorLite::WelkorHTTPRequest request;
    request.method = method;
    request.url = KTWelkorCrashes::appendPath(configuration_.endpoint,
                                              KTWelkorLite::WelkorClientRoutes::path(route, configuration_.useAbbreviatedRoutes));
    request.timeoutSeconds = 60;
    request.headers = {{"x-api-key", configuration_.apiKey}, {"Cache-Control", "no-store"}};
    for (auto& header : headers) request.headers.push_back(std::move(header));
    if (authenticated && state_.installationID) {
        request.headers.emplace_back("x-diagnostic-installation", *state_.installationID);
        request.headers.emplace_back("x-diagnostic-secret", credential_);
    }
    if (body) {
        request.headers.emplace_back("Content-Type", "application/json");
        request.body = KTWelkorLite::writeJson(*body);
    }
    const auto generation = state_.generation;
    co_await dispatch::switchTo(*environment_.requests);
    std::optional<WelkorHTTPResponse> response;
    std::exception_ptr error;
    try {
        response = environment_.transport->send(request);
    } catch (...) {
        error = std::current_exception();
    }
    co_await dispatch::switchTo(*environment_.actor);
    if (error) std::rethrow_exception(error);

    const auto status = response->statusCode;
    if (state_.generation == generation && (status == 429 || status == 503) && route != kCancel && route != kData) {
        const double floor = status == 429 ? 900 : 1;
        auto next = state_;
        next.automaticRetryAt = environment_.now() + std::min(kDay, std::max(floor, response->retryAfterSeconds.value_or(300)));
        persist(next);
    }
    if (state_.generation == generation && route == kInstallations && status >= 400 && status <= 499 && status != 429) {
        auto next = state_;
        next.enrollmentDeniedAt = environment_.now();
        next.enrollmentDenialKey = denialKey();
        persist(next);
    }
    co_return std::move(*response);
}

Async<json> WelkorDiagnostics::fetchPolicy(std::string appVersion, std::string buildNumber) {
    if (!state_.installationID) throw WelkorDiagnosticsError::invalidResponse();
    const auto generation = state_.generation;
    Headers headers;
    headers.emplace_back("x-diagnostic-app-version", std::move(appVersion));
    headers.emplace_back("x-diagnostic-build-number", std::move(buildNumber));
    auto response = co_await send("GET", kPolicy, std::nullopt, std::move(headers), true);
    auto policy = isSuccess(response.statusCode) ? jsonObject(response.data) : std::nullopt;
    if (!policy) throw WelkorDiagnosticsError::serverRejected(response.statusCode);
    const auto next = dateMember(*policy, "next_eligible_at");
    if (state_.generation == generation && next != state_.nextEligibleAt) {
        auto copy = state_;
        copy.nextEligibleAt = next;
        try {
            persist(copy);
        } catch (...) {
        }
    }
    co_return std::move(*policy);
}

// ---- consent, enrolment, withdrawal, deletion ----

WelkorDiagnosticsLocalState WelkorDiagnostics::consentWithdrawn() const {
    auto next = state_;
    next.generation += 1;
    next.consentAccepted = false;
    next.pending.reset();
    next.nextEligibleAt.reset();
    next.consentAcceptedAt.reset();
    next.sourceCheckpoint.reset();
    return next;
}

void WelkorDiagnostics::removeMarker() { rightsMarker_->write(std::nullopt); }

Async<void> WelkorDiagnostics::finishPendingIntent() {
    if (state_.deletionPending) co_await deleteDataBody();
    else if (state_.withdrawalPending) co_await completeWithdrawal();
}

Async<bool> WelkorDiagnostics::enroll(std::int64_t expectedGeneration) {
    auto attempted = state_;
    attempted.enrollmentAttempted = true;
    persist(attempted);
    json body = {{"secret", credential_}, {"accepted", true}, {"consent_version", configuration_.consentVersion}};
    auto response = co_await send("POST", kInstallations, std::move(body), Headers(), false);
    auto answer = isSuccess(response.statusCode) ? jsonObject(response.data) : std::nullopt;
    if (!answer) throw WelkorDiagnosticsError::serverRejected(response.statusCode);
    const auto installation = KTWelkorCrashes::fields::installationAnswer(*answer, "consent_revision");
    if (!installation) throw WelkorDiagnosticsError::invalidResponse();
    auto next = state_;
    if (next.installationID != installation->first) {
        next.pending.reset();
        next.nextEligibleAt.reset();
    }
    next.installationID = installation->first;
    next.consentRevision = installation->second;
    next.enrollmentDeniedAt.reset();
    next.enrollmentDenialKey.reset();
    persist(next);
    if (state_.generation == expectedGeneration) co_return true;
    co_await finishPendingIntent();
    co_return false;
}

Async<void> WelkorDiagnostics::acceptConsent(std::string version) {
    auto self = shared_from_this();
    co_await onActor();
    co_await acceptConsentBody(std::move(version));
}

Async<void> WelkorDiagnostics::acceptConsentBody(std::string version) {
    if (version != configuration_.consentVersion) throw WelkorDiagnosticsError::consentVersionChanged();
    if (consentInFlight_) throw WelkorDiagnosticsError::operationInProgress();
    FlagGuard guard(consentInFlight_);
    if (state_.deletionPending) co_await deleteDataBody();
    if (state_.withdrawalPending) co_await completeWithdrawal();
    if (state_.deletionPending || state_.withdrawalPending) throw WelkorDiagnosticsError::operationInProgress();

    auto next = state_;
    next.generation += 1;
    if (!(state_.consentAccepted && state_.consentVersion == version)) {
        next.consentAcceptedAt = environment_.now();
        next.sourceCheckpoint.reset();
        next.legacyCheckpointImported = true;
    }
    if (state_.consentVersion != version) {
        next.pending.reset();
        next.nextEligibleAt.reset();
    }
    next.consentAccepted = true;
    next.consentVersion = version;
    persist(next);
    const auto expected = state_.generation;

    const bool hadInstallation = state_.installationID.has_value();
    if (!hadInstallation && !co_await enroll(expected)) co_return;
    const auto [appVersion, build] = environment_.labels();
    json policy;
    std::exception_ptr error;
    try {
        policy = co_await fetchPolicy(appVersion, build);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        bool lost = false;
        try {
            std::rethrow_exception(error);
        } catch (const WelkorDiagnosticsError& e) {
            lost = e == WelkorDiagnosticsError::serverRejected(404) && hadInstallation && state_.generation == expected;
        } catch (...) {
        }
        if (!lost) std::rethrow_exception(error);
        if (!co_await enroll(expected)) co_return;
        policy = co_await fetchPolicy(appVersion, build);
    }
    co_await confirmConsent(version, policy, expected);
}

Async<void> WelkorDiagnostics::confirmConsent(const std::string& version, const json& policy, std::int64_t expected) {
    if (state_.generation != expected) {
        co_await finishPendingIntent();
        co_return;
    }
    if (auto revision = integerMember(policy, "consent_revision")) {
        auto next = state_;
        next.consentRevision = *revision;
        persist(next);
    }
    if (isBool(policy, "consent_active", true) && isBool(policy, "consent_required", false)) co_return;
    json body = {{"active", true}, {"accepted", true}, {"consent_version", version}, {"expected_revision", state_.consentRevision}};
    auto response = co_await send("PATCH", kConsent, std::move(body), Headers(), true);
    auto answer = isSuccess(response.statusCode) ? jsonObject(response.data) : std::nullopt;
    if (!answer) throw WelkorDiagnosticsError::serverRejected(response.statusCode);
    if (state_.generation != expected) {
        co_await finishPendingIntent();
        co_return;
    }
    const auto revision = integerMember(*answer, "consent_revision");
    if (!revision) throw WelkorDiagnosticsError::invalidResponse();
    auto next = state_;
    next.consentRevision = *revision;
    persist(next);
}

Async<void> WelkorDiagnostics::withdrawConsent() {
    auto self = shared_from_this();
    co_await onActor();
    if (state_.deletionPending) co_return;
    auto next = consentWithdrawn();
    next.withdrawalPending = next.installationID.has_value() || next.enrollmentAttempted;
    state_ = next;
    rightsMarker_->write(KTWelkorCrashes::WelkorRightsIntent::withdrawal);
    persist(next);
    co_await completeWithdrawal();
}

Async<void> WelkorDiagnostics::cancelInstallation() {
    json body = {{"secret", credential_}};
    auto response = co_await send("POST", kCancel, std::move(body), Headers(), false);
    auto answer = isSuccess(response.statusCode) ? jsonObject(response.data) : std::nullopt;
    if (!answer) throw WelkorDiagnosticsError::serverRejected(response.statusCode);
    const auto installation = KTWelkorCrashes::fields::installationAnswer(*answer, "consent_revision");
    if (!installation) throw WelkorDiagnosticsError::invalidResponse();
    auto next = state_;
    next.installationID = installation->first;
    next.consentRevision = installation->second;
    persist(next);
}

Async<void> WelkorDiagnostics::completeWithdrawal() {
    if (!state_.withdrawalPending) {
        removeMarker();
        co_return;
    }
    const auto generation = state_.generation;
    if (state_.installationID || state_.enrollmentAttempted) {
        co_await cancelInstallation();
        if (state_.generation != generation || !state_.withdrawalPending || state_.deletionPending) co_return;
    } else if (state_.deletionPending) {
        co_return;
    }
    auto next = state_;
    next.withdrawalPending = false;
    persist(next);
    removeMarker();
}

Async<void> WelkorDiagnostics::deleteData() {
    auto self = shared_from_this();
    co_await onActor();
    co_await deleteDataBody();
}

Async<void> WelkorDiagnostics::deleteDataBody() {
    if (!state_.deletionPending) {
        auto next = consentWithdrawn();
        next.deletionPending = next.installationID.has_value() || next.enrollmentAttempted;
        state_ = next;
        rightsMarker_->write(KTWelkorCrashes::WelkorRightsIntent::deletion);
        persist(next);
        if (!state_.deletionPending) {
            removeMarker();
            co_return;
        }
    }
    const auto generation = state_.generation;
    if (state_.installationID || state_.enrollmentAttempted) {
        co_await cancelInstallation();
        if (state_.generation != generation || !state_.deletionPending) co_return;
    }
    if (state_.installationID) {
        auto response = co_await send("DELETE", kData, std::nullopt, Headers(), true);
        if (!isSuccess(response.statusCode) || !jsonObject(response.data))
            throw WelkorDiagnosticsError::serverRejected(response.statusCode);
        if (state_.generation != generation || !state_.deletionPending) co_return;
    }
    auto next = state_;
    next.withdrawalPending = false;
    next.deletionPending = false;
    persist(next);
    removeMarker();
}

// ---- eligibility, capture, flush, upload ----

bool WelkorDiagnostics::hasActiveConsent() const {
    return state_.consentAccepted && state_.consentVersion == configuration_.consentVersion && state_.installationID &&
           !state_.withdrawalPending && !state_.deletionPending;
}

bool WelkorDiagnostics::isAutomaticCapturePaced() const {
    const double now = environment_.now();
    return (state_.lastAcceptedAt && *state_.lastAcceptedAt + kDay > now) || (state_.nextEligibleAt && *state_.nextEligibleAt > now);
}

bool WelkorDiagnostics::isEnrollmentRecentlyDenied() const {
    if (state_.enrollmentDenialKey != denialKey() || !state_.enrollmentDeniedAt) return false;
    const double age = environment_.now() - *state_.enrollmentDeniedAt;
    return age >= 0 && age < kDay;
}

bool WelkorDiagnostics::policyPermitsUpload(const json& policy) const {
    return policy.is_object() && !policy.empty() && isBool(policy, "enabled", true) && !isBool(policy, "build_allowed", false) &&
           isBool(policy, "consent_active", true) && isBool(policy, "consent_required", false) &&
           stringMember(policy, "consent_version") == configuration_.consentVersion;
}

bool WelkorDiagnostics::policyAllowsCapture(const json& policy, bool manual) const {
    if (!policyPermitsUpload(policy)) return false;
    if (manual) return true;
    const double now = environment_.now();
    if (auto next = dateMember(policy, "next_eligible_at"); next && *next > now) return false;
    if (state_.lastAcceptedAt && *state_.lastAcceptedAt + kDay > now) return false;
    return true;
}

Async<Result> WelkorDiagnostics::capture(std::string category, std::optional<std::uint64_t> sourceCheckpoint, bool manual,
                                         std::optional<WelkorDiagnosticIdentity> identity, WelkorDiagnosticLogProvider provider) {
    auto self = shared_from_this();
    co_await onActor();
    co_return co_await captureBody(std::move(category), sourceCheckpoint, manual, std::move(identity), std::move(provider));
}

Async<Result> WelkorDiagnostics::captureBody(std::string category, std::optional<std::uint64_t> sourceCheckpoint, bool manual,
                                             std::optional<WelkorDiagnosticIdentity> identity, WelkorDiagnosticLogProvider provider) {
    if (!hasActiveConsent() || state_.pending || captureInFlight_ || flushInFlight_) co_return Result::notEligible();
    if (!manual && (isAutomaticCapturePaced() || (state_.automaticRetryAt && *state_.automaticRetryAt > environment_.now())))
        co_return Result::notEligible();
    if (configuration_.requiresWelkorUserID) {
        const auto user = identity ? identity->userID : std::nullopt;
        if (!user || !KTWelkorLite::isWelkorUUIDv4(*user)) co_return Result::waitingForIdentity();
    }
    FlagGuard capturing(captureInFlight_);
    const auto generation = state_.generation;
    const auto [appVersion, build] = environment_.labels();
    const json policy = co_await fetchPolicy(appVersion, build);
    if (state_.generation != generation || !hasActiveConsent()) co_return Result::notEligible();
    if (!policyAllowsCapture(policy, manual)) co_return Result::notEligible();

    std::optional<std::string> log = co_await provider();
    co_await dispatch::switchTo(*environment_.actor);
    if (!log) co_return Result::notEligible();
    if (state_.generation != generation || !hasActiveConsent() || state_.pending) co_return Result::notEligible();

    std::string text = redactPaths(environment_.sanitize(*log));
    log.reset();
    const bool blank = std::all_of(text.begin(), text.end(), isSpace);
    if (blank || text.size() > kMaxText || !KTWelkorCrashes::matchesCharacters(category, "._+ -", 1, 64))
        co_return Result::notEligible();

    WelkorDiagnosticSnapshot snapshot;
    snapshot.reportID = environment_.uuid();
    snapshot.digest = KTWelkorCrashes::welkorHexString(text);
    snapshot.text = std::move(text);
    snapshot.category = category;
    snapshot.platform = std::string(KTWelkorLite::linuxPlatform::platform);
    snapshot.appVersion = appVersion;
    snapshot.buildNumber = build;
    snapshot.sdkVersion = std::string(KTWelkorLite::linuxPlatform::sdkVersion);
    snapshot.capturedAt = environment_.now();
    snapshot.sourceCheckpoint = sourceCheckpoint;
    if (manual) snapshot.manual = true;
    if (identity) {
        snapshot.userID = lowerUUID(identity->userID);
        snapshot.installationID = lowerUUID(identity->installationID);
        snapshot.canonicalUserID = lowerUUID(identity->canonicalUserID);
    }
    snapshot.distributionChannel = configuration_.distributionChannel;
    auto next = state_;
    next.pending = snapshot;
    persist(next);
    if (flushInFlight_) co_return Result::queued();
    FlagGuard flushing(flushInFlight_);
    co_return co_await upload(std::move(snapshot), policy, generation);
}

Async<Result> WelkorDiagnostics::flushPending() {
    auto self = shared_from_this();
    co_await onActor();
    co_return co_await flushBody();
}

Async<Result> WelkorDiagnostics::flushBody() {
    if (state_.deletionPending) {
        co_await deleteDataBody();
        co_return Result::notEligible();
    }
    if (state_.withdrawalPending) {
        co_await completeWithdrawal();
        co_return Result::notEligible();
    }
    if (!state_.installationID) {
        if (state_.automaticRetryAt && *state_.automaticRetryAt > environment_.now()) co_return Result::notEligible();
        if (isEnrollmentRecentlyDenied()) co_return Result::notEligible();
        if (state_.consentAccepted && state_.consentVersion == configuration_.consentVersion && !consentInFlight_)
            co_await acceptConsentBody(configuration_.consentVersion);
    }
    if (!hasActiveConsent() || !state_.pending || flushInFlight_) co_return Result::notEligible();
    const auto snapshot = *state_.pending;
    if (configuration_.requiresWelkorUserID && (!snapshot.userID || !KTWelkorLite::isWelkorUUIDv4(*snapshot.userID)))
        co_return discardPending(snapshot);
    FlagGuard flushing(flushInFlight_);
    if (snapshot.capturedAt + kPendingLifetime <= environment_.now()) {
        auto next = state_;
        next.pending.reset();
        persist(next);
        co_return Result::notEligible();
    }
    if (state_.automaticRetryAt && *state_.automaticRetryAt > environment_.now()) co_return Result::queued();
    const auto generation = state_.generation;
    const json policy = co_await fetchPolicy(snapshot.appVersion, snapshot.buildNumber);
    co_return co_await upload(snapshot, policy, generation);
}

Result WelkorDiagnostics::discardPending(const WelkorDiagnosticSnapshot& snapshot) {
    if (state_.pending && state_.pending->reportID == snapshot.reportID) {
        auto next = state_;
        next.pending.reset();
        persist(next);
    }
    return Result::notEligible();
}

Async<Result> WelkorDiagnostics::upload(WelkorDiagnosticSnapshot snapshot, json policy, std::int64_t generation) {
    if (state_.generation != generation || !hasActiveConsent()) co_return Result::notEligible();
    if (configuration_.requiresWelkorUserID && (!snapshot.userID || !KTWelkorLite::isWelkorUUIDv4(*snapshot.userID)))
        co_return discardPending(snapshot);
    if (isBool(policy, "build_allowed", false)) co_return discardPending(snapshot);
    if (!policyPermitsUpload(policy)) co_return Result::queued();

    const auto capturedAt = KTWelkorCrashes::welkorTimestampText(snapshot.capturedAt);
    json body = {{"report_id", snapshot.reportID},
                 {"text", snapshot.text},
                 {"digest", snapshot.digest},
                 {"category", snapshot.category},
                 {"platform", snapshot.platform},
                 {"app_version", snapshot.appVersion},
                 {"build_number", snapshot.buildNumber},
                 {"sdk_version", snapshot.sdkVersion},
                 {"captured_start_at", capturedAt},
                 {"captured_end_at", capturedAt},
                 {"manual", snapshot.manual == true}};
    if (snapshot.userID) body["welkor_user_id"] = *snapshot.userID;
    if (snapshot.installationID) body["welkor_installation_id"] = *snapshot.installationID;
    if (snapshot.canonicalUserID) body["canonical_user_id"] = *snapshot.canonicalUserID;
    if (snapshot.distributionChannel) body["distribution_channel"] = KTWelkorLite::rawValue(*snapshot.distributionChannel);

    std::optional<WelkorHTTPResponse> response;
    // A request that fails in any way (transport, body, recording the back-off) leaves the snapshot for later.
    try {
        response = co_await send("POST", kReports, std::move(body), Headers(), true);
    } catch (...) {
    }
    if (!response) co_return Result::queued();
    if (state_.generation != generation || !state_.pending || state_.pending->reportID != snapshot.reportID)
        co_return Result::notEligible();
    const auto status = response->statusCode;
    if (status == 200 || status == 201) {
        auto answer = jsonObject(response->data);
        if (!answer) throw WelkorDiagnosticsError::serverRejected(status);
        const auto acceptedAt = dateMember(*answer, "created_at");
        if (stringMember(*answer, "report_id") != snapshot.reportID || !acceptedAt) throw WelkorDiagnosticsError::invalidResponse();
        auto next = state_;
        next.pending.reset();
        if (snapshot.manual != true) {
            next.lastAcceptedAt = acceptedAt;
            if (snapshot.sourceCheckpoint)
                next.sourceCheckpoint = next.sourceCheckpoint ? std::max(*next.sourceCheckpoint, *snapshot.sourceCheckpoint)
                                                              : *snapshot.sourceCheckpoint;
        }
        persist(next);
        if (!isUUIDText(snapshot.reportID)) throw WelkorDiagnosticsError::invalidResponse();
        co_return Result::uploaded({snapshot.reportID, snapshot.capturedAt, *acceptedAt, snapshot.sourceCheckpoint});
    }
    if (status == 409) {
        auto answer = jsonObject(response->data);
        if (answer && stringMember(*answer, "error") == "build_not_allowed") co_return discardPending(snapshot);
        co_return Result::queued();
    }
    if (status == 400 && snapshot.manual == true) co_return discardPending(snapshot);
    if (status == 429 || status == 503) co_return Result::queued();
    throw WelkorDiagnosticsError::serverRejected(status);
}

WelkorDiagnosticsEnvironment WelkorDiagnosticsEnvironment::standard() {
    WelkorDiagnosticsEnvironment e;
    e.secretStores = KTWelkorCrashes::standardSecretStores();
    e.dataHome = KTWelkorLite::dataHome(std::getenv("XDG_DATA_HOME"), std::getenv("HOME"));
    e.transport = std::make_shared<KTWelkorLite::CurlWelkorTransport>();
    e.now = KTWelkorCrashes::systemNow;
    e.labels = KTWelkorCrashes::welkorBundleVersionLabels;
    e.uuid = KTWelkorLite::randomUUIDv4;
    e.actor = std::make_shared<dispatch::SerialExecutor>(KTWelkorLite::queues::diagnostics);
    e.requests = std::make_shared<dispatch::SerialExecutor>(KTWelkorLite::queues::diagnosticsRequests);
    e.sanitize = [](const std::string& text) { return KTWelkorLite::WelkorDiagnosticSanitizer::sanitize(text); };
    return e;
}

}  // namespace KTWelkorDiagnostics
