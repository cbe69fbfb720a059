// Text helpers shared by the component: lengths in UTF-16 code units, lower-casing ASCII.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace KTWelkorLite {

// The length of UTF-8 `text` in UTF-16 code units (a character beyond the basic plane counts two).
std::size_t utf16Length(std::string_view text);
std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);
// Standard base64 with "=" fill and no line breaks.
std::string base64Encode(std::string_view bytes);

}  // namespace KTWelkorLite
