// The host's shard sender and rate control and the viewer's frame receiver over a network the
// input scripts: each sealed datagram is lost, delivered late, delivered twice or has a byte
// changed on the way (which its seal must catch). The clock jumps from one deadline to the next.
// Every frame delivered equals the one submitted, byte for byte, in frame order, the first a
// keyframe; the receiver never asks to be woken before now, and the sender's next tick is later.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "../../model/fuzz/fuzz_script.hpp"
#include "orbenvaile/transport/frame_receiver.hpp"
#include "orbenvaile/transport/rate_control.hpp"
#include "orbenvaile/transport/shard_sender.hpp"

namespace {

using namespace orbenvaile;
using namespace orbenvaile::transport;
using wire::Datagram;

crypto::Secret<32> key_of(std::uint8_t b) {
    std::array<std::uint8_t, 32> k;
    k.fill(b);
    return crypto::Secret<32>(k);
}

enum class Way { to_viewer, to_host };

struct InFlight {
    std::uint64_t at;
    std::uint64_t order;
    Way way;
    Bytes packet;
    bool changed;
};

// The fate of each packet, one script byte each: low three bits what happens, the rest a delay
// in units of 4 ms. An input that has run out delivers everything at once.
class Network {
public:
    explicit Network(fuzzing::Script& s) : s_(s) {}

    void send(Way way, std::vector<Bytes> packets, std::uint64_t now) {
        for (Bytes& p : packets) {
            const std::uint8_t b = s_.u8();
            const std::uint64_t delay = static_cast<std::uint64_t>(b >> 3) * 4'000;
            switch (b & 7) {
                case 5:
                    break;  // lost
                case 6:     // delivered twice, the second copy later
                    put(way, p, now + delay, false);
                    put(way, std::move(p), now + delay + 1'000 * (1 + s_.pick(50)), false);
                    break;
                case 7:  // a byte changed on the way
                    p[s_.pick(p.size())] ^= static_cast<std::uint8_t>(1 + s_.pick(255));
                    put(way, std::move(p), now + delay, true);
                    break;
                default:
                    put(way, std::move(p), now + delay, false);
                    break;
            }
        }
    }
    std::optional<std::uint64_t> next() const {
        if (flight_.empty()) return std::nullopt;
        return flight_.begin()->first.first;
    }
    // What has arrived by `now`, in arrival order.
    std::vector<InFlight> arrived(std::uint64_t now) {
        std::vector<InFlight> out;
        while (!flight_.empty() && flight_.begin()->first.first <= now) {
            out.push_back(std::move(flight_.begin()->second));
            flight_.erase(flight_.begin());
        }
        return out;
    }

private:
    void put(Way way, Bytes p, std::uint64_t at, bool changed) {
        const std::uint64_t order = order_++;
        flight_.emplace(std::pair{at, order}, InFlight{at, order, way, std::move(p), changed});
    }

    fuzzing::Script& s_;
    std::map<std::pair<std::uint64_t, std::uint64_t>, InFlight> flight_;  // by arrival, then sending order
    std::uint64_t order_ = 0;
};

// A frame's bytes follow from its id and length, so that the script spends nothing on them.
Bytes frame_bytes(std::uint32_t id, std::size_t length) {
    Bytes f(length);
    std::uint32_t x = id * 2654435761u + 1;
    for (auto& b : f) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return f;
}

// Settings, then one pattern repeated: read as frames it submits frames of a few kilobytes some
// milliseconds apart, read as fates it delivers every datagram, some late. The second pattern
// also loses, changes and repeats datagrams; the third runs on small datagrams.
std::vector<Bytes> seeds() {
    std::vector<Bytes> out;
    auto seed = [&](std::uint16_t datagram_size, std::uint8_t fec, Bytes pattern) {
        fuzzing::ScriptWriter w;
        w.u16(datagram_size).u8(fec).u8(2);
        for (int i = 0; i < 200; ++i) w.raw(pattern);
        out.push_back(w.take());
    };
    seed(1166, 10, {0x00, 0x13, 0x88, 0x10});
    seed(1166, 10, {0x00, 0x13, 0x88, 0x10, 0x05, 0x21, 0x07, 0x30, 0x06, 0x08});
    seed(120, 30, {0x00, 0x07, 0xD0, 0x1E, 0x08});
    return out;
}

}  // namespace

ORBENVAILE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 16384) return 0;
    fuzzing::Script s(ByteView(data, size));
    TransportSettings settings;
    // Small datagrams (down to 100-byte shards) make many shards of small frames.
    settings.datagram_size = 120 + s.u16() % (kMaxDatagram - kSealOverhead - 120 + 1);
    settings.fec_percent = s.pick(51);
    settings.min_parity = static_cast<std::uint32_t>(s.pick(4));

    DatagramSeal host_seal(key_of(1), key_of(2), 9, Direction::FromHost);
    DatagramSeal viewer_seal(key_of(2), key_of(1), 9, Direction::FromViewer);
    DatagramLink host_link;
    host_link.seal = &host_seal;
    host_link.route = true;
    DatagramLink viewer_link;
    viewer_link.seal = &viewer_seal;
    viewer_link.route = true;
    sender::ShardSender tx(settings);
    sender::RateControl rate;
    tx.settings.pacing_rate = rate.pace();
    receiver::FrameReceiver rx(settings);
    Network net(s);

    std::map<std::uint32_t, std::pair<Bytes, bool>> submitted;
    std::optional<std::uint32_t> last_delivered;
    std::uint64_t now = 1'000'000;
    std::optional<std::uint64_t> next_submit = now;
    std::uint64_t end = now;
    int frames = 0;
    for (int steps = 0;; ++steps) {
        ORBENVAILE_FUZZ_CHECK(steps < 200'000);  // the clock does not move on
        std::optional<std::uint64_t> next = next_submit;
        auto consider = [&](std::optional<std::uint64_t> at) {
            if (at) next = std::min(next.value_or(*at), *at);
        };
        consider(tx.next_tick);
        const auto wakeup = rx.next_wakeup(now);
        ORBENVAILE_FUZZ_CHECK(!wakeup || *wakeup >= now);
        consider(wakeup);
        consider(net.next());
        if (!next || *next > end + 600'000) break;
        now = std::max(now, *next);

        if (next_submit && *next_submit <= now) {
            // The frame decision's part: a keyframe first and whenever the sender asks for one.
            const bool key = tx.next_frame_id == 0 || tx.force_keyframe || s.flag();
            if (tx.force_keyframe) {
                tx.force_keyframe = false;
                tx.last_forced_keyframe = now;
            }
            Bytes frame = frame_bytes(tx.next_frame_id, s.u16() % 12'001);
            if (const auto id = tx.submit_video(host_link, frame, key, now)) submitted[*id] = {std::move(frame), key};
            end = now;
            next_submit.reset();
            if (++frames < 8 && !s.done()) next_submit = now + 1'000 * s.u8();
        }
        if (tx.next_tick && *tx.next_tick <= now) {
            tx.tick(host_link, now);
            ORBENVAILE_FUZZ_CHECK(tx.next_tick && *tx.next_tick > now);
        }
        net.send(Way::to_viewer, host_link.take_send(), now);

        for (InFlight& p : net.arrived(now)) {
            DatagramSeal& opener = p.way == Way::to_viewer ? viewer_seal : host_seal;
            const auto opened = opener.open(p.packet);
            if (p.changed) ORBENVAILE_FUZZ_CHECK(opened.kind == OpenKind::Rejected);
            if (opened.kind != OpenKind::Opened) continue;
            if (p.way == Way::to_viewer) {
                rx.on_datagram(opened.plaintext, now);
                continue;
            }
            const auto d = wire::datagram::parse(opened.plaintext);
            ORBENVAILE_FUZZ_CHECK(d.has_value());
            if (const auto* n = d->get_if<Datagram::Nack>()) tx.on_nack(host_link, n->frame_id, n->positions, now);
            if (const auto* k = d->get_if<Datagram::KeyframeRequest>())
                tx.on_keyframe_request(host_link, k->frame_id, now);
            if (const auto* r = d->get_if<Datagram::Report>()) tx.on_report(rate, *r, now);
        }
        net.send(Way::to_viewer, host_link.take_send(), now);

        rx.poll(viewer_link, now);
        ORBENVAILE_FUZZ_CHECK(rx.shard_slots() <= max_frame_shards);
        net.send(Way::to_host, viewer_link.take_send(), now);
        for (const auto& f : rx.take_frames()) {
            const auto it = submitted.find(f.id);
            ORBENVAILE_FUZZ_CHECK(it != submitted.end());
            ORBENVAILE_FUZZ_CHECK(f.data == it->second.first);
            ORBENVAILE_FUZZ_CHECK(f.keyframe == it->second.second);
            ORBENVAILE_FUZZ_CHECK(last_delivered ? f.id > *last_delivered : f.keyframe);
            last_delivered = f.id;
        }
    }
    return 0;
}
