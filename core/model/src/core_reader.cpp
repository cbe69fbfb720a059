#include "orbenvaile/model/core_reader.hpp"

#include <limits>

namespace orbenvaile::model {

ReadFailure not_enough_bytes(std::size_t remaining, std::size_t needed) {
    return {"not enough bytes remaining in buffer (" + std::to_string(remaining) + " < " + std::to_string(needed) + ")"};
}

ReadFailure invalid_case(const char* enumeration, std::int32_t number) {
    return {std::string("Invalid ") + enumeration + " enum value: " + std::to_string(number)};
}

ReadStatus CoreReader::take(std::size_t n, ByteView& out) {
    if (remaining() < n) return Err{not_enough_bytes(remaining(), n)};
    out = data_.subspan(pos_, n);
    pos_ += n;
    return Ok{};
}

ReadStatus CoreReader::count(std::size_t& out) {
    ByteView b;
    if (auto s = take(4, b); !s) return s;
    const auto n = static_cast<std::int32_t>(be::u32(b.data()));
    if (n < 0) return Err{ReadFailure{"number too small to fit in target type"}};
    out = static_cast<std::size_t>(n);
    return Ok{};
}

namespace {

bool continuation(std::uint8_t b) { return (b & 0xC0) == 0x80; }

// Bytes in the sequence that `lead` starts; 0 for a byte that starts none.
int sequence_width(std::uint8_t lead) {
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

// A bad sequence is reported with the length of its maximal invalid prefix (C3 28 is one byte);
// a text that ends inside a sequence that is valid so far is incomplete.
ReadStatus check_utf8(ByteView text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::uint8_t lead = text[i];
        const int width = sequence_width(lead);
        auto invalid = [&](int n) {
            return Err{ReadFailure{"invalid utf-8 sequence of " + std::to_string(n) + " bytes from index " + std::to_string(i)}};
        };
        if (width == 0) return invalid(1);
        for (int k = 1; k < width; ++k) {
            if (i + k >= text.size()) return Err{ReadFailure{"incomplete utf-8 byte sequence from index " + std::to_string(i)}};
            const bool fits = k == 1 ? second_byte_fits(lead, text[i + k]) : continuation(text[i + k]);
            if (!fits) return invalid(k);
        }
        i += static_cast<std::size_t>(width);
    }
    return Ok{};
}

}  // namespace orbenvaile::model
