// Base64url without padding (RFC 4648 section 5), as the parts of a JWT and the JWK numbers use it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "orbenvaile/model/bytes.hpp"

namespace orbenvaile::client {

// Only A-Z a-z 0-9 - _; no padding; the spare low bits of the last character must be zero.
// The empty text decodes to no bytes.
std::optional<Bytes> base64url_decode(std::string_view text);
// The encoding, without padding.
std::string base64url_encode(ByteView bytes);

}  // namespace orbenvaile::client
