// A stream of camera chunk payloads fed to one reassembler: nothing crashes, and every frame that
// comes out is no larger than the bytes that went in.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "../../model/fuzz/fuzz_script.hpp"
#include "orbenvaile/wire/camera.hpp"

namespace {

// A keyframe in four chunks and the delta frame after it, each chunk behind its length.
std::vector<orbenvaile::Bytes> seeds() {
    using namespace orbenvaile;
    fuzzing::ScriptWriter w;
    const Bytes key(100, 0x11), delta(45, 0x22);
    for (const auto& c : wire::camera::split_frame(key, 1, 7, 1, 30)) w.bytes(c, 255);
    for (const auto& c : wire::camera::split_frame(delta, 1, 8, 0, 30)) w.bytes(c, 255);
    return {w.take()};
}

}  // namespace

ORBENVAILE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orbenvaile;
    if (size > 65536) return 0;
    wire::camera::Reassembler reassembler;
    // Each payload is a one-byte length followed by that many bytes.
    std::size_t at = 0;
    while (at < size) {
        const std::size_t len = data[at++];
        const std::size_t take = len < size - at ? len : size - at;
        const auto chunk = wire::camera::parse_chunk(ByteView(data + at, take));
        at += take;
        if (!chunk) continue;
        if (const auto frame = reassembler.push(*chunk)) {
            if (frame->data.size() > size) std::abort();
        }
    }
    return 0;
}
