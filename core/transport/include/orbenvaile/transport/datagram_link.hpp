// The small per-session context that the shard sender and the frame receiver send through: the
// session's datagram envelope, whether its datagrams have somewhere to go, and the sealed
// datagrams queued for the owner to send. The host's viewer record and the viewer machine each
// hold one.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/transport/datagram_seal.hpp"

namespace orbenvaile::transport {

struct DatagramLink {
    transport::DatagramSeal* seal = nullptr;  // not owned; none until the session has keys
    bool route = false;                       // host: the session has a datagram route; viewer: its path is up
    bool via_relay = false;                   // the datagrams go through the relay (path packets needed)
    bool closed = false;
    std::int64_t clock_offset_ms = 0;         // added to engine-clock ms to read as wall-clock ms
    std::vector<Bytes> send;                  // sealed datagrams for the route, in order; drained by the owner
    // Buffers of datagrams already sent, given back by the owner: the next datagrams are written
    // into them, so a steady stream allocates nothing.
    std::vector<Bytes> spare;

    std::vector<Bytes> take_send() { return std::exchange(send, {}); }

    // A buffer for one more datagram: a spare one (its room kept), or a new one with room for any.
    Bytes take_spare() {
        if (spare.empty()) {
            Bytes fresh;
            fresh.reserve(kMaxDatagram);
            return fresh;
        }
        Bytes b = std::move(spare.back());
        spare.pop_back();
        return b;
    }

    // Takes the buffer of a sent datagram back (up to a few frames' worth).
    void give_back(Bytes&& sent) {
        constexpr std::size_t keep = 256;
        if (spare.capacity() == 0) spare.reserve(keep);
        if (spare.size() < keep && sent.capacity() >= kMaxDatagram) spare.push_back(std::move(sent));
    }
    // The same for every buffer in `sent`, which is left empty.
    void give_back(std::vector<Bytes>& sent) {
        for (Bytes& b : sent) give_back(std::move(b));
        sent.clear();
    }
};

}  // namespace orbenvaile::transport
