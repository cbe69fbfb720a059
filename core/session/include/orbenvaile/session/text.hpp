// Small pure helpers for what peers and the directory hand the core: display names, key ids
// and the P-256 key check.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "orbenvaile/model/bytes.hpp"

namespace orbenvaile::session {

// Cleans a name or free text from elsewhere before it is shown, logged or sent on. Lengths
// count characters (Unicode scalar values). With keep_punctuation false (names): control,
// format, private-use, unassigned and bracket/quote punctuation are dropped, as are ' " ` < >;
// space separators fold into one space. With keep_punctuation true (reasons): only control,
// format, private-use and unassigned characters go, and every white-space run folds.
// The result holds at most max characters and never starts or ends with a space.
std::string sanitize_display_name(std::string_view text, bool keep_punctuation, std::size_t max);

// A peer's name cleaned as a name (at most 32 characters), or "Guest" when nothing is left.
std::string display_name_or_guest(std::string_view text);

// The first n characters of a UTF-8 text (the whole text when it is shorter).
std::string take_chars(std::string_view text, std::size_t n);

// The key id of some bytes: SHA-256 as 64 lower-case hexadecimal characters.
std::string sha256_hex(ByteView bytes);

// True when the bytes are a P-256 public key in uncompressed X9.63 form (65 bytes, 0x04, on the curve).
bool is_valid_p256_key(ByteView bytes);

}  // namespace orbenvaile::session
