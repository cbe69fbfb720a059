// Parsing never crashes, and whatever parses re-encodes to bytes that parse to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "message_builder.hpp"
#include "orbenvaile/wire/datagram.hpp"

namespace {

// One datagram of each kind, as the encoder writes it.
std::vector<orbenvaile::Bytes> seeds() {
    std::vector<orbenvaile::Bytes> out;
    for (std::uint8_t kind = 0; kind < 8; ++kind) {
        orbenvaile::fuzzing::ScriptWriter w;
        w.u8(kind).raw(orbenvaile::Bytes(256, 3));
        orbenvaile::fuzzing::Script s(w.bytes());
        out.push_back(orbenvaile::fuzzing::MessageBuilder(s).datagram());
    }
    return out;
}

}  // namespace

ORBENVAILE_FUZZ_SEEDS(seeds)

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
