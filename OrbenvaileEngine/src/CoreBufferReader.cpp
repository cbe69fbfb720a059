#include "OrbenvaileEngine/CoreBufferReader.hpp"

#include <limits>

#include "OrbenvaileEngine/CoreInternalError.hpp"

namespace OrbenvaileEngine {

CoreBufferReader::CoreBufferReader(const std::uint8_t* data, std::uint64_t len) : data_(data), len_(0) {
    if (data == nullptr && len != 0) coreFatalError("a buffer from the core has null data but a length");
    if (len > static_cast<std::uint64_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
        coreFatalError("a buffer from the core has a negative length");
    }
    len_ = static_cast<std::size_t>(len);
}

const std::uint8_t* CoreBufferReader::advance(std::size_t n) {
    if (n > remaining()) throw CoreInternalError(CoreInternalError::Case::bufferOverflow);
    const std::uint8_t* at = data_ + offset_;
    offset_ += n;
    return at;
}

std::uint8_t CoreBufferReader::readUInt8() { return *advance(1); }

std::uint16_t CoreBufferReader::readUInt16() {
    const std::uint8_t* p = advance(2);
    return static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t CoreBufferReader::readUInt32() {
    const std::uint8_t* p = advance(4);
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

std::uint64_t CoreBufferReader::readUInt64() {
    const std::uint64_t high = readUInt32();
    return high << 32 | readUInt32();
}

std::span<const std::uint8_t> CoreBufferReader::readView(std::int64_t count) {
    if (count < 0) coreFatalError("a negative byte count was asked of a buffer reader");
    if (static_cast<std::uint64_t>(count) > remaining()) throw CoreInternalError(CoreInternalError::Case::bufferOverflow);
    const auto n = static_cast<std::size_t>(count);
    return {advance(n), n};
}

Data CoreBufferReader::readBytes(std::int64_t count) {
    const auto view = readView(count);
    return Data(view.begin(), view.end());
}

}  // namespace OrbenvaileEngine
