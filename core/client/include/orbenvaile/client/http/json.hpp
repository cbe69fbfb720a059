// JSON trees of the service answers and request bodies. Objects are held ordered by the bytes
// of their member names, so written text has members in byte order; a member given twice keeps
// its last value; writing is compact.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "orbenvaile/model/bytes.hpp"

namespace orbenvaile::client::http {

using Json = nlohmann::json;

// Nesting deeper than this is refused; it bounds every recursion over a tree read from outside.
inline constexpr int kMaxJsonDepth = 128;

// One JSON value with only white space around it, or nothing.
std::optional<Json> parse_json(std::string_view text);
std::optional<Json> parse_json(ByteView bytes);

// Compact text; invalid UTF-8 in strings becomes U+FFFD.
std::string json_text(const Json& value);

}  // namespace orbenvaile::client::http
