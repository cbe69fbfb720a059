#include "KTWelkorDiagnostics/Records.hpp"

#include <cmath>
#include <ctime>

#include "KTWelkorCrashes/JsonFields.hpp"
#include "KTWelkorLite/Stores.hpp"

namespace KTWelkorDiagnostics {

using nlohmann::json;

void WelkorDiagnosticsConfiguration::validate() const {
    using namespace KTWelkorCrashes;
    if (!checkedEndpoint(endpoint) || graphemeCount(apiKey) < 32 || consentVersion.empty() || consentText.empty() ||
        keychainService.empty() || !isBundleIdentifier(bundleIdentifier))
        throw WelkorDiagnosticsError::invalidConfiguration();
}

using KTWelkorCrashes::fields::putOptional;
using KTWelkorCrashes::fields::requiredInteger;

namespace {

template <class T>
std::optional<T> optional(const json& in, const char* key) {
    return KTWelkorCrashes::fields::optionalField<T>(in, key);
}

std::tm localDate(WelkorDate date) {
    const auto t = static_cast<std::time_t>(std::floor(date + KTWelkorLite::kSecondsFrom1970To2001));
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return tm;
}

std::uint64_t dayNumber(const std::tm& tm) {
    return static_cast<std::uint64_t>(tm.tm_year + 1900) * 10000 + static_cast<std::uint64_t>(tm.tm_mon + 1) * 100 +
           static_cast<std::uint64_t>(tm.tm_mday);
}


std::optional<std::uint64_t> optionalUnsigned(const json& in, const char* key) {
    auto it = in.find(key);
    if (it == in.end() || it->is_null()) return std::nullopt;
    if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0))
        throw json::type_error::create(302, std::string(key) + " is not an unsigned integer", &*it);
    return it->get<std::uint64_t>();
}


json toJson(const WelkorDiagnosticSnapshot& s) {
    json out = {{"reportID", s.reportID},     {"text", s.text},           {"digest", s.digest},
                {"category", s.category},     {"platform", s.platform},   {"appVersion", s.appVersion},
                {"buildNumber", s.buildNumber}, {"sdkVersion", s.sdkVersion}, {"capturedAt", s.capturedAt}};
    putOptional(out, "sourceCheckpoint", s.sourceCheckpoint);
    putOptional(out, "manual", s.manual);
    putOptional(out, "userID", s.userID);
    putOptional(out, "installationID", s.installationID);
    putOptional(out, "canonicalUserID", s.canonicalUserID);
    if (s.distributionChannel) out["distributionChannel"] = KTWelkorLite::rawValue(*s.distributionChannel);
    return out;
}

WelkorDiagnosticSnapshot snapshotFromJson(const json& in) {
    WelkorDiagnosticSnapshot s;
    s.reportID = in.at("reportID").get<std::string>();
    s.text = in.at("text").get<std::string>();
    s.digest = in.at("digest").get<std::string>();
    s.category = in.at("category").get<std::string>();
    s.platform = in.at("platform").get<std::string>();
    s.appVersion = in.at("appVersion").get<std::string>();
    s.buildNumber = in.at("buildNumber").get<std::string>();
    s.sdkVersion = in.at("sdkVersion").get<std::string>();
    s.capturedAt = in.at("capturedAt").get<double>();
    s.sourceCheckpoint = optionalUnsigned(in, "sourceCheckpoint");
    s.manual = optional<bool>(in, "manual");
    s.userID = optional<std::string>(in, "userID");
    s.installationID = optional<std::string>(in, "installationID");
    s.canonicalUserID = optional<std::string>(in, "canonicalUserID");
    if (auto channel = optional<std::string>(in, "distributionChannel")) {
        s.distributionChannel = KTWelkorLite::channelFromRaw(*channel);
        if (!s.distributionChannel) throw json::other_error::create(501, "unknown distribution channel", &in);
    }
    return s;
}

}  // namespace

std::uint64_t localDayNumber(WelkorDate date) { return dayNumber(localDate(date)); }

std::uint64_t localDayNumberDaysBefore(WelkorDate date, int days) {
    std::tm tm = localDate(date);
    tm.tm_mday -= days;
    tm.tm_hour = 12;  // noon never falls into a daylight-saving gap
    tm.tm_isdst = -1;
    if (::mktime(&tm) == static_cast<std::time_t>(-1)) return localDayNumber(date);
    return dayNumber(tm);
}

std::string encodeState(const WelkorDiagnosticsLocalState& s) {
    json out = {{"enrollmentAttempted", s.enrollmentAttempted},
                {"consentRevision", s.consentRevision},
                {"consentAccepted", s.consentAccepted},
                {"withdrawalPending", s.withdrawalPending},
                {"deletionPending", s.deletionPending},
                {"generation", s.generation}};
    putOptional(out, "installationID", s.installationID);
    putOptional(out, "consentVersion", s.consentVersion);
    if (s.pending) out["pending"] = toJson(*s.pending);
    putOptional(out, "lastAcceptedAt", s.lastAcceptedAt);
    putOptional(out, "nextEligibleAt", s.nextEligibleAt);
    putOptional(out, "consentAcceptedAt", s.consentAcceptedAt);
    putOptional(out, "sourceCheckpoint", s.sourceCheckpoint);
    putOptional(out, "legacyCheckpointImported", s.legacyCheckpointImported);
    putOptional(out, "automaticRetryAt", s.automaticRetryAt);
    putOptional(out, "enrollmentDeniedAt", s.enrollmentDeniedAt);
    putOptional(out, "enrollmentDenialKey", s.enrollmentDenialKey);
    return out.dump();
}

WelkorDiagnosticsLocalState decodeState(const std::string& text) {
    const json in = json::parse(text);
    if (!in.is_object()) throw json::type_error::create(302, "the state is not an object", &in);
    WelkorDiagnosticsLocalState s;
    s.installationID = optional<std::string>(in, "installationID");
    s.enrollmentAttempted = in.at("enrollmentAttempted").get<bool>();
    s.consentRevision = requiredInteger(in, "consentRevision");
    s.consentVersion = optional<std::string>(in, "consentVersion");
    s.consentAccepted = in.at("consentAccepted").get<bool>();
    s.withdrawalPending = in.at("withdrawalPending").get<bool>();
    s.deletionPending = in.at("deletionPending").get<bool>();
    if (auto it = in.find("pending"); it != in.end() && !it->is_null()) s.pending = snapshotFromJson(*it);
    s.lastAcceptedAt = optional<double>(in, "lastAcceptedAt");
    s.generation = requiredInteger(in, "generation");
    s.nextEligibleAt = optional<double>(in, "nextEligibleAt");
    s.consentAcceptedAt = optional<double>(in, "consentAcceptedAt");
    s.sourceCheckpoint = optionalUnsigned(in, "sourceCheckpoint");
    s.legacyCheckpointImported = optional<bool>(in, "legacyCheckpointImported");
    s.automaticRetryAt = optional<double>(in, "automaticRetryAt");
    s.enrollmentDeniedAt = optional<double>(in, "enrollmentDeniedAt");
    s.enrollmentDenialKey = optional<std::string>(in, "enrollmentDenialKey");
    return s;
}

}  // namespace KTWelkorDiagnostics
