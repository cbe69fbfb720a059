// The crash module's whole memory: the local state that the sealed file holds, the queued report
// and the user-identity boundary, with their JSON form in the file and the report's
// deduplication key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "KTWelkorCrashes/Common.hpp"
#include "KTWelkorLite/Event.hpp"

namespace KTWelkorCrashes {

struct WelkorCrashIdentityBoundary {
    std::optional<std::string> welkorUserID;
    WelkorDate observedAt = 0;
    bool operator==(const WelkorCrashIdentityBoundary&) const = default;
};

struct WelkorCrashReport {
    std::string reportID;
    std::string kind;
    std::string platform;
    std::optional<std::string> appVersion;
    std::optional<std::string> buildNumber;
    std::string uploaderAppVersion;
    std::string uploaderBuildNumber;
    std::string sdkVersion;
    WelkorDate capturedStart = 0;
    WelkorDate capturedEnd = 0;
    WelkorDate receivedAt = 0;
    std::string payloadJSON;
    std::string digest;
    std::optional<std::string> welkorUserID;
    std::optional<KTWelkorLite::WelkorDistributionChannel> uploaderDistributionChannel;
    bool operator==(const WelkorCrashReport&) const = default;

    // kind|digest|start|end|appVersion|buildNumber, then "|welkor_user_id=<id>" with a user id.
    std::string deduplicationKey() const;
};

struct WelkorCrashLocalState {
    bool enabled = true;
    bool enablePending = false;
    std::optional<std::string> installationID;
    bool enrollmentAttempted = false;
    std::int64_t revision = 0;
    std::optional<std::string> noticeVersion;
    std::optional<WelkorDate> activatedAt;
    std::optional<WelkorDate> localActivationAt;
    bool withdrawalPending = false;
    bool deletionPending = false;
    std::int64_t generation = 0;
    std::vector<WelkorCrashReport> reports;
    std::vector<std::string> acknowledged;
    std::optional<WelkorDate> retryAt;
    std::int64_t retryCount = 0;
    std::int64_t droppedReports = 0;
    std::optional<std::string> lastDropReason;
    std::optional<bool> lastPolicyDenied;
    std::optional<WelkorCrashIdentityBoundary> identityBoundary;
    std::optional<WelkorDate> policyCheckedAt;
    std::optional<std::string> policyCheckKey;
    std::optional<WelkorDate> policyRetryAt;
    bool operator==(const WelkorCrashLocalState&) const = default;
};

nlohmann::json toJson(const WelkorCrashReport& report);
nlohmann::json toJson(const WelkorCrashLocalState& state);
// Throws nlohmann::json::exception when a required key is missing or has the wrong type.
WelkorCrashReport reportFromJson(const nlohmann::json& json);
WelkorCrashLocalState stateFromJson(const nlohmann::json& json);

std::string encodeState(const WelkorCrashLocalState& state);
WelkorCrashLocalState decodeState(const std::string& text);

}  // namespace KTWelkorCrashes
