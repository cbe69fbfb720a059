// Small helpers the crash and diagnostics modules share: digests as hex text, the service's
// timestamp texts, the configuration's text rules, the request credential and the clock that
// both actors read, in seconds since 2001-01-01 00:00:00 UTC.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace KTWelkorCrashes {

// Seconds since 2001-01-01 00:00:00 UTC.
using WelkorDate = double;

// 64 lower-case hex digits of SHA-256 over `bytes`.
std::string welkorHexString(std::string_view bytes);

// "2026-03-01T08:15:30.250Z": internet date-time with milliseconds, UTC.
std::string welkorTimestampText(WelkorDate date);
// Internet date-time text, first with fractional seconds, then without; a zone letter Z or an
// offset "+hh:mm". Anything else (numbers, null, a date without a time) gives none.
std::optional<WelkorDate> welkorTimestamp(const nlohmann::json& value);
std::optional<WelkorDate> welkorTimestamp(std::string_view text);

// The running application's (version, build) from the build, each "0" when the build has none.
std::pair<std::string, std::string> welkorBundleVersionLabels();

// User-perceived characters (extended grapheme clusters) of UTF-8 `text`.
std::size_t graphemeCount(std::string_view text);

// The endpoint rules both modules share: https in any case, a host, no user, password, query or
// fragment, and a path that is empty or "/". Returns the URL's absolute text when they hold.
std::optional<std::string> checkedEndpoint(std::string_view endpoint);
// The endpoint with `path` appended as one more path component.
std::string appendPath(std::string_view endpoint, std::string_view path);
// Two or more dot-separated labels of ASCII letters, digits and hyphens.
bool isBundleIdentifier(std::string_view text);
// 1...`maximum` characters, each an ASCII letter or digit or one of `extra`.
bool matchesCharacters(std::string_view text, std::string_view extra, std::size_t minimum, std::size_t maximum);

// Standard base64 with "+" as "-", "/" as "_" and no "=".
std::string base64UrlNoPadding(const std::vector<std::uint8_t>& bytes);

// The current wall time on the module's time base.
using WelkorNow = std::function<WelkorDate()>;
WelkorDate systemNow();

// Canonical lower-case UUID text when `text` reads as a UUID of version 4 and the RFC 4122
// variant; else none.
std::optional<std::string> canonicalUUIDv4(std::string_view text);

}  // namespace KTWelkorCrashes
