// Parsing never crashes, and whatever parses re-encodes to bytes that parse to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "orbenvaile/wire/datagram.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orbenvaile;
    if (size > 65536) return 0;
    const auto parsed = wire::datagram::parse(ByteView(data, size));
    if (!parsed) return 0;
    const Bytes again = wire::datagram::encode(*parsed);
    if (again.size() > size) std::abort();
    const auto reparsed = wire::datagram::parse(again);
    if (!reparsed || !(*reparsed == *parsed)) std::abort();
    return 0;
}
