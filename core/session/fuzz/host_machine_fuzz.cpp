// Outside bytes on a fresh control connection of the host machine, then its timer step. The
// input's first eight bytes seed its randomness, so a crash replays bit for bit.
#include <cstddef>
#include <cstdint>

#include "machine_drivers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    (void)orbenvaile::session::fuzzing::run_host_machine(orbenvaile::ByteView(data, size));
    return 0;
}
