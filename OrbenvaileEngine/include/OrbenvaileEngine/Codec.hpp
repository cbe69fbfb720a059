// The boundary encoding of every kind of value, application side. Each codec reads (leniently:
// any nonzero bool is true, invalid UTF-8 is repaired) and writes one value; CoreBufferCodec adds
// the whole-buffer `lift` and `lower`. The records' codecs are generated into RecordCodecs.hpp.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "OrbenvaileEngine/CoreBuffer.hpp"
#include "OrbenvaileEngine/CoreBufferReader.hpp"
#include "OrbenvaileEngine/CoreBufferWriter.hpp"
#include "OrbenvaileEngine/CoreInternalError.hpp"
#include "orbenvaile_core.h"

namespace OrbenvaileEngine {

template <class T>
struct Codec;

// Supplies the whole-buffer lift and lower of a codec from its read and write.
template <class Self, class T>
struct CoreBufferCodec {
    // Reads the value from a buffer that the core handed over, which must hold nothing else.
    // Ownership came with the buffer: it is freed exactly once, also when the read fails.
    static T lift(CoreBuffer buf) {
        OwnedCoreBuffer owned(buf);
        CoreBufferReader reader(buf);
        T value = Self::read(reader);
        if (reader.hasRemaining()) throw CoreInternalError(CoreInternalError::Case::incompleteData);
        return value;
    }
    static CoreBuffer lower(const T& value) {
        CoreBufferWriter writer;
        Self::write(value, writer);
        return coreBufferFrom(writer.bytes());
    }
};

// An i32 count or length; the core never writes a negative one, so that stops the process.
std::size_t readCount(CoreBufferReader& reader);
// Stops the process for a count above 2147483647, which cannot cross.
void writeCount(std::size_t count, CoreBufferWriter& writer);
// A case number from 1 to `cases`, else unexpectedEnumCase.
std::int32_t readCaseNumber(CoreBufferReader& reader, std::int32_t cases);
// UTF-8 with each maximal invalid subpart replaced by U+FFFD.
std::string decodeUtf8(std::span<const std::uint8_t> bytes);

// A number crosses as itself at the top level and as its big-endian bits inside a buffer.
template <class T, class Bits>
struct NumberCodec {
    static constexpr std::size_t minSize = sizeof(Bits);
    static T read(CoreBufferReader& reader) {
        Bits bits = 0;
        if constexpr (sizeof(Bits) == 1) bits = reader.readUInt8();
        if constexpr (sizeof(Bits) == 2) bits = reader.readUInt16();
        if constexpr (sizeof(Bits) == 4) bits = reader.readUInt32();
        if constexpr (sizeof(Bits) == 8) bits = reader.readUInt64();
        return std::bit_cast<T>(bits);
    }
    static void write(T value, CoreBufferWriter& writer) {
        const Bits bits = std::bit_cast<Bits>(value);
        if constexpr (sizeof(Bits) == 1) writer.writeUInt8(bits);
        if constexpr (sizeof(Bits) == 2) writer.writeUInt16(bits);
        if constexpr (sizeof(Bits) == 4) writer.writeUInt32(bits);
        if constexpr (sizeof(Bits) == 8) writer.writeUInt64(bits);
    }
    static T lift(T value) { return value; }
    static T lower(T value) { return value; }
};

using UInt8Codec = NumberCodec<std::uint8_t, std::uint8_t>;
using UInt16Codec = NumberCodec<std::uint16_t, std::uint16_t>;
using UInt32Codec = NumberCodec<std::uint32_t, std::uint32_t>;
using UInt64Codec = NumberCodec<std::uint64_t, std::uint64_t>;
using Int32Codec = NumberCodec<std::int32_t, std::uint32_t>;
using Int64Codec = NumberCodec<std::int64_t, std::uint64_t>;
using DoubleCodec = NumberCodec<double, std::uint64_t>;

struct BoolCodec {
    static constexpr std::size_t minSize = 1;
    static bool read(CoreBufferReader& reader) { return reader.readUInt8() != 0; }
    static void write(bool value, CoreBufferWriter& writer) { writer.writeUInt8(value ? 1 : 0); }
    static bool lift(std::int8_t value) { return value != 0; }
    static std::int8_t lower(bool value) { return value ? 1 : 0; }
};

// Inside a buffer a text carries its byte count; a whole argument or result is the bare bytes.
struct StringCodec {
    static constexpr std::size_t minSize = 4;
    static std::string read(CoreBufferReader& reader);
    static void write(const std::string& value, CoreBufferWriter& writer);
    static std::string lift(CoreBuffer buf);
    static CoreBuffer lower(const std::string& value);
};

struct DataCodec : CoreBufferCodec<DataCodec, Data> {
    static constexpr std::size_t minSize = 4;
    static Data read(CoreBufferReader& reader) { return reader.readBytes(static_cast<std::int64_t>(readCount(reader))); }
    static void write(const Data& value, CoreBufferWriter& writer) {
        writeCount(value.size(), writer);
        writer.writeData(value);
    }
};

template <class T>
struct OptionCodec : CoreBufferCodec<OptionCodec<T>, std::optional<T>> {
    static constexpr std::size_t minSize = 1;
    static std::optional<T> read(CoreBufferReader& reader) {
        switch (reader.readUInt8()) {
            case 0: return std::nullopt;
            case 1: return Codec<T>::read(reader);
            default: throw CoreInternalError(CoreInternalError::Case::unexpectedOptionalTag);
        }
    }
    static void write(const std::optional<T>& value, CoreBufferWriter& writer) {
        writer.writeUInt8(value ? 1 : 0);
        if (value) Codec<T>::write(*value, writer);
    }
};

template <class T>
struct SequenceCodec : CoreBufferCodec<SequenceCodec<T>, std::vector<T>> {
    static constexpr std::size_t minSize = 4;
    static std::vector<T> read(CoreBufferReader& reader) {
        const std::size_t count = readCount(reader);
        std::vector<T> out;
        // A corrupt count cannot reserve more elements than the remaining bytes could hold.
        out.reserve(std::min(count, reader.remaining() / Codec<T>::minSize));
        for (std::size_t i = 0; i < count; ++i) out.push_back(Codec<T>::read(reader));
        return out;
    }
    static void write(const std::vector<T>& value, CoreBufferWriter& writer) {
        writeCount(value.size(), writer);
        for (const T& element : value) Codec<T>::write(element, writer);
    }
};

template <>
struct Codec<std::uint8_t> : UInt8Codec {};
template <>
struct Codec<std::uint16_t> : UInt16Codec {};
template <>
struct Codec<std::uint32_t> : UInt32Codec {};
template <>
struct Codec<std::uint64_t> : UInt64Codec {};
template <>
struct Codec<std::int32_t> : Int32Codec {};
template <>
struct Codec<std::int64_t> : Int64Codec {};
template <>
struct Codec<double> : DoubleCodec {};
template <>
struct Codec<bool> : BoolCodec {};
template <>
struct Codec<std::string> : StringCodec {};
template <>
struct Codec<Data> : DataCodec {};
template <class T>
struct Codec<std::optional<T>> : OptionCodec<T> {};
template <class T>
struct Codec<std::vector<T>> : SequenceCodec<T> {};

}  // namespace OrbenvaileEngine
