#include "OrbenvaileEngine/Codec.hpp"

#include <algorithm>
#include <limits>
#include <unicode/utf8.h>

namespace OrbenvaileEngine {

std::size_t readCount(CoreBufferReader& reader) {
    const auto n = static_cast<std::int32_t>(reader.readUInt32());
    if (n < 0) coreFatalError("the core wrote a negative count or length");
    return static_cast<std::size_t>(n);
}

void writeCount(std::size_t count, CoreBufferWriter& writer) {
    if (count > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        coreFatalError("a count or length above 2147483647 cannot cross the core interface");
    }
    writer.writeUInt32(static_cast<std::uint32_t>(count));
}

std::int32_t readCaseNumber(CoreBufferReader& reader, std::int32_t cases) {
    const auto n = static_cast<std::int32_t>(reader.readUInt32());
    if (n < 1 || n > cases) throw CoreInternalError(CoreInternalError::Case::unexpectedEnumCase);
    return n;
}

std::string decodeUtf8(std::span<const std::uint8_t> bytes) {
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
        coreFatalError("a text of more than 2147483647 bytes cannot cross the core interface");
    }
    std::string out;
    out.reserve(bytes.size());
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c = 0;
        // Advances past one character, or past the maximal subpart of an ill-formed sequence.
        U8_NEXT(bytes.data(), i, length, c);
        if (c < 0) {
            out += "\xEF\xBF\xBD";
        } else {
            out.append(reinterpret_cast<const char*>(bytes.data()) + start, static_cast<std::size_t>(i - start));
        }
    }
    return out;
}

std::string StringCodec::read(CoreBufferReader& reader) {
    return decodeUtf8(reader.readView(static_cast<std::int64_t>(readCount(reader))));
}

namespace {
// A C++ string may hold bytes that are not UTF-8, which the core refuses: they cross repaired.
bool isUtf8(const std::string& value) {
    const auto length = static_cast<std::int32_t>(std::min<std::size_t>(value.size(), std::numeric_limits<std::int32_t>::max()));
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(value.data());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return false;
    }
    return true;
}
std::string repaired(const std::string& value) {
    return decodeUtf8({reinterpret_cast<const std::uint8_t*>(value.data()), value.size()});
}
}  // namespace

void StringCodec::write(const std::string& value, CoreBufferWriter& writer) {
    if (!isUtf8(value)) return write(repaired(value), writer);
    writeCount(value.size(), writer);
    writer.writeString(value);
}

std::string StringCodec::lift(CoreBuffer buf) {
    OwnedCoreBuffer owned(buf);
    CoreBufferReader reader(buf);
    return decodeUtf8(reader.readView(static_cast<std::int64_t>(reader.remaining())));
}

CoreBuffer StringCodec::lower(const std::string& value) {
    if (!isUtf8(value)) return lower(repaired(value));
    return coreBufferFrom({reinterpret_cast<const std::uint8_t*>(value.data()), value.size()});
}

}  // namespace OrbenvaileEngine
