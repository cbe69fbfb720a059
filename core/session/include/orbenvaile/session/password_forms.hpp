// The forms in which a typed password is checked where this computer checks it itself (matches,
// the version-3 host's check). Records and the viewer's derivation take the bytes as typed; the
// NFC form tried after them lets a password set in NFC be typed in another spelling.
#pragma once

#include <string_view>
#include <vector>

#include "orbenvaile/crypto/crypto.hpp"

namespace orbenvaile::session::password {

// Unicode NFC, in which a precomposed "é" and "e" with a combining acute are one text.
// Text that is not UTF-8 stays as it is.
crypto::SecretBytes normalize(std::string_view password);

// The text as typed first, then its NFC form when that differs.
std::vector<crypto::SecretBytes> check_forms(std::string_view typed);

}  // namespace orbenvaile::session::password
