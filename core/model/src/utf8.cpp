#include "orbenvaile/model/utf8.hpp"

#include <cassert>
#include <cstdint>

namespace orbenvaile {
namespace {

bool continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Bytes in the sequence that `lead` starts; 0 for a byte that starts none.
std::size_t sequence_width(std::uint8_t lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The second byte's range excludes overlong forms, surrogates and code points past U+10FFFF.
bool second_byte_fits(std::uint8_t lead, std::uint8_t b) {
    switch (lead) {
        case 0xE0: return b >= 0xA0 && b <= 0xBF;
        case 0xED: return b >= 0x80 && b <= 0x9F;
        case 0xF0: return b >= 0x90 && b <= 0xBF;
        case 0xF4: return b >= 0x80 && b <= 0x8F;
        default: return continuation(b);
    }
}

}  // namespace

Utf8Sequence utf8_sequence(ByteView text) {
    assert(!text.empty());
    const std::uint8_t lead = text[0];
    const std::size_t width = sequence_width(lead);
    if (width == 0) return {1, false, false};
    for (std::size_t k = 1; k < width; ++k) {
        if (k >= text.size()) return {k, false, true};
        const bool fits = k == 1 ? second_byte_fits(lead, text[k]) : continuation(text[k]);
        if (!fits) return {k, false, false};
    }
    return {width, true, false};
}

}  // namespace orbenvaile
