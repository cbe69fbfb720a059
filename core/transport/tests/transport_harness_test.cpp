// The host's shard sender and rate control talking to the viewer's frame receiver through a
// scripted network on one fake clock.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "orbenvaile/transport/frame_receiver.hpp"
#include "orbenvaile/transport/rate_control.hpp"
#include "orbenvaile/transport/shard_sender.hpp"
#include "test_link.hpp"

namespace orbenvaile {
namespace {

using wire::Datagram;

enum class Way { to_viewer, to_host };

// For one datagram (its way, its running number on that way, the time): the delays, in us, of the
// copies that arrive. None: lost; two: duplicated.
using Script = std::function<std::vector<std::uint64_t>(Way, std::uint64_t n, std::uint64_t now)>;

struct Outcome {
    std::vector<receiver::DeliveredFrame> frames;
    std::map<std::uint32_t, Bytes> submitted;
    std::map<std::uint32_t, bool> submitted_keyframe;
    sender::SenderCounters host;
    receiver::ReceiverCounters viewer;
    std::uint64_t forced_keyframes = 0;
};

// Submits a frame every 16 ms until `submit_until`, then runs on until `end` so losses settle.
Outcome run(const Script& script, std::uint64_t submit_until, std::uint64_t end, unsigned seed) {
    testing::SealPair seals;
    DatagramLink host_link = testing::open_link(seals.host);
    DatagramLink viewer_link = testing::open_link(seals.viewer);
    sender::ShardSender tx;
    sender::RateControl rate;
    tx.settings.pacing_rate = rate.pace();
    receiver::FrameReceiver rx;
    std::mt19937 rng(seed);
    Outcome out;

    struct InFlight {
        std::uint64_t at;
        std::uint64_t order;
        Way way;
        Bytes bytes;
    };
    std::vector<InFlight> net;
    std::uint64_t order = 0, sent_to_viewer = 0, sent_to_host = 0;
    auto put = [&](Way way, std::vector<Bytes> packets, std::uint64_t now) {
        for (Bytes& p : packets) {
            const std::uint64_t n = way == Way::to_viewer ? sent_to_viewer++ : sent_to_host++;
            for (std::uint64_t delay : script(way, n, now)) net.push_back({now + delay, order++, way, p});
        }
    };

    for (std::uint64_t now = 1'000'000; now <= end; now += 1000) {
        if (now < submit_until && now % 16'000 == 0) {
            // The frame decision's part: a forced keyframe when the sender asks for one.
            const bool key = tx.next_frame_id == 0 || tx.force_keyframe;
            if (tx.force_keyframe && tx.next_frame_id != 0) {
                tx.force_keyframe = false;
                tx.last_forced_keyframe = now;
                ++out.forced_keyframes;
            }
            Bytes frame(500 + rng() % (key ? 60'000 : 20'000));
            for (auto& b : frame) b = static_cast<std::uint8_t>(rng());
            const auto id = tx.submit_video(host_link, frame, key, now);
            out.submitted[*id] = std::move(frame);
            out.submitted_keyframe[*id] = key;
        }
        if (tx.next_tick && *tx.next_tick <= now) tx.tick(host_link, now);
        put(Way::to_viewer, host_link.take_send(), now);

        std::stable_sort(net.begin(), net.end(),
                         [](const InFlight& a, const InFlight& b) { return a.at != b.at ? a.at < b.at : a.order < b.order; });
        std::size_t arrived = 0;
        while (arrived < net.size() && net[arrived].at <= now) ++arrived;
        std::vector<InFlight> due(std::make_move_iterator(net.begin()), std::make_move_iterator(net.begin() + static_cast<std::ptrdiff_t>(arrived)));
        net.erase(net.begin(), net.begin() + static_cast<std::ptrdiff_t>(arrived));
        for (const InFlight& p : due) {
            if (p.way == Way::to_viewer) {
                const auto opened = seals.viewer.open(p.bytes);
                if (opened.kind == transport::OpenKind::Opened) rx.on_datagram(opened.plaintext, now);
                continue;
            }
            const auto opened = seals.host.open(p.bytes);
            if (opened.kind != transport::OpenKind::Opened) continue;
            const auto d = wire::datagram::parse(opened.plaintext);
            if (!d) continue;
            if (const auto* n = d->get_if<Datagram::Nack>()) tx.on_nack(host_link, n->frame_id, n->positions, now);
            if (const auto* k = d->get_if<Datagram::KeyframeRequest>()) tx.on_keyframe_request(host_link, k->frame_id, now);
            if (const auto* r = d->get_if<Datagram::Report>()) tx.on_report(rate, *r, now);
        }
        put(Way::to_viewer, host_link.take_send(), now);

        rx.poll(viewer_link, now);
        put(Way::to_host, viewer_link.take_send(), now);
        for (auto& f : rx.take_frames()) out.frames.push_back(std::move(f));
    }
    out.host = tx.counters;
    out.viewer = rx.counters();
    return out;
}

struct Case {
    const char* name;
    Script script;
    bool every_frame;         // every submitted frame is delivered
    std::optional<bool> fec;  // some frame was (or none was) rebuilt from parity
    bool needs_retransmit;    // some frame was completed by a retransmission
    bool skips_to_keyframe;   // frames were given up and a keyframe asked for
};

std::vector<std::uint64_t> after(std::uint64_t us) { return {us}; }

std::vector<Case> cases() {
    auto rng = std::make_shared<std::mt19937>(11);
    return {
        {"clean link", [](Way, std::uint64_t, std::uint64_t) { return after(5'000); }, true, false, false, false},
        {"one shard in thirty lost, parity covers it",
         [](Way w, std::uint64_t n, std::uint64_t) {
             return w == Way::to_viewer && n % 30 == 7 ? std::vector<std::uint64_t>{} : after(5'000);
         },
         true, true, false, false},
        {"bursts beyond parity, recovered by retransmission",
         [](Way w, std::uint64_t n, std::uint64_t) {
             return w == Way::to_viewer && n % 200 >= 50 && n % 200 < 56 ? std::vector<std::uint64_t>{} : after(5'000);
         },
         true, true, true, false},
        {"reordering and duplication",
         [](Way, std::uint64_t n, std::uint64_t) {
             if (n % 5 == 0) return std::vector<std::uint64_t>{5'000, 9'000};
             return after(n % 3 == 0 ? 8'000 : 5'000);
         },
         true, std::nullopt, false, false},  // a late data shard may be rebuilt from parity
        {"random loss both ways with jitter",
         [rng](Way, std::uint64_t, std::uint64_t) {
             if ((*rng)() % 100 < 3) return std::vector<std::uint64_t>{};
             return after(10'000 + (*rng)() % 4'000);
         },
         false, true, true, false},
        {"a blackout skips to the next keyframe",
         [](Way w, std::uint64_t, std::uint64_t now) {
             return w == Way::to_viewer && now >= 1'200'000 && now < 2'400'000 ? std::vector<std::uint64_t>{}
                                                                                : after(5'000);
         },
         false, false, false, true},
    };
}

TEST(TransportHarness, FramesArriveInOrderAndWhole) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Outcome out = run(c.script, 2'600'000, 3'600'000, 5);
        ASSERT_FALSE(out.frames.empty());
        std::optional<std::uint32_t> last;
        bool fec = false, retransmit = false;
        for (const auto& f : out.frames) {
            if (last) {
                EXPECT_GT(f.id, *last);
            }
            last = f.id;
            ASSERT_TRUE(out.submitted.contains(f.id));
            EXPECT_EQ(f.data, out.submitted.at(f.id)) << f.id;
            EXPECT_EQ(f.keyframe, out.submitted_keyframe.at(f.id));
            fec |= f.used_fec;
            retransmit |= f.used_retransmit;
        }
        EXPECT_TRUE(out.frames.front().keyframe);
        // Delivery goes on to the end whatever happened on the way.
        EXPECT_EQ(out.frames.back().id, out.submitted.rbegin()->first);
        if (c.every_frame) {
            EXPECT_EQ(out.frames.size(), out.submitted.size());
            EXPECT_EQ(out.viewer.frames_lost, 0u);
        }
        if (c.fec) {
            EXPECT_EQ(fec, *c.fec);
        }
        if (c.needs_retransmit) {
            EXPECT_TRUE(retransmit);
        } else if (c.every_frame) {
            EXPECT_FALSE(retransmit);
        }
        if (c.skips_to_keyframe) {
            EXPECT_GT(out.viewer.keyframe_requests_sent, 0u);
            EXPECT_GT(out.forced_keyframes, 0u);
            EXPECT_LT(out.frames.size(), out.submitted.size());
        }
    }
}

}  // namespace
}  // namespace orbenvaile
