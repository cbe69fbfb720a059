// The canonical text of a JSON tree: compact, object members sorted by the bytes of their keys.
#pragma once

#include <string>
#include <string_view>

#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/wire/json_value.hpp"

namespace orbenvaile::wire::json {

// Appends the canonical text of `value` to `out`. No whitespace anywhere. The tree must hold
// finite doubles only (the message builder refuses others before a tree exists).
void write_text(const Value& value, Bytes& out);
std::string to_text(const Value& value);

// The pieces of the canonical text, exposed for the tests and the handshake.
void write_string(std::string_view utf8, std::string& out);
void write_double(double x, std::string& out);

}  // namespace orbenvaile::wire::json
