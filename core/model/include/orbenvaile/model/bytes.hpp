// Byte strings and the big-endian helpers that every wire format of the core uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace orbenvaile {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(ByteView b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

namespace be {

template <class T>
T load(const std::uint8_t* p) {
    static_assert(std::is_unsigned_v<T>);
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) v = static_cast<T>((v << 8) | p[i]);
    return v;
}
template <class T>
void store(std::uint8_t* p, T v) {
    static_assert(std::is_unsigned_v<T>);
    for (std::size_t i = sizeof(T); i-- > 0;) {
        p[i] = static_cast<std::uint8_t>(v & 0xFF);
        v = static_cast<T>(v >> 8);
    }
}
template <class T>
void append(Bytes& out, T v) {
    const std::size_t at = out.size();
    out.resize(at + sizeof(T));
    store<T>(out.data() + at, v);
}

inline std::uint16_t u16(const std::uint8_t* p) { return load<std::uint16_t>(p); }
inline std::uint32_t u32(const std::uint8_t* p) { return load<std::uint32_t>(p); }
inline std::uint64_t u64(const std::uint8_t* p) { return load<std::uint64_t>(p); }

}  // namespace be

// Reads big-endian fields from a byte view; every read checks what remains first.
class ByteReader {
public:
    explicit ByteReader(ByteView data) : data_(data) {}

    std::size_t remaining() const { return data_.size() - pos_; }
    std::size_t position() const { return pos_; }
    bool empty() const { return remaining() == 0; }

    bool u8(std::uint8_t& v) { return read(v); }
    bool u16(std::uint16_t& v) { return read(v); }
    bool u32(std::uint32_t& v) { return read(v); }
    bool u64(std::uint64_t& v) { return read(v); }
    bool take(std::size_t n, ByteView& out) {
        if (remaining() < n) return false;
        out = data_.subspan(pos_, n);
        pos_ += n;
        return true;
    }
    ByteView rest() {
        ByteView r = data_.subspan(pos_);
        pos_ = data_.size();
        return r;
    }

private:
    template <class T>
    bool read(T& v) {
        if (remaining() < sizeof(T)) return false;
        v = be::load<T>(data_.data() + pos_);
        pos_ += sizeof(T);
        return true;
    }
    ByteView data_;
    std::size_t pos_ = 0;
};

}  // namespace orbenvaile
