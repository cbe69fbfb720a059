// Reads big-endian values out of a buffer the core wrote, in place. A read past the end throws
// CoreInternalError bufferOverflow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "OrbenvaileEngine/CoreBuffer.hpp"
#include "orbenvaile_core.h"

namespace OrbenvaileEngine {

class CoreBufferReader {
public:
    // A null `data` reads as no bytes when `len` is 0; with a length it stops the process.
    CoreBufferReader(const std::uint8_t* data, std::uint64_t len);
    explicit CoreBufferReader(const CoreBuffer& buf) : CoreBufferReader(buf.data, buf.len) {}

    std::uint8_t readUInt8();
    std::uint16_t readUInt16();
    std::uint32_t readUInt32();
    std::uint64_t readUInt64();
    // The next `count` bytes as a new array; a negative count stops the process.
    Data readBytes(std::int64_t count);
    // The next `count` bytes without copying them.
    std::span<const std::uint8_t> readView(std::int64_t count);

    std::size_t offset() const { return offset_; }
    std::size_t remaining() const { return len_ - offset_; }
    bool hasRemaining() const { return offset_ < len_; }

private:
    const std::uint8_t* advance(std::size_t n);

    const std::uint8_t* data_;
    std::size_t len_;
    std::size_t offset_ = 0;
};

}  // namespace OrbenvaileEngine
