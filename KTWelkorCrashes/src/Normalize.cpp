#include "KTWelkorCrashes/Normalize.hpp"

#include <cmath>
#include <limits>

#include "KTWelkorCrashes/Configuration.hpp"
#include "KTWelkorLite/Metadata.hpp"

namespace KTWelkorCrashes {

using nlohmann::json;
using Error = WelkorCrashNormalizationError;

namespace {

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool isArrayOfObjects(const json& value) {
    if (!value.is_array()) return false;
    for (const auto& item : value)
        if (!item.is_object()) return false;
    return true;
}

const json* member(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> uuidText(const json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    if (text.size() != 36) return std::nullopt;
    std::string out = text;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? out[i] != '-' : !isHex(out[i])) return std::nullopt;
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    }
    return out;
}

// Fits an unsigned 64-bit value: decimal, or hexadecimal after a "0x" or "0X" prefix.
bool fitsOffsetText(const std::string& text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        if (text.size() - 2 > 16) return false;
        for (std::size_t i = 2; i < text.size(); ++i)
            if (!isHex(text[i])) return false;
        return true;
    }
    if (text.empty() || text.size() > 20) return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

json normalizeFrame(const json& frame, std::size_t depth, std::size_t& frameCount) {
    ++frameCount;
    if (frameCount > kMaxFrames || depth > kMaxDepth) throw Error(Error::Case::frameLimit);
    auto uuid = uuidText(member(frame, "binaryUUID"));
    if (!uuid) throw Error(Error::Case::binaryUUID);
    const json* name = member(frame, "binaryName");
    if (name == nullptr || !name->is_string() || !matchesNamePattern(name->get_ref<const std::string&>()))
        throw Error(Error::Case::binaryName);
    auto offset = normalizedOffset(member(frame, "offsetIntoBinaryTextSegment"));
    if (!offset) throw Error(Error::Case::binaryOffset);
    json out = {{"binary_uuid", *uuid}, {"binary_name", *name}, {"offset", *offset}};
    if (auto address = normalizedOffset(member(frame, "address"))) out["address"] = *address;
    if (const json* samples = member(frame, "sampleCount"))
        if (auto count = integerValue(*samples)) out["sample_count"] = *count;
    if (const json* sub = member(frame, "subFrames"); sub != nullptr && isArrayOfObjects(*sub)) {
        json frames = json::array();
        for (const auto& child : *sub) frames.push_back(normalizeFrame(child, depth + 1, frameCount));
        out["sub_frames"] = std::move(frames);
    }
    return out;
}

std::optional<json> normalizeCallStack(const json& stack, std::size_t& frameCount) {
    const json* roots = member(stack, "callStackRootFrames");
    if (roots == nullptr) return std::nullopt;
    if (!isArrayOfObjects(*roots)) throw Error(Error::Case::rootFrames);
    if (roots->empty()) return std::nullopt;
    const json* attributed = member(stack, "threadAttributed");
    if (attributed == nullptr || !attributed->is_boolean()) throw Error(Error::Case::threadAttributed);
    json frames = json::array();
    for (const auto& root : *roots) frames.push_back(normalizeFrame(root, 1, frameCount));
    return json{{"thread_attributed", attributed->get<bool>()}, {"call_stack_root_frames", std::move(frames)}};
}

}  // namespace

bool matchesNamePattern(std::string_view text) {
    if (text.empty() || text.size() > 128 || !isAlnum(text[0])) return false;
    return matchesCharacters(text.substr(1), "._+ (),-", 0, 127);
}

bool matchesVersionPattern(std::string_view text) { return matchesCharacters(text, "._+ -", 1, 64); }

std::optional<std::string> normalizedOffset(const json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        if (!fitsOffsetText(text)) return std::nullopt;
        return text;
    }
    if (value->is_number_unsigned()) return std::to_string(value->get<std::uint64_t>());
    if (value->is_number_integer()) {
        const auto v = value->get<std::int64_t>();
        if (v < 0) return std::nullopt;
        return std::to_string(v);
    }
    if (value->is_number_float()) {
        const double v = value->get<double>();
        if (!std::isfinite(v) || v < 0 || std::floor(v) != v || v >= 18446744073709551616.0) return std::nullopt;
        return std::to_string(static_cast<std::uint64_t>(v));
    }
    return std::nullopt;
}

std::optional<std::int64_t> integerValue(const json& value) {
    constexpr double kMax = 9'007'199'254'740'991.0;
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(kMax)) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < 0 || v > static_cast<std::int64_t>(kMax)) return std::nullopt;
        return v;
    }
    if (value.is_number_float()) {
        const double v = value.get<double>();
        if (!std::isfinite(v) || v < 0 || v > kMax || std::round(v) != v) return std::nullopt;
        return static_cast<std::int64_t>(v);
    }
    return std::nullopt;
}

json normalizeCallStackTree(std::string_view bytes) {
    if (bytes.size() > kMaxTreeBytes) throw Error(Error::Case::treeSize);
    json tree = json::parse(bytes, nullptr, false);
    if (tree.is_discarded() || !tree.is_object()) throw Error(Error::Case::treeJSON);
    const json* stacks = member(tree, "callStacks");
    if (tree.empty() || stacks == nullptr || !isArrayOfObjects(*stacks) || stacks->empty() || stacks->size() > kMaxCallStacks)
        throw Error(Error::Case::callStacks);
    std::size_t frameCount = 0;
    json kept = json::array();
    for (const auto& stack : *stacks)
        if (auto normalized = normalizeCallStack(stack, frameCount)) kept.push_back(std::move(*normalized));
    if (kept.empty()) throw Error(Error::Case::noRootFrames);
    return json{{"call_stacks", std::move(kept)}};
}

std::string normalizedPayload(const WelkorCrashDiagnostic& d) {
    if (d.kind != "crash" && d.kind != "hang") throw Error(Error::Case::kind);
    json payload = {{"call_stack_tree", normalizeCallStackTree(d.callStackTree)}};
    json metadata = json::object();
    for (const char* key : {"os_version", "device_type", "architecture"}) {
        auto it = d.labels.find(key);
        if (it != d.labels.end() && matchesNamePattern(it->second)) metadata[key] = it->second;
    }
    if (!metadata.empty()) payload["metadata"] = std::move(metadata);
    for (const char* key : {"exception_type", "exception_code", "signal"}) {
        auto it = d.numbers.find(key);
        if (it == d.numbers.end()) continue;
        if (auto value = integerValue(it->second)) payload[key] = *value;
    }
    if (d.kind == "hang" && d.hangDurationMilliseconds && std::isfinite(*d.hangDurationMilliseconds) &&
        *d.hangDurationMilliseconds >= 0)
        payload["hang_duration_ms"] = *d.hangDurationMilliseconds;
    std::string text;
    try {
        text = payload.dump();
    } catch (const json::exception&) {
        throw Error(Error::Case::payloadSize);
    }
    if (text.size() > kMaxPayloadBytes) throw Error(Error::Case::payloadSize);
    return text;
}

WelkorCrashReport buildCrashReport(const WelkorCrashDiagnostic& d, const WelkorUploaderLabels& uploader,
                                   WelkorDate receivedAt, const std::function<std::string()>& uuid) {
    WelkorCrashReport r;
    r.payloadJSON = normalizedPayload(d);
    r.digest = welkorHexString(r.payloadJSON);
    r.reportID = uuid();
    r.kind = d.kind;
    r.platform = std::string(KTWelkorLite::linuxPlatform::platform);
    if (d.appVersion && matchesVersionPattern(*d.appVersion)) r.appVersion = d.appVersion;
    if (d.buildNumber && matchesVersionPattern(*d.buildNumber)) r.buildNumber = d.buildNumber;
    r.uploaderAppVersion = uploader.appVersion;
    r.uploaderBuildNumber = uploader.buildNumber;
    r.sdkVersion = std::string(KTWelkorLite::linuxPlatform::sdkVersion);
    r.capturedStart = d.begin;
    r.capturedEnd = d.end;
    r.receivedAt = receivedAt;
    return r;
}

}  // namespace KTWelkorCrashes
