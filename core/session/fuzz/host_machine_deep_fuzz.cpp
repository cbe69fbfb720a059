// The host machine past its handshake: honest viewers of every kind prove themselves, then the
// input scripts control messages, datagrams, clock jumps, the application's answers and garbage
// (see host_script.hpp for the script and the rules checked after every step).
#include <cstddef>
#include <cstdint>

#include "host_script.hpp"

ORBENVAILE_FUZZ_SEEDS(orbenvaile::session::fuzzing::host_script_seeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 8192) return 0;
    orbenvaile::session::fuzzing::HostScript(orbenvaile::ByteView(data, size)).run();
    return 0;
}
