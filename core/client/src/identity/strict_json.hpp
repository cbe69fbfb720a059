// Strict reading of small JSON records over the core's pull reader: a member given twice,
// trailing text or a fractional number where an integer belongs makes the record unreadable.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orbenvaile/wire/json_reader.hpp"

namespace orbenvaile::client::strict_json {

using wire::json::JsonReader;

enum class Member {
    Read,  // the callback read the value
    Skip,  // not a member of the record: skip its value
    Fail,  // the value is not what the record needs
};
using MemberFn = std::function<Member(const std::string& name, JsonReader& reader)>;

// One object. A name the callback read twice fails the object.
bool read_object(JsonReader& reader, const MemberFn& member);
// A whole text that holds exactly one object, with only white space around it.
bool read_document(std::string_view text, const MemberFn& member);

// Value readers; each fails on any other JSON type.
bool read_i64(JsonReader& reader, std::int64_t& out);
// A text, or null (none).
bool read_optional_string(JsonReader& reader, std::optional<std::string>& out);
// True when the next value is null; it is consumed.
bool take_null(JsonReader& reader);

}  // namespace orbenvaile::client::strict_json
