// Per-session settings of the datagram transport. Host and viewer build the same record; each side
// reads the fields it needs.
#pragma once

#include <cstdint>

#include "orbenvaile/transport/datagram_seal.hpp"
#include "orbenvaile/wire/datagram.hpp"

namespace orbenvaile::transport {

struct TransportSettings {
    std::uint64_t datagram_size = kMaxDatagram - kSealOverhead;  // largest plain datagram, bytes
    // Sender side.
    std::uint32_t fec_percent = 10;
    std::uint32_t min_parity = 2;
    std::uint32_t max_protected_shards = 200;
    std::uint64_t pacing_rate = 70'000'000;  // bits per second; the rate control rewrites it
    std::uint64_t keep_recent_us = 1'000'000;
    std::uint64_t max_age_us = 3'000'000;
    std::uint64_t max_kept_bytes = 262'144;
    std::uint64_t retransmit_holdoff_us = 5'000;
    std::uint64_t heartbeat_idle_us = 25'000;
    std::uint64_t keyframe_gate_us = 500'000;
    // Receiver side.
    std::uint64_t nack_first_delay_us = 3'000;
    std::uint64_t frame_give_up_us = 120'000;
    std::uint64_t nack_min_wait_us = 15'000;
    std::uint64_t report_interval_us = 50'000;
    std::uint32_t burst_min_shards = 40;
    std::uint32_t frame_window = 120;
    std::uint32_t max_asks = 3;
    std::uint32_t report_repeats = 4;
};

// The most shard slots a receiver holds at once, and so the most shards, data and parity, that
// one frame may have: the sender refuses larger frames rather than send what no viewer takes.
inline constexpr std::uint64_t max_frame_shards = 16'384;

// The shard size s of a session: its plain datagram length less the shard header.
inline constexpr std::uint64_t shard_size(const TransportSettings& t) {
    constexpr std::uint64_t header = wire::Datagram::shard_header_size;
    return t.datagram_size > header ? t.datagram_size - header : 0;
}

}  // namespace orbenvaile::transport
