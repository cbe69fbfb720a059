// The boundary encoding of every kind of value, core side. `Codec<T>` reads (strictly) and writes
// one value; `decode`/`encode` do a whole value over bytes and `lift`/`lower` over a CoreBuffer.
// The records' codecs are generated into record_codecs.hpp from the interface's declaration.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/model/core_reader.hpp"
#include "orbenvaile/model/core_writer.hpp"
#include "orbenvaile/model/result.hpp"
#include "orbenvaile_core.h"

namespace orbenvaile::model {

template <class T>
struct Codec;

// Fixed-width numbers, big-endian; signed and floating values are the same bits.
template <class T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
struct Codec<T> {
    static constexpr std::size_t min_size = sizeof(T);
    using Bits = std::conditional_t<sizeof(T) == 1, std::uint8_t,
                 std::conditional_t<sizeof(T) == 2, std::uint16_t,
                 std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>>>;

    static ReadStatus read(CoreReader& r, T& out) {
        ByteView b;
        if (auto s = r.take(sizeof(T), b); !s) return s;
        out = std::bit_cast<T>(be::load<Bits>(b.data()));
        return Ok{};
    }
    static void write(CoreWriter& w, T v) { w.append_be<Bits>(std::bit_cast<Bits>(v)); }
};

template <>
struct Codec<bool> {
    static constexpr std::size_t min_size = 1;
    static ReadStatus read(CoreReader& r, bool& out);
    static void write(CoreWriter& w, bool v) { w.append_be<std::uint8_t>(v ? 1 : 0); }
};

template <>
struct Codec<std::string> {
    static constexpr std::size_t min_size = 4;
    static ReadStatus read(CoreReader& r, std::string& out);
    static void write(CoreWriter& w, const std::string& v) {
        w.append_count(v.size());
        w.append(v);
    }
};

template <>
struct Codec<Bytes> {
    static constexpr std::size_t min_size = 4;
    static ReadStatus read(CoreReader& r, Bytes& out);
    static void write(CoreWriter& w, const Bytes& v) {
        w.append_count(v.size());
        w.append(v.data(), v.size());
    }
};

template <class T>
struct Codec<std::optional<T>> {
    static constexpr std::size_t min_size = 1;
    static ReadStatus read(CoreReader& r, std::optional<T>& out) {
        std::uint8_t tag = 0;
        if (auto s = Codec<std::uint8_t>::read(r, tag); !s) return s;
        if (tag == 0) {
            out.reset();
            return Ok{};
        }
        if (tag != 1) return Err{ReadFailure{"unexpected tag byte for Option"}};
        T value{};
        if (auto s = Codec<T>::read(r, value); !s) return s;
        out = std::move(value);
        return Ok{};
    }
    static void write(CoreWriter& w, const std::optional<T>& v) {
        w.append_be<std::uint8_t>(v ? 1 : 0);
        if (v) Codec<T>::write(w, *v);
    }
};

template <class T>
struct Codec<std::vector<T>> {
    static constexpr std::size_t min_size = 4;
    static ReadStatus read(CoreReader& r, std::vector<T>& out) {
        std::size_t n = 0;
        if (auto s = r.count(n); !s) return s;
        out.clear();
        // A corrupt count cannot reserve more elements than the remaining bytes could hold.
        out.reserve(std::min(n, r.remaining() / Codec<T>::min_size));
        for (std::size_t i = 0; i < n; ++i) {
            T element{};
            if (auto s = Codec<T>::read(r, element); !s) return s;
            out.push_back(std::move(element));
        }
        return Ok{};
    }
    static void write(CoreWriter& w, const std::vector<T>& v) {
        w.append_count(v.size());
        for (const T& element : v) Codec<T>::write(w, element);
    }
};

// One whole value from `bytes`; a byte left over is a failure.
template <class T>
Result<T, ReadFailure> decode(ByteView bytes) {
    CoreReader r(bytes);
    T value{};
    if (auto s = Codec<T>::read(r, value); !s) return Err{std::move(s).error()};
    if (!r.empty()) return Err{junk_left(r.remaining())};
    return value;
}

template <class T>
Bytes encode(const T& value) {
    CoreWriter w;
    Codec<T>::write(w, value);
    ByteView b = w.bytes();
    return Bytes(b.begin(), b.end());
}

// Checks a received buffer's invariants; frees it once it has been read.
ReadStatus check_buffer(const CoreBuffer& buf);
void release_buffer(CoreBuffer buf) noexcept;

// Lifts a whole value from a buffer that the caller owns, and frees the buffer in every case
// (a buffer that breaks its invariants is no storage of ours and is left alone).
template <class T>
Result<T, ReadFailure> lift(CoreBuffer buf) {
    if (auto s = check_buffer(buf); !s) return Err{std::move(s).error()};
    auto value = decode<T>(ByteView(buf.data, static_cast<std::size_t>(buf.len)));
    release_buffer(buf);
    return value;
}

// A new buffer holding exactly the value's encoding, owned by the receiver.
template <class T>
CoreBuffer lower(const T& value) {
    CoreWriter w;
    Codec<T>::write(w, value);
    return w.release();
}

// A text that is a whole argument or result travels without its byte count.
Result<std::string, ReadFailure> lift_string(CoreBuffer buf);
CoreBuffer lower_string(std::string_view text);
// A bool that is a whole argument travels as one signed byte, 0 or 1.
Result<bool, ReadFailure> lift_bool(std::int8_t byte);

// An argument of an exported entry that cannot be lifted. Thrown inside core_call, it ends the call
// with status 2 and "Failed to convert arg 'A':", a line feed and the reading failure's text.
class ArgumentFailure : public std::exception {
public:
    ArgumentFailure(std::string_view argument, const ReadFailure& failure);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Lifts an argument, or throws ArgumentFailure naming it.
template <class T>
T lift_argument(CoreBuffer buf, std::string_view argument) {
    auto value = lift<T>(buf);
    if (!value) throw ArgumentFailure(argument, value.error());
    return std::move(value).value();
}

}  // namespace orbenvaile::model
