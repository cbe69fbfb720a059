// Reading and writing the fields of the JSON that the crash and diagnostics modules store and
// receive: missing keys and keys of another type count as missing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace KTWelkorCrashes::fields {

using nlohmann::json;

inline bool isSuccess(std::int64_t status) { return status >= 200 && status <= 299; }

// The body as a JSON object; none when it is not JSON or not an object.
inline std::optional<json> jsonObject(const std::string& body) {
    json parsed = json::parse(body, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    return parsed;
}

inline bool isBool(const json& object, const char* key, bool value) {
    auto it = object.find(key);
    return it != object.end() && it->is_boolean() && it->get<bool>() == value;
}

inline std::optional<std::string> stringMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

inline std::optional<std::int64_t> integerMember(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number_integer()) return std::nullopt;
    return it->get<std::int64_t>();
}

// "installation_id" as text and the revision under `revisionKey` as an integer, both required.
inline std::optional<std::pair<std::string, std::int64_t>> installationAnswer(const json& object, const char* revisionKey) {
    auto id = stringMember(object, "installation_id");
    auto revision = integerMember(object, revisionKey);
    if (!id || !revision) return std::nullopt;
    return std::make_pair(std::move(*id), *revision);
}

template <class T>
void putOptional(json& out, const char* key, const std::optional<T>& value) {
    if (value) out[key] = *value;
}

// A missing key or null is none; another type throws.
template <class T>
std::optional<T> optionalField(const json& in, const char* key) {
    auto it = in.find(key);
    if (it == in.end() || it->is_null()) return std::nullopt;
    return it->get<T>();
}

// A JSON integer; 1.5 or text throws.
inline std::int64_t requiredInteger(const json& in, const char* key) {
    const auto& value = in.at(key);
    if (!value.is_number_integer()) throw json::type_error::create(302, std::string(key) + " is not an integer", &value);
    return value.get<std::int64_t>();
}

// Clears an in-flight flag on every way out of the operation that set it.
struct FlagGuard {
    bool& flag;
    explicit FlagGuard(bool& f) : flag(f) { flag = true; }
    ~FlagGuard() { flag = false; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;
};

}  // namespace KTWelkorCrashes::fields
