#include "KTWelkorCrashes/State.hpp"

#include "KTWelkorCrashes/JsonFields.hpp"

namespace KTWelkorCrashes {

using nlohmann::json;

using fields::optionalField;
using fields::putOptional;
using fields::requiredInteger;

namespace {

template <class T>
T required(const json& in, const char* key) {
    return in.at(key).get<T>();
}

template <class T>
std::optional<T> optional(const json& in, const char* key) {
    return optionalField<T>(in, key);
}

}  // namespace

std::string WelkorCrashReport::deduplicationKey() const {
    std::string key = kind + "|" + digest + "|" + welkorTimestampText(capturedStart) + "|" + welkorTimestampText(capturedEnd) +
                      "|" + appVersion.value_or("") + "|" + buildNumber.value_or("");
    if (welkorUserID) key += "|welkor_user_id=" + *welkorUserID;
    return key;
}

json toJson(const WelkorCrashReport& r) {
    json out = {{"reportID", r.reportID},
                {"kind", r.kind},
                {"platform", r.platform},
                {"uploaderAppVersion", r.uploaderAppVersion},
                {"uploaderBuildNumber", r.uploaderBuildNumber},
                {"sdkVersion", r.sdkVersion},
                {"capturedStart", r.capturedStart},
                {"capturedEnd", r.capturedEnd},
                {"receivedAt", r.receivedAt},
                {"payloadJSON", r.payloadJSON},
                {"digest", r.digest}};
    putOptional(out, "appVersion", r.appVersion);
    putOptional(out, "buildNumber", r.buildNumber);
    putOptional(out, "welkorUserID", r.welkorUserID);
    if (r.uploaderDistributionChannel) out["uploaderDistributionChannel"] = KTWelkorLite::rawValue(*r.uploaderDistributionChannel);
    return out;
}

WelkorCrashReport reportFromJson(const json& in) {
    WelkorCrashReport r;
    r.reportID = required<std::string>(in, "reportID");
    r.kind = required<std::string>(in, "kind");
    r.platform = required<std::string>(in, "platform");
    r.appVersion = optional<std::string>(in, "appVersion");
    r.buildNumber = optional<std::string>(in, "buildNumber");
    r.uploaderAppVersion = required<std::string>(in, "uploaderAppVersion");
    r.uploaderBuildNumber = required<std::string>(in, "uploaderBuildNumber");
    r.sdkVersion = required<std::string>(in, "sdkVersion");
    r.capturedStart = required<double>(in, "capturedStart");
    r.capturedEnd = required<double>(in, "capturedEnd");
    r.receivedAt = required<double>(in, "receivedAt");
    r.payloadJSON = required<std::string>(in, "payloadJSON");
    r.digest = required<std::string>(in, "digest");
    r.welkorUserID = optional<std::string>(in, "welkorUserID");
    if (auto channel = optional<std::string>(in, "uploaderDistributionChannel")) {
        r.uploaderDistributionChannel = KTWelkorLite::channelFromRaw(*channel);
        if (!r.uploaderDistributionChannel)
            throw json::other_error::create(501, "unknown distribution channel", &in);
    }
    return r;
}

json toJson(const WelkorCrashLocalState& s) {
    json reports = json::array();
    for (const auto& r : s.reports) reports.push_back(toJson(r));
    json out = {{"enabled", s.enabled},
                {"enablePending", s.enablePending},
                {"enrollmentAttempted", s.enrollmentAttempted},
                {"revision", s.revision},
                {"withdrawalPending", s.withdrawalPending},
                {"deletionPending", s.deletionPending},
                {"generation", s.generation},
                {"reports", std::move(reports)},
                {"acknowledged", s.acknowledged},
                {"retryCount", s.retryCount},
                {"droppedReports", s.droppedReports}};
    putOptional(out, "installationID", s.installationID);
    putOptional(out, "noticeVersion", s.noticeVersion);
    putOptional(out, "activatedAt", s.activatedAt);
    putOptional(out, "localActivationAt", s.localActivationAt);
    putOptional(out, "retryAt", s.retryAt);
    putOptional(out, "lastDropReason", s.lastDropReason);
    putOptional(out, "lastPolicyDenied", s.lastPolicyDenied);
    if (s.identityBoundary) {
        json boundary = {{"observedAt", s.identityBoundary->observedAt}};
        putOptional(boundary, "welkorUserID", s.identityBoundary->welkorUserID);
        out["identityBoundary"] = std::move(boundary);
    }
    putOptional(out, "policyCheckedAt", s.policyCheckedAt);
    putOptional(out, "policyCheckKey", s.policyCheckKey);
    putOptional(out, "policyRetryAt", s.policyRetryAt);
    return out;
}

WelkorCrashLocalState stateFromJson(const json& in) {
    if (!in.is_object()) throw json::type_error::create(302, "the state is not an object", &in);
    WelkorCrashLocalState s;
    s.enabled = required<bool>(in, "enabled");
    s.enablePending = required<bool>(in, "enablePending");
    s.installationID = optional<std::string>(in, "installationID");
    s.enrollmentAttempted = required<bool>(in, "enrollmentAttempted");
    s.revision = requiredInteger(in, "revision");
    s.noticeVersion = optional<std::string>(in, "noticeVersion");
    s.activatedAt = optional<double>(in, "activatedAt");
    s.localActivationAt = optional<double>(in, "localActivationAt");
    s.withdrawalPending = required<bool>(in, "withdrawalPending");
    s.deletionPending = required<bool>(in, "deletionPending");
    s.generation = requiredInteger(in, "generation");
    for (const auto& r : in.at("reports")) s.reports.push_back(reportFromJson(r));
    s.acknowledged = required<std::vector<std::string>>(in, "acknowledged");
    s.retryAt = optional<double>(in, "retryAt");
    s.retryCount = requiredInteger(in, "retryCount");
    s.droppedReports = requiredInteger(in, "droppedReports");
    s.lastDropReason = optional<std::string>(in, "lastDropReason");
    s.lastPolicyDenied = optional<bool>(in, "lastPolicyDenied");
    if (auto it = in.find("identityBoundary"); it != in.end() && !it->is_null()) {
        WelkorCrashIdentityBoundary b;
        b.welkorUserID = optional<std::string>(*it, "welkorUserID");
        b.observedAt = required<double>(*it, "observedAt");
        s.identityBoundary = b;
    }
    s.policyCheckedAt = optional<double>(in, "policyCheckedAt");
    s.policyCheckKey = optional<std::string>(in, "policyCheckKey");
    s.policyRetryAt = optional<double>(in, "policyRetryAt");
    return s;
}

std::string encodeState(const WelkorCrashLocalState& state) { return toJson(state).dump(); }

WelkorCrashLocalState decodeState(const std::string& text) { return stateFromJson(json::parse(text)); }

}  // namespace KTWelkorCrashes
