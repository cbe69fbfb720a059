// The viewer machine past its handshake: an honest host lets it in, then the input scripts the
// host's control messages, video frames and datagrams, garbage, clock jumps and the person's
// requests (see viewer_script.hpp for the script and the rules checked after every step).
#include <cstddef>
#include <cstdint>

#include "viewer_script.hpp"

ORBENVAILE_FUZZ_SEEDS(orbenvaile::session::fuzzing::viewer_script_seeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 8192) return 0;
    orbenvaile::session::fuzzing::ViewerScript(orbenvaile::ByteView(data, size)).run();
    return 0;
}
