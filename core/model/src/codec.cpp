#include "orbenvaile/model/codec.hpp"

#include "orbenvaile/model/core_call.hpp"

namespace orbenvaile::model {

ReadStatus Codec<bool>::read(CoreReader& r, bool& out) {
    std::uint8_t b = 0;
    if (auto s = Codec<std::uint8_t>::read(r, b); !s) return s;
    if (b > 1) return Err{ReadFailure{"unexpected byte for Boolean"}};
    out = b == 1;
    return Ok{};
}

ReadStatus Codec<std::string>::read(CoreReader& r, std::string& out) {
    std::size_t n = 0;
    if (auto s = r.count(n); !s) return s;
    ByteView text;
    if (auto s = r.take(n, text); !s) return s;
    if (auto s = check_utf8(text); !s) return s;
    out.assign(as_text(text));
    return Ok{};
}

ReadStatus Codec<Bytes>::read(CoreReader& r, Bytes& out) {
    std::size_t n = 0;
    if (auto s = r.count(n); !s) return s;
    ByteView bytes;
    // A byte array is read a byte at a time: running short fails on the byte after the last.
    if (!r.take(n, bytes)) return Err{not_enough_bytes(0, 1)};
    out.assign(bytes.begin(), bytes.end());
    return Ok{};
}

ReadStatus check_buffer(const CoreBuffer& buf) {
    if (const char* why = core_buffer_invalid_reason(buf)) return Err{ReadFailure{why}};
    return Ok{};
}

void release_buffer(CoreBuffer buf) noexcept { core_buffer_release(buf); }

Result<std::string, ReadFailure> lift_string(CoreBuffer buf) {
    if (auto s = check_buffer(buf); !s) return Err{std::move(s).error()};
    const ByteView bytes(buf.data, static_cast<std::size_t>(buf.len));
    auto checked = check_utf8(bytes);
    std::string text(as_text(bytes));
    release_buffer(buf);
    if (!checked) return Err{std::move(checked).error()};
    return text;
}

CoreBuffer lower_string(std::string_view text) {
    CoreWriter w;
    w.append(text);
    return w.release();
}

Result<bool, ReadFailure> lift_bool(std::int8_t byte) {
    if (byte != 0 && byte != 1) return Err{ReadFailure{"unexpected byte for Boolean"}};
    return byte == 1;
}

ArgumentFailure::ArgumentFailure(std::string_view argument, const ReadFailure& failure)
    : message_("Failed to convert arg '" + std::string(argument) + "':\n" + failure.text) {}

}  // namespace orbenvaile::model
