// One tracked event as the service receives it and the queue keeps it, and the upload batch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "KTWelkorLite/Event.hpp"

namespace KTWelkorLite {

struct WelkorEventPayload {
    std::int64_t schemaVersion = 1;
    std::string eventId;
    std::string eventAt;
    std::string bundleId;
    std::string eventName;
    std::string userId;
    std::optional<std::string> canonicalUserId;
    std::optional<std::string> appAccountToken;
    std::string installationId;
    std::optional<std::string> identifierForVendor;
    std::optional<std::string> sessionId;
    std::string environment;
    std::optional<std::string> distributionChannel;
    std::string platform;
    std::optional<std::string> appVersion;
    std::optional<std::string> buildNumber;
    std::optional<std::string> sdkVersion;
    std::optional<std::string> deviceFamily;
    std::optional<std::string> osVersion;
    std::optional<std::string> productId;
    std::optional<std::string> transactionId;
    std::optional<std::string> originalTransactionId;
    std::optional<std::string> price;
    std::optional<std::string> currency;
    std::optional<WelkorProperties> properties;
    bool operator==(const WelkorEventPayload&) const = default;
};

// The payload's JSON object (snake_case keys, absent optionals left out).
nlohmann::json payloadToJson(const WelkorEventPayload& payload);
// Throws std::exception (nlohmann's type or out-of-range errors, or WelkorError for a bad
// property value) for a missing required key or a wrong type; unknown keys are ignored.
WelkorEventPayload payloadFromJson(const nlohmann::json& object);

// {"events":[...]} written by the shared writer.
std::string encodeBatch(const std::vector<const WelkorEventPayload*>& payloads);
std::string encodeBatch(const std::vector<WelkorEventPayload>& payloads);
std::vector<WelkorEventPayload> decodeBatch(const std::string& json);

// ISO 8601 in UTC with milliseconds: 2024-05-01T12:34:56.789Z.
std::string welkorTimestamp(std::int64_t unixMs);

}  // namespace KTWelkorLite
