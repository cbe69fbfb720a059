// Standard base64 (RFC 4648 alphabet, "=" padding) as byte fields inside control messages carry it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orbenvaile/model/bytes.hpp"

namespace orbenvaile::wire::base64 {

// Appends the padded encoding of `data` to `out`, without line breaks.
void encode_to(ByteView data, std::string& out);
std::string encode(ByteView data);

// Decodes canonical text only: length a multiple of four, padding exactly where needed, and the
// unused low bits of the last symbol zero. So every text that decodes is the one encode() gives,
// which keeps a re-encoded message identical to the one received.
std::optional<Bytes> decode(std::string_view text);

}  // namespace orbenvaile::wire::base64
