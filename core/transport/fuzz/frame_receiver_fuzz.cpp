// Feeds a frame receiver a run of datagrams cut from the input (two length bytes before each) and
// polls after each, as the viewer task does; the shards it holds never pass the limit.
#include <cstddef>
#include <cstdint>

#include "../../model/fuzz/fuzz_script.hpp"
#include "orbenvaile/transport/frame_receiver.hpp"
#include "orbenvaile/transport/reed_solomon.hpp"
#include "orbenvaile/transport/shard_sender.hpp"

namespace {

using namespace orbenvaile;

transport::TransportSettings settings() {
    transport::TransportSettings s;
    s.datagram_size = 120;  // small shards, so that short inputs reach every path
    return s;
}

// A keyframe and a delta frame cut into shards with parity as the host sends them, the delta's
// second shard lost, then a heartbeat and a stream payload.
std::vector<Bytes> seeds() {
    const auto t = settings();
    const std::size_t s = transport::shard_size(t);
    fuzzing::ScriptWriter w;
    auto put = [&](const Bytes& d) { w.u16(static_cast<std::uint16_t>(d.size())).raw(d); };
    for (std::uint32_t id = 0; id < 2; ++id) {
        const Bytes frame(250 + 40 * id, static_cast<std::uint8_t>(id + 1));
        const std::size_t k = transport::reed_solomon::data_shard_count(frame.size(), s);
        const std::size_t m = transport::reed_solomon::parity_count(k, t);
        std::vector<ByteView> data;
        for (std::size_t i = 0; i < k; ++i)
            data.push_back(ByteView(frame).subspan(i * s, std::min(s, frame.size() - i * s)));
        const auto parity = transport::reed_solomon::encode(data, m, s);
        for (std::size_t p = 0; p < k + m; ++p) {
            if (id == 1 && p == 1) continue;
            const bool is_parity = p >= k;
            put(transport::sender::encode_video_shard(
                id == 0, is_parity, static_cast<std::uint8_t>(m), id, static_cast<std::uint16_t>(is_parity ? p - k : p),
                static_cast<std::uint16_t>(k), static_cast<std::uint32_t>(frame.size()), 5,
                is_parity ? ByteView(parity[p - k]) : data[p]));
        }
    }
    put(wire::datagram::encode(wire::Datagram(wire::Datagram::Heartbeat{3})));
    put(wire::datagram::encode(wire::Datagram(wire::Datagram::StreamPayload{1, 0, 5, Bytes(40, 9)})));
    return {w.take()};
}

}  // namespace

ORBENVAILE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16) return 0;
    transport::receiver::FrameReceiver rx(settings());
    transport::DatagramLink link;
    std::uint64_t now = 0;
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t len = std::min<std::size_t>(size - at - 2, (data[at] << 8 | data[at + 1]) % 256);
        rx.on_datagram(ByteView(data + at + 2, len), now);
        rx.poll(link, now);
        rx.take_frames();
        if (rx.shard_slots() > transport::max_frame_shards) __builtin_trap();
        now += 1'000 * (data[at] & 0x0F);
        at += 2 + len;
    }
    return 0;
}
