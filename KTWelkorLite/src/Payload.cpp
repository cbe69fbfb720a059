#include "KTWelkorLite/Payload.hpp"

#include <ctime>

#include "KTWelkorLite/Json.hpp"

namespace KTWelkorLite {

namespace {

// Each field under its record name: the writer's key is the snake_case form.
#define WELKOR_FIELDS(X)                                                                                    \
    X(eventId) X(eventAt) X(bundleId) X(eventName) X(userId) X(installationId) X(environment) X(platform)
#define WELKOR_OPTIONAL_FIELDS(X)                                                                           \
    X(canonicalUserId) X(appAccountToken) X(identifierForVendor) X(sessionId) X(distributionChannel)          \
    X(appVersion) X(buildNumber) X(sdkVersion) X(deviceFamily) X(osVersion) X(productId) X(transactionId)     \
    X(originalTransactionId) X(price) X(currency)

const std::string& key(const char* field) {
    thread_local std::map<const char*, std::string> cache;
    auto it = cache.find(field);
    if (it == cache.end()) it = cache.emplace(field, snakeCase(field)).first;
    return it->second;
}

}  // namespace

nlohmann::json payloadToJson(const WelkorEventPayload& p) {
    nlohmann::json object = nlohmann::json::object();
    object[key("schemaVersion")] = p.schemaVersion;
#define WRITE(f) object[key(#f)] = p.f;
    WELKOR_FIELDS(WRITE)
#undef WRITE
#define WRITE_OPTIONAL(f) \
    if (p.f) object[key(#f)] = *p.f;
    WELKOR_OPTIONAL_FIELDS(WRITE_OPTIONAL)
#undef WRITE_OPTIONAL
    if (p.properties) {
        nlohmann::json properties = nlohmann::json::object();
        for (const auto& [name, value] : *p.properties) properties[name] = propertyToJson(value);
        object[key("properties")] = std::move(properties);
    }
    return object;
}

WelkorEventPayload payloadFromJson(const nlohmann::json& object) {
    if (!object.is_object()) throw nlohmann::json::type_error::create(302, "payload is not an object", &object);
    WelkorEventPayload p;
    const auto& schema = object.at(key("schemaVersion"));
    if (!schema.is_number_integer()) throw nlohmann::json::type_error::create(302, "schema_version is not an integer", &schema);
    p.schemaVersion = schema.get<std::int64_t>();
#define READ(f) p.f = object.at(key(#f)).get<std::string>();
    WELKOR_FIELDS(READ)
#undef READ
#define READ_OPTIONAL(f) \
    if (auto it = object.find(key(#f)); it != object.end()) p.f = it->get<std::string>();
    WELKOR_OPTIONAL_FIELDS(READ_OPTIONAL)
#undef READ_OPTIONAL
    if (auto it = object.find(key("properties")); it != object.end()) {
        if (!it->is_object()) throw nlohmann::json::type_error::create(302, "properties is not an object", &*it);
        WelkorProperties properties;
        for (const auto& [name, value] : it->items()) properties[name] = propertyFromJson(value);
        p.properties = std::move(properties);
    }
    return p;
}

std::string encodeBatch(const std::vector<const WelkorEventPayload*>& payloads) {
    nlohmann::json events = nlohmann::json::array();
    for (const auto* payload : payloads) events.push_back(payloadToJson(*payload));
    return writeJson(nlohmann::json{{"events", std::move(events)}});
}

std::string encodeBatch(const std::vector<WelkorEventPayload>& payloads) {
    std::vector<const WelkorEventPayload*> pointers;
    for (const auto& payload : payloads) pointers.push_back(&payload);
    return encodeBatch(pointers);
}

std::vector<WelkorEventPayload> decodeBatch(const std::string& json) {
    const auto document = nlohmann::json::parse(json);
    std::vector<WelkorEventPayload> payloads;
    for (const auto& item : document.at("events")) payloads.push_back(payloadFromJson(item));
    return payloads;
}

std::string welkorTimestamp(std::int64_t unixMs) {
    std::int64_t seconds = unixMs / 1000;
    std::int64_t millis = unixMs % 1000;
    if (millis < 0) {
        millis += 1000;
        seconds -= 1;
    }
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm parts {};
    ::gmtime_r(&t, &parts);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, static_cast<int>(millis));
    return buffer;
}

}  // namespace KTWelkorLite
