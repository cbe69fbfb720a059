// From one crash or hang diagnostic of the system to one report: the call-stack tree rebuilt from
// an allow-list, bounded and checked field by field, with three device labels and the crash's
// numbers. A diagnostic that breaks a rule throws WelkorCrashNormalizationError.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "KTWelkorCrashes/State.hpp"

namespace KTWelkorCrashes {

inline constexpr std::size_t kMaxTreeBytes = 2'097'152;
inline constexpr std::size_t kMaxCallStacks = 128;
inline constexpr std::size_t kMaxFrames = 10'000;
inline constexpr std::size_t kMaxDepth = 64;
inline constexpr std::size_t kMaxPayloadBytes = 524'288;

// One diagnostic as the crash source hands it over. The call-stack tree is JSON of the shape
// {"callStacks":[{"threadAttributed":true,"callStackRootFrames":[{"binaryUUID":..,
// "binaryName":..,"offsetIntoBinaryTextSegment":..,"address":..,"sampleCount":..,"subFrames":[..]}]}]}.
struct WelkorCrashDiagnostic {
    std::string kind;  // "crash" or "hang"
    std::string callStackTree;
    // "exception_type", "exception_code", "signal" as JSON numbers.
    std::map<std::string, nlohmann::json> numbers;
    std::optional<double> hangDurationMilliseconds;
    // "os_version", "device_type", "architecture".
    std::map<std::string, std::string> labels;
    std::optional<std::string> appVersion;
    std::optional<std::string> buildNumber;
    WelkorDate begin = 0;
    WelkorDate end = 0;
};

// The "call_stack_tree" object.
nlohmann::json normalizeCallStackTree(std::string_view bytes);
// Text of an offset or address: decimal or "0x" text kept as written when it fits 64 bits, or a
// whole non-negative number as decimal text; none otherwise.
std::optional<std::string> normalizedOffset(const nlohmann::json* value);
// The integer rule: a number (not a Boolean), whole, 0 to 2^53 - 1.
std::optional<std::int64_t> integerValue(const nlohmann::json& value);
bool matchesNamePattern(std::string_view text);
bool matchesVersionPattern(std::string_view text);

// The normalised payload document as text (keys sorted, "/" not escaped).
std::string normalizedPayload(const WelkorCrashDiagnostic& diagnostic);

struct WelkorUploaderLabels {
    std::string appVersion;
    std::string buildNumber;
};

// The report for `diagnostic`, received at `receivedAt`, with a fresh report id from `uuid`.
WelkorCrashReport buildCrashReport(const WelkorCrashDiagnostic& diagnostic, const WelkorUploaderLabels& uploader,
                                   WelkorDate receivedAt, const std::function<std::string()>& uuid);

}  // namespace KTWelkorCrashes
