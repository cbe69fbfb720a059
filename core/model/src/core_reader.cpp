#include "orbenvaile/model/core_reader.hpp"

#include <limits>

#include "orbenvaile/model/utf8.hpp"

namespace orbenvaile::model {

ReadFailure not_enough_bytes(std::size_t remaining, std::size_t needed) {
    return {"not enough bytes remaining in buffer (" + std::to_string(remaining) + " < " + std::to_string(needed) + ")"};
}

ReadFailure junk_left(std::size_t count) {
    return {"junk data left in buffer after lifting (count: " + std::to_string(count) + ")"};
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


// A bad sequence is reported with the length of its maximal invalid prefix (C3 28 is one byte);
// a text that ends inside a sequence that is valid so far is incomplete.
ReadStatus check_utf8(ByteView text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const Utf8Sequence seq = utf8_sequence(text.subspan(i));
        if (seq.incomplete) return Err{ReadFailure{"incomplete utf-8 byte sequence from index " + std::to_string(i)}};
        if (!seq.valid)
            return Err{ReadFailure{"invalid utf-8 sequence of " + std::to_string(seq.length) + " bytes from index " +
                                   std::to_string(i)}};
        i += seq.length;
    }
    return Ok{};
}

}  // namespace orbenvaile::model
