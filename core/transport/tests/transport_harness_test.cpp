// The host's shard sender and rate control talking to the viewer's frame receiver through a
// scripted network on one fake clock. The clock jumps from one deadline to the next (a frame to
// submit, the sender's tick, the receiver's wake-up, a datagram arriving), so a deadline missing
// from `next_wakeup` or `next_tick` shows as a stall, not as a pass.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>

#include "orbenvaile/transport/frame_receiver.hpp"
#include "orbenvaile/transport/rate_control.hpp"
#include "orbenvaile/transport/shard_sender.hpp"
#include "test_link.hpp"

namespace orbenvaile::transport {
namespace {

using wire::Datagram;

enum class Way { to_viewer, to_host };

// One datagram as the network sees it: which way, its running number on that way, when it left,
// and its plain bytes (which a script may rewrite, as a faulty host would have sent them).
struct Packet {
    Way way;
    std::uint64_t n;
    std::uint64_t now;
    Bytes plain;

    std::optional<Datagram::Shard> shard() const {
        auto d = wire::datagram::parse(plain);
        if (!d) return std::nullopt;
        const auto* s = d->get_if<Datagram::Shard>();
        return s ? std::optional<Datagram::Shard>(*s) : std::nullopt;
    }
};

// The delays, in us, of the copies that arrive. None: lost; two: duplicated.
using Script = std::function<std::vector<std::uint64_t>(Packet&)>;

std::vector<std::uint64_t> after(std::uint64_t us) { return {us}; }
constexpr std::uint64_t one_way = 5'000;

struct Ask {
    std::uint64_t at;
    std::uint32_t frame_id;
    std::vector<std::uint16_t> positions;
};

struct RateSample {
    std::uint64_t at;
    double before;
    double after;
    std::optional<std::uint64_t> last_decrease;
    std::optional<std::uint64_t> last_increase;
};

struct Outcome {
    std::vector<receiver::DeliveredFrame> frames;
    std::vector<std::uint64_t> delivered_at;
    std::map<std::uint32_t, Bytes> submitted;
    std::map<std::uint32_t, bool> submitted_keyframe;
    sender::SenderCounters host;
    receiver::ReceiverCounters viewer;
    std::vector<Ask> asks;                        // loss lists the host received
    std::vector<std::pair<std::uint64_t, std::uint32_t>> keyframe_requests;  // (when sent, frame)
    std::vector<std::uint64_t> forced_keyframes;  // when the frame decision forced one
    std::vector<RateSample> rate;
    std::uint64_t round_trip_us = 0;  // the receiver's estimate at the end
    std::vector<std::pair<std::uint64_t, std::uint64_t>> estimates;  // (when, estimate) after each ping
    bool round_trip_known = false;
    std::uint64_t most_frames_held = 0;
    std::uint64_t most_slots_held = 0;
    std::uint64_t steps = 0;

    const receiver::DeliveredFrame* delivered(std::uint32_t frame_id) const {
        for (const auto& f : frames)
            if (f.id == frame_id) return &f;
        return nullptr;
    }
    std::vector<Ask> asks_for(std::uint32_t frame_id) const {
        std::vector<Ask> out;
        for (const Ask& a : asks)
            if (a.frame_id == frame_id) out.push_back(a);
        return out;
    }
};

struct Options {
    std::uint64_t submit_until = 2'600'000;
    std::uint64_t end = 3'600'000;  // runs on after the last frame so that losses settle
    unsigned seed = 5;
    std::uint64_t frame_every = 16'000;
    std::uint32_t min_bytes = 500;
    std::uint32_t key_bytes = 60'000;    // keyframes are `min_bytes` plus up to this
    std::uint32_t delta_bytes = 20'000;  // delta frames are `min_bytes` plus up to this
    // The control channel's ping round trip, handed to the receiver every second from the start
    // as the viewer machine does with its pongs; none: no control channel.
    std::optional<std::uint64_t> ping_round_trip = std::nullopt;
    // The viewer's machine stalls over [from, until): nothing it receives is read and it does not
    // poll until the stall ends; a ping out before then is answered late by as much.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> viewer_stall = std::nullopt;
};

// Submits a frame every 16 ms until `submit_until`, then runs on until `end`.
Outcome run(const Script& script, const Options& o = {}) {
    const std::uint64_t submit_until = o.submit_until, end = o.end;
    const unsigned seed = o.seed;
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
        Bytes plain;
    };
    std::vector<InFlight> net;
    std::uint64_t order = 0, sent_to_viewer = 0, sent_to_host = 0;
    // Each packet is opened as it leaves (in sending order, as the replay window wants) and its
    // plain bytes travel; the script decides when, and whether, they arrive.
    auto put = [&](Way way, std::vector<Bytes> packets, std::uint64_t now) {
        auto& opener = way == Way::to_viewer ? seals.viewer : seals.host;
        for (const Bytes& p : packets) {
            const auto opened = opener.open(p);
            if (opened.kind != OpenKind::Opened) continue;
            Packet packet{way, way == Way::to_viewer ? sent_to_viewer++ : sent_to_host++, now,
                          Bytes(opened.plaintext.begin(), opened.plaintext.end())};
            const auto delays = script(packet);
            if (way == Way::to_host)
                if (auto d = wire::datagram::parse(packet.plain))
                    if (const auto* k = d->get_if<Datagram::KeyframeRequest>())
                        out.keyframe_requests.emplace_back(now, k->frame_id);
            for (std::uint64_t delay : delays) net.push_back({now + delay, order++, way, packet.plain});
        }
    };

    const std::uint64_t start = 1'000'000, frame_every = o.frame_every;
    std::uint64_t next_submit = start;
    std::uint64_t next_ping = start;
    std::uint64_t now = start;
    // What the viewer does at `at` waits for the end of a stall.
    auto viewer_time = [&](std::uint64_t at) {
        return o.viewer_stall && at >= o.viewer_stall->first && at < o.viewer_stall->second ? o.viewer_stall->second
                                                                                              : at;
    };
    for (;;) {
        // The next deadline of anyone.
        std::uint64_t next = end + 1;
        if (next_submit < submit_until) next = std::min(next, next_submit);
        if (o.ping_round_trip) next = std::min(next, viewer_time(next_ping));
        if (tx.next_tick) next = std::min(next, *tx.next_tick);
        if (const auto w = rx.next_wakeup(now)) next = std::min(next, viewer_time(*w));
        for (const InFlight& p : net) next = std::min(next, p.way == Way::to_viewer ? viewer_time(p.at) : p.at);
        if (next > end) break;
        EXPECT_GE(next, now);
        now = std::max(now, next);
        ++out.steps;

        const bool stalled = viewer_time(now) != now;
        if (o.ping_round_trip && now == viewer_time(next_ping)) {
            rx.note_control_round_trip(*o.ping_round_trip + (now - next_ping));
            out.estimates.emplace_back(now, rx.round_trip_us());
            next_ping += 1'000'000;
        }
        if (now == next_submit && now < submit_until) {
            next_submit += frame_every;
            // The frame decision's part: a forced keyframe when the sender asks for one.
            const bool key = tx.next_frame_id == 0 || tx.force_keyframe;
            if (tx.force_keyframe && tx.next_frame_id != 0) {
                tx.force_keyframe = false;
                tx.last_forced_keyframe = now;
                out.forced_keyframes.push_back(now);
            }
            Bytes frame(o.min_bytes + rng() % (key ? o.key_bytes : o.delta_bytes));
            for (auto& b : frame) b = static_cast<std::uint8_t>(rng());
            const auto id = tx.submit_video(host_link, frame, key, now);
            EXPECT_TRUE(id);
            if (!id) break;
            out.submitted[*id] = std::move(frame);
            out.submitted_keyframe[*id] = key;
        }
        if (tx.next_tick && *tx.next_tick <= now) {
            tx.tick(host_link, now);
            EXPECT_GT(tx.next_tick.value_or(now + 1), now) << "the sender's next tick is not after its step";
        }
        put(Way::to_viewer, host_link.take_send(), now);

        std::stable_sort(net.begin(), net.end(), [](const InFlight& a, const InFlight& b) {
            return a.at != b.at ? a.at < b.at : a.order < b.order;
        });
        std::vector<InFlight> due, later;
        for (InFlight& p : net) (p.at <= now && !(stalled && p.way == Way::to_viewer) ? due : later).push_back(std::move(p));
        net = std::move(later);
        for (const InFlight& p : due) {
            if (p.way == Way::to_viewer) {
                rx.on_datagram(p.plain, now);
                continue;
            }
            const auto d = wire::datagram::parse(p.plain);
            if (!d) continue;
            if (const auto* n = d->get_if<Datagram::Nack>()) {
                out.asks.push_back({now, n->frame_id, n->positions.to_vector()});
                tx.on_nack(host_link, n->frame_id, n->positions, now);
            }
            if (const auto* k = d->get_if<Datagram::KeyframeRequest>()) tx.on_keyframe_request(host_link, k->frame_id, now);
            if (const auto* r = d->get_if<Datagram::Report>()) {
                const double before = rate.state.rate_estimate;
                tx.on_report(rate, *r, now);
                out.rate.push_back({now, before, rate.state.rate_estimate, rate.state.last_decrease,
                                    rate.state.last_increase});
            }
        }
        put(Way::to_viewer, host_link.take_send(), now);

        if (!stalled) rx.poll(viewer_link, now);
        if (const auto w = rx.next_wakeup(now); w && !stalled) {
            EXPECT_GT(*w, now) << "the receiver's wake-up is not after its poll";
        }
        put(Way::to_host, viewer_link.take_send(), now);
        for (auto& f : rx.take_frames()) {
            out.frames.push_back(std::move(f));
            out.delivered_at.push_back(now);
        }
        out.most_frames_held = std::max<std::uint64_t>(out.most_frames_held, rx.tracked_frames());
        out.most_slots_held = std::max(out.most_slots_held, rx.shard_slots());
        if (out.steps > 10'000'000) {
            ADD_FAILURE() << "the clock does not move on";
            break;
        }
    }
    out.host = tx.counters;
    out.viewer = rx.counters();
    out.round_trip_us = rx.round_trip_us();
    out.round_trip_known = rx.round_trip_known();
    return out;
}

// Frames in order, each whole and as submitted, the first a keyframe, and delivery going on to the end.
void expect_sound_delivery(const Outcome& out) {
    ASSERT_FALSE(out.frames.empty());
    std::optional<std::uint32_t> last;
    for (const auto& f : out.frames) {
        if (last) {
            EXPECT_GT(f.id, *last);
        }
        last = f.id;
        ASSERT_TRUE(out.submitted.contains(f.id));
        EXPECT_EQ(f.data, out.submitted.at(f.id)) << f.id;
        EXPECT_EQ(f.keyframe, out.submitted_keyframe.at(f.id));
    }
    EXPECT_TRUE(out.frames.front().keyframe);
    EXPECT_EQ(out.frames.back().id, out.submitted.rbegin()->first);
}

struct Case {
    const char* name;
    Script script;
    bool every_frame;         // every submitted frame is delivered
    std::optional<bool> fec;  // some frame was (or none was) rebuilt from parity
    bool needs_retransmit;    // some frame was completed by a retransmission
    bool skips_to_keyframe;   // frames were given up and a keyframe asked for
    Options options = {};
};

std::vector<Case> cases() {
    auto rng = std::make_shared<std::mt19937>(11);
    return {
        {"clean link", [](Packet&) { return after(one_way); }, true, false, false, false},
        {"one shard in thirty lost, parity covers it",
         [](Packet& p) {
             return p.way == Way::to_viewer && p.n % 30 == 7 ? std::vector<std::uint64_t>{} : after(one_way);
         },
         true, true, false, false},
        {"bursts beyond parity, recovered by retransmission",
         [](Packet& p) {
             return p.way == Way::to_viewer && p.n % 200 >= 50 && p.n % 200 < 56 ? std::vector<std::uint64_t>{}
                                                                                  : after(one_way);
         },
         true, true, true, false},
        {"reordering and duplication",
         [](Packet& p) {
             if (p.n % 5 == 0) return std::vector<std::uint64_t>{one_way, 9'000};
             return after(p.n % 3 == 0 ? 8'000 : one_way);
         },
         true, std::nullopt, false, false},  // a late data shard may be rebuilt from parity
        {"random loss both ways with jitter",
         [rng](Packet&) {
             if ((*rng)() % 100 < 3) return std::vector<std::uint64_t>{};
             return after(10'000 + (*rng)() % 4'000);
         },
         false, true, true, false},
        {"a blackout skips to the next keyframe",
         [](Packet& p) {
             return p.way == Way::to_viewer && p.now >= 1'200'000 && p.now < 2'400'000 ? std::vector<std::uint64_t>{}
                                                                                      : after(one_way);
         },
         false, false, false, true, Options{.submit_until = 3'600'000, .end = 4'600'000}},
    };
}

TEST(TransportHarness, FramesArriveInOrderAndWhole) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const Outcome out = run(c.script, c.options);
        expect_sound_delivery(out);
        bool fec = false, retransmit = false;
        for (const auto& f : out.frames) {
            fec |= f.used_fec;
            retransmit |= f.used_retransmit;
        }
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
            EXPECT_FALSE(out.forced_keyframes.empty());
            EXPECT_LT(out.frames.size(), out.submitted.size());
        }
    }
}

// The paths that showed the receiver's and the rate control's faults, each with what must hold.
struct PathCase {
    const char* name;
    Script script;
    Options options;
    std::function<void(const Outcome&)> check;
};

// Large frames (beyond the shards that get parity) at 20 a second, about the estimate's 40 Mbit/s:
// every missing data shard is asked for, since no parity can stand in for it.
Options large_frames() {
    Options o;
    o.submit_until = 4'000'000;
    o.end = 4'500'000;
    o.frame_every = 50'000;
    o.min_bytes = 230'000;
    o.key_bytes = o.delta_bytes = 30'000;
    return o;
}

std::vector<PathCase> path_cases() {
    auto rng = std::make_shared<std::mt19937>(23);
    return {
        {"a 100 ms round trip losing 5 % each way: the control ping sets the re-ask wait",
         [rng](Packet&) { return (*rng)() % 100 < 5 ? std::vector<std::uint64_t>{} : after(50'000); },
         Options{.submit_until = 7'000'000, .end = 8'000'000, .ping_round_trip = 100'000},
         [](const Outcome& out) {
             EXPECT_GE(out.frames.size() * 100, out.submitted.size() * 98)
                 << out.frames.size() << " of " << out.submitted.size() << " frames whole";
             // Resends answered before their re-ask took over from the ping, and agree with the path.
             EXPECT_TRUE(out.round_trip_known);
             EXPECT_NEAR(static_cast<double>(out.round_trip_us), 100'000.0, 20'000.0);
         }},
        {"a 100 ms round trip losing 5 % each way, and the viewer stalled for 400 ms: the estimate finds the path again",
         [rng](Packet&) { return (*rng)() % 100 < 5 ? std::vector<std::uint64_t>{} : after(50'000); },
         Options{.submit_until = 9'000'000,
                 .end = 10'000'000,
                 .ping_round_trip = 100'000,
                 .viewer_stall = std::pair<std::uint64_t, std::uint64_t>{4'950'000, 5'350'000}},
         [](const Outcome& out) {
             int after_stall = 0;
             for (const auto& [at, estimate] : out.estimates) {
                 EXPECT_GE(estimate, 50'000u) << "at " << at;  // never far under the path
                 if (at < 5'350'000) continue;
                 // Back within a fifth of the path by the third ping after the stall, and held there.
                 if (++after_stall >= 3) {
                    EXPECT_NEAR(static_cast<double>(estimate), 100'000.0, 20'000.0) << "at " << at;
                }
             }
             EXPECT_GE(after_stall, 4);
             EXPECT_GE(out.frames.size() * 100, out.submitted.size() * 95)
                 << out.frames.size() << " of " << out.submitted.size() << " frames whole";
         }},
        {"reordering only: a quarter of the datagrams 1 ms late, none lost",
         [](Packet& p) { return after(p.n % 4 == 1 ? one_way + 1'000 : one_way); }, large_frames(),
         [](const Outcome& out) {
             EXPECT_TRUE(out.asks.empty()) << out.asks.size() << " loss lists";
             EXPECT_EQ(out.host.retransmissions_sent, 0u);
             EXPECT_EQ(out.frames.size(), out.submitted.size());
             for (const RateSample& r : out.rate) EXPECT_FALSE(r.last_decrease) << "a cut at " << r.at;
         }},
        {"a lost shard is asked for after the reorder delay, then again after each wait",
         // Frame 20 loses data shard 1 and both parity shards, and the first two resends of shard 1.
         [resends = std::make_shared<int>(0)](Packet& p) {
             const auto s = p.shard();
             if (!s || s->frame_id != 20) return after(one_way);
             if (s->parity) return std::vector<std::uint64_t>{};
             if (s->shard_index == 1 && (!s->retransmitted || ++*resends <= 2)) return std::vector<std::uint64_t>{};
             return after(one_way);
         },
         {},
         [](const Outcome& out) {
             const auto asks = out.asks_for(20);
             ASSERT_EQ(asks.size(), 3u);
             const std::uint64_t wait = 42'500;  // no round trip measured yet
             EXPECT_EQ(asks[1].at - asks[0].at, wait);
             EXPECT_EQ(asks[2].at - asks[1].at, wait);
             for (const Ask& a : asks) EXPECT_EQ(a.positions, (std::vector<std::uint16_t>{1}));
             EXPECT_EQ(out.asks.size(), 3u);
             EXPECT_EQ(out.host.retransmissions_sent, 3u);
             EXPECT_EQ(out.frames.size(), out.submitted.size());
             ASSERT_TRUE(out.delivered(20));
             EXPECT_TRUE(out.delivered(20)->used_retransmit);
         }},
        {"an unanswerable shard is given up and a keyframe asked for",
         [](Packet& p) {
             const auto s = p.shard();
             if (s && s->frame_id == 20 && (s->parity || s->shard_index == 1)) return std::vector<std::uint64_t>{};
             return after(one_way);
         },
         {},
         [](const Outcome& out) {
             const auto asks = out.asks_for(20);
             ASSERT_EQ(asks.size(), 3u);
             ASSERT_FALSE(out.keyframe_requests.empty());
             const auto [asked_at, wanted] = out.keyframe_requests.front();
             EXPECT_EQ(wanted, 20u);
             // Three asks a wait apart, then once due again and 120 ms after the first: well before
             // the host would let the frame go.
             EXPECT_EQ(asked_at - (asks[0].at - one_way), 3 * 42'500u);
             EXPECT_EQ(out.viewer.frames_lost, 1u);
             ASSERT_EQ(out.forced_keyframes.size(), 1u);
             EXPECT_GT(out.forced_keyframes[0], asked_at);
             EXPECT_EQ(out.delivered(20), nullptr);
             // Delivery goes on from the forced keyframe.
             const auto key = std::find_if(out.frames.begin(), out.frames.end(),
                                           [](const auto& f) { return f.id > 20 && f.keyframe; });
             ASSERT_NE(key, out.frames.end());
             EXPECT_LT(key->id, 20u + 30u);
         }},
        {"a refused newest frame leads to a keyframe request, not a pile-up",
         // A faulty host: every shard of frame 30 announces a length one byte beyond its k shards.
         [](Packet& p) {
             if (const auto s = p.shard(); s && s->frame_id == 30)
                 be::store<std::uint32_t>(p.plain.data() + 12, std::uint32_t{s->data_shard_count} * 1146 + 1);
             return after(one_way);
         },
         {},
         [](const Outcome& out) {
             EXPECT_EQ(out.viewer.frames_lost, 1u);
             ASSERT_FALSE(out.keyframe_requests.empty());
             EXPECT_EQ(out.keyframe_requests.front().second, 30u);
             ASSERT_EQ(out.forced_keyframes.size(), 1u);
             EXPECT_LT(out.forced_keyframes[0] - out.keyframe_requests.front().first, 2 * 16'000u);
             EXPECT_LE(out.most_frames_held, 4u);
             EXPECT_EQ(out.delivered(30), nullptr);
         }},
        {"a cut for losses holds for 1 s with delay control on",
         // A third of the video lost for 300 ms on a path whose delay stays low.
         [](Packet& p) {
             if (p.way == Way::to_viewer && p.now >= 2'000'000 && p.now < 2'300'000 && p.n % 3 == 0)
                 return std::vector<std::uint64_t>{};
             return after(one_way);
         },
         Options{.submit_until = 4'000'000, .end = 4'500'000},
         [](const Outcome& out) {
             std::vector<std::uint64_t> cuts;
             for (const RateSample& r : out.rate) {
                 if (r.last_decrease && (cuts.empty() || cuts.back() != *r.last_decrease)) cuts.push_back(*r.last_decrease);
                 if (r.last_decrease && r.last_increase && *r.last_increase >= *r.last_decrease) {
                     EXPECT_GE(*r.last_increase - *r.last_decrease, 1'000'000u) << "a rise at " << *r.last_increase;
                 }
                 if (r.last_decrease && r.at >= *r.last_decrease && r.at - *r.last_decrease < 1'000'000) {
                     EXPECT_LE(r.after, r.before) << "at " << r.at;
                 }
             }
             ASSERT_FALSE(cuts.empty());
             // Once the second has passed, the low delay takes the estimate up again.
             double at_cut = 0;
             for (const RateSample& r : out.rate)
                 if (r.at == cuts.back()) at_cut = r.after;
             EXPECT_GT(out.rate.back().after, at_cut);
         }},
    };
}

TEST(TransportHarness, ScriptedPaths) {
    for (const PathCase& c : path_cases()) {
        SCOPED_TRACE(c.name);
        const Outcome out = run(c.script, c.options);
        expect_sound_delivery(out);
        c.check(out);
    }
}

}  // namespace
}  // namespace orbenvaile::transport
