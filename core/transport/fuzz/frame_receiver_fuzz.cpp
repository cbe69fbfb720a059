// Feeds a frame receiver a run of datagrams cut from the input (two length bytes before each) and
// polls after each, as the viewer task does; the shards it holds never pass the limit.
#include <cstddef>
#include <cstdint>

#include "orbenvaile/transport/frame_receiver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 1 << 16) return 0;
    orbenvaile::transport::TransportSettings settings;
    settings.datagram_size = 120;  // small shards, so that short inputs reach every path
    orbenvaile::transport::receiver::FrameReceiver rx(settings);
    orbenvaile::transport::DatagramLink link;
    std::uint64_t now = 0;
    std::size_t at = 0;
    while (at + 2 <= size) {
        const std::size_t len = std::min<std::size_t>(size - at - 2, (data[at] << 8 | data[at + 1]) % 256);
        rx.on_datagram(orbenvaile::ByteView(data + at + 2, len), now);
        rx.poll(link, now);
        rx.take_frames();
        if (rx.shard_slots() > orbenvaile::transport::max_frame_shards) __builtin_trap();
        now += 1'000 * (data[at] & 0x0F);
        at += 2 + len;
    }
    return 0;
}
