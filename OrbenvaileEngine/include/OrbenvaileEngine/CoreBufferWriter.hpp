// A growable byte array that values are written into before they cross as a new buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "OrbenvaileEngine/CoreBuffer.hpp"

namespace OrbenvaileEngine {

class CoreBufferWriter {
public:
    void writeBytes(const std::uint8_t* bytes, std::size_t count) { bytes_.insert(bytes_.end(), bytes, bytes + count); }
    void writeString(std::string_view text) { writeBytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }
    void writeData(const Data& data) { writeBytes(data.data(), data.size()); }

    void writeUInt8(std::uint8_t v) { bytes_.push_back(v); }
    void writeUInt16(std::uint16_t v) { writeBigEndian(v); }
    void writeUInt32(std::uint32_t v) { writeBigEndian(v); }
    void writeUInt64(std::uint64_t v) { writeBigEndian(v); }

    const Data& bytes() const { return bytes_; }

private:
    template <class T>
    void writeBigEndian(T v) {
        for (std::size_t i = sizeof(T); i-- > 0;) bytes_.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }

    Data bytes_;
};

}  // namespace OrbenvaileEngine
