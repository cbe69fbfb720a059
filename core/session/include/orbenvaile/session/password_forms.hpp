// The forms in which a password is hashed and checked. Records are made from the normalised form
// (make_record) and a typed password is checked in each of its check forms (matches), so that
// canonically equal texts are one password while records made from the text as typed still work.
#pragma once

#include <string_view>
#include <vector>

#include "orbenvaile/crypto/crypto.hpp"

namespace orbenvaile::session::password {

// Unicode NFC, so that a precomposed "é" and "e" with a combining acute are the same password.
// Text that is not UTF-8 stays as it is.
crypto::SecretBytes normalize(std::string_view password);

// The NFC form first, then the text as typed when that differs: records made before passwords
// were normalised hold the hash of the typed text.
std::vector<crypto::SecretBytes> check_forms(std::string_view typed);

}  // namespace orbenvaile::session::password
