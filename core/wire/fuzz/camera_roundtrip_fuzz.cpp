// Camera frames built from the input are cut into chunks, each chunk read back, and the chunks of
// a run of frames pushed into one reassembler in a scripted order with losses and repeats. Every
// chunk reads back as it was cut, and the reassembler hands out exactly the frames a decoder can
// take (a keyframe, or the frame right after one handed out whole), each byte for byte as cut.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "../../model/fuzz/fuzz_script.hpp"
#include "orbenvaile/wire/camera.hpp"

namespace {

using namespace orbenvaile;
using wire::camera::WholeFrame;

// A chunk size as a session would take it, or any small one.
std::size_t chunk_size(fuzzing::Script& s) {
    if (s.flag()) return wire::camera::chunk_size_for(576 - 34 + s.pick(1200 - 576 + 1));
    return s.pick(64);
}

// Cuts one frame and checks every chunk against what went in; the chunks, or nothing when the
// frame cannot be sent.
std::vector<Bytes> cut(const Bytes& frame, std::uint8_t source, std::uint16_t id, std::uint8_t flags, std::size_t c) {
    auto chunks = wire::camera::split_frame(frame, source, id, flags, c);
    const std::size_t n = c == 0 ? 0 : (frame.size() + c - 1) / c;
    const bool sendable = !frame.empty() && c > 0 && n <= wire::camera::max_chunks;
    ORBENVAILE_FUZZ_CHECK(chunks.empty() == !sendable);
    if (!sendable) return {};
    ORBENVAILE_FUZZ_CHECK(chunks.size() == n);
    for (std::size_t i = 0; i < n; ++i) {
        const auto chunk = wire::camera::parse_chunk(chunks[i]);
        ORBENVAILE_FUZZ_CHECK(chunk.has_value());
        ORBENVAILE_FUZZ_CHECK(chunk->source == source && chunk->frame_id == id && chunk->index == i &&
                              chunk->count == n);
        ORBENVAILE_FUZZ_CHECK(chunk->flags == (flags & 1));
        const std::size_t from = i * c, to = std::min(frame.size(), from + c);
        ORBENVAILE_FUZZ_CHECK(
            std::equal(chunk->data.begin(), chunk->data.end(), frame.begin() + from, frame.begin() + to));
        ORBENVAILE_FUZZ_CHECK(i + 1 == n || chunk->data.size() == c);
    }
    return chunks;
}

std::vector<Bytes> seeds() {
    std::vector<Bytes> out;
    // One keyframe in three chunks delivered in order, then a delta frame with a lost chunk.
    fuzzing::ScriptWriter w;
    w.u8(1).u16(100);                               // source, first id
    w.u8(1).flag(false).u8(4);                      // a keyframe, chunks of 4 bytes
    w.u16(12).raw(as_bytes("camera frame")).u8(3);  // 12 bytes, three pushes
    w.u8(0).u8(1).u8(2);
    w.u8(0).u8(0).flag(false).u8(8);  // the next id, a delta frame, chunks of 8
    w.u16(26).raw(as_bytes("next frame, one chunk lost")).u8(3);
    w.u8(0).u8(1).u8(1).u8(1).u8(0);  // 0, then no stale chunk: 1, 0 again
    out.push_back(w.take());
    return out;
}

}  // namespace

ORBENVAILE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    fuzzing::Script s(ByteView(data, size));
    const std::uint8_t source = s.u8();
    std::uint16_t id = s.u16();
    wire::camera::Reassembler reassembler;
    bool delivered = false;  // the model of what a decoder could take next
    std::uint16_t last_id = 0;
    std::vector<Bytes> stale;  // chunks of earlier frames
    for (int frames = 0; frames < 16 && !s.done(); ++frames) {
        // Every frame is newer than the last; a sender never reuses an id.
        id = static_cast<std::uint16_t>(id + (frames == 0 ? 0 : 1 + s.pick(3)));
        const std::uint8_t flags = s.u8();
        const std::size_t c = chunk_size(s);
        const Bytes frame = s.bytes(4096);
        const auto chunks = cut(frame, source, id, flags, c);
        if (chunks.empty()) continue;

        // Which chunks arrive, in which order, with repeats, and now and then one of an older frame.
        const std::size_t pushes = s.pick(2 * chunks.size() + 1);
        std::vector<bool> arrived(chunks.size(), false);
        std::size_t outputs = 0;
        for (std::size_t p = 0; p < pushes; ++p) {
            // Once this frame has begun, a chunk of an older one is too old to take.
            const bool begun = std::any_of(arrived.begin(), arrived.end(), [](bool b) { return b; });
            if (begun && !stale.empty() && s.pick(8) == 0) {
                ORBENVAILE_FUZZ_CHECK(!reassembler.push(*wire::camera::parse_chunk(stale[s.pick(stale.size())])));
                continue;
            }
            const std::size_t i = s.pick(chunks.size());
            const bool was_whole = std::all_of(arrived.begin(), arrived.end(), [](bool b) { return b; });
            arrived[i] = true;
            const auto out = reassembler.push(*wire::camera::parse_chunk(chunks[i]));
            if (!out) continue;
            ++outputs;
            ORBENVAILE_FUZZ_CHECK(!was_whole);
            ORBENVAILE_FUZZ_CHECK(out->data == frame && out->frame_id == id && out->flags == (flags & 1));
        }
        stale.insert(stale.end(), chunks.begin(), chunks.end());
        if (!std::all_of(arrived.begin(), arrived.end(), [](bool b) { return b; })) {
            ORBENVAILE_FUZZ_CHECK(outputs == 0);
            continue;
        }
        const bool may = delivered ? ((flags & 1) != 0 || id == static_cast<std::uint16_t>(last_id + 1)) : (flags & 1);
        ORBENVAILE_FUZZ_CHECK(outputs == (may ? 1u : 0u));
        delivered = may;
        if (may) last_id = id;
    }
    return 0;
}
