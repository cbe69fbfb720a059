#include "orbenvaile/transport/frame_receiver.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "orbenvaile/transport/reed_solomon.hpp"
#include "orbenvaile/transport/shard_sender.hpp"
#include "test_link.hpp"

namespace orbenvaile::transport::receiver {
namespace {

using testing::only;
using wire::Datagram;

// The plain shard datagrams of one frame, positions 0..k+m-1, as the host sends them.
struct Built {
    Bytes frame;
    std::size_t k = 0, m = 0;
    std::vector<Bytes> shards;
    Bytes resent(std::size_t p) const {
        Bytes b = shards[p];
        b[1] |= 0x04;
        return b;
    }
};

Built build(std::uint32_t id, std::size_t length, bool keyframe, const TransportSettings& t = {},
            std::uint32_t capture_ms = 0) {
    Built b;
    b.frame.resize(length);
    for (std::size_t i = 0; i < length; ++i) b.frame[i] = static_cast<std::uint8_t>(id * 31 + i * 13);
    const std::size_t s = shard_size(t);
    b.k = reed_solomon::data_shard_count(length, s);
    b.m = reed_solomon::parity_count(b.k, t);
    std::vector<ByteView> data;
    for (std::size_t i = 0; i < b.k; ++i) {
        const std::size_t from = std::min(i * s, length), to = std::min((i + 1) * s, length);
        data.push_back(ByteView(b.frame).subspan(from, to - from));
    }
    const auto parity = reed_solomon::encode(data, b.m, s);
    for (std::size_t p = 0; p < b.k + b.m; ++p) {
        const bool is_parity = p >= b.k;
        const ByteView bytes = is_parity ? ByteView(parity[p - b.k]) : data[p];
        b.shards.push_back(sender::encode_video_shard(
            keyframe, is_parity, static_cast<std::uint8_t>(b.m), id,
            static_cast<std::uint16_t>(is_parity ? p - b.k : p), static_cast<std::uint16_t>(b.k),
            static_cast<std::uint32_t>(length), capture_ms, bytes));
    }
    return b;
}

Bytes heartbeat(std::uint32_t id) { return wire::datagram::encode(Datagram(Datagram::Heartbeat{id})); }

struct ReceiverFixture : ::testing::Test {
    testing::SealPair seals;
    DatagramLink link = testing::open_link(seals.viewer);
    FrameReceiver rx;
    std::vector<Bytes> plain;

    void give(const Bytes& d, std::uint64_t now) { rx.on_datagram(d, now); }
    void give_all(const Built& b, std::uint64_t now) {
        for (const auto& s : b.shards) give(s, now);
    }
    // Polls and returns what the host would open.
    const std::vector<Bytes>& poll(std::uint64_t now) {
        rx.poll(link, now);
        plain = testing::open_all(seals.host, link.take_send());
        return plain;
    }
    std::vector<std::uint32_t> delivered_ids() {
        std::vector<std::uint32_t> ids;
        for (const auto& f : rx.take_frames()) ids.push_back(f.id);
        return ids;
    }
};

TEST_F(ReceiverFixture, DeliversInOrderAndJumpsToACompleteKeyframe) {
    const Built f5 = build(5, 3000, true), f6 = build(6, 3000, false), f7 = build(7, 3000, false);
    give_all(f5, 1000);
    give_all(f7, 2000);
    poll(2000);
    EXPECT_EQ(delivered_ids(), (std::vector<std::uint32_t>{5}));  // 7 waits for 6
    give_all(f6, 3000);
    poll(3000);
    const auto frames = rx.take_frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].id, 6u);
    EXPECT_EQ(frames[0].data, f6.frame);
    EXPECT_EQ(frames[1].data, f7.frame);

    // 8 is missing; a complete keyframe 10 lets the picture go on and forgets 8 and 9.
    give(build(9, 3000, false).shards[0], 4000);
    give_all(build(10, 3000, true), 4000);
    poll(4000);
    EXPECT_EQ(delivered_ids(), (std::vector<std::uint32_t>{10}));
    EXPECT_EQ(rx.tracked_frames(), 0u);
    // Late shards of older frames are dropped.
    give_all(f6, 5000);
    EXPECT_EQ(rx.tracked_frames(), 0u);
}

TEST_F(ReceiverFixture, FirstFrameMustBeAKeyframe) {
    give_all(build(0, 500, false), 1000);
    poll(1000);
    EXPECT_TRUE(rx.take_frames().empty());
    give_all(build(1, 500, true), 2000);
    poll(2000);
    EXPECT_EQ(delivered_ids(), (std::vector<std::uint32_t>{1}));
}

TEST_F(ReceiverFixture, HeartbeatMakesWhollyLostFramesKnownAndAskedAfter3Ms) {
    give_all(build(10, 500, true), 0);
    poll(0);
    give(heartbeat(12), 10'000);
    EXPECT_EQ(rx.next_wakeup(10'000), 13'000u);
    EXPECT_TRUE(only<Datagram::Nack>(poll(12'999)).empty());
    const auto asks = only<Datagram::Nack>(poll(13'000));
    ASSERT_EQ(asks.size(), 2u);
    EXPECT_EQ(asks[0].frame_id, 11u);
    EXPECT_EQ(asks[1].frame_id, 12u);
    EXPECT_TRUE(asks[0].positions.empty());

    // Asked again after 1, 2, 3 waits (42.5 ms before any round trip is measured), then given up
    // once 120 ms old, and a keyframe is asked for every max(30 ms, wait).
    std::vector<std::uint64_t> ask_times, key_times;
    for (std::uint64_t t = 13'001; t < 400'000; t += 500) {
        for (const Bytes& p : poll(t)) {
            const auto d = wire::datagram::parse(p);
            if (const auto* n = d->get_if<Datagram::Nack>(); n && n->frame_id == 11) ask_times.push_back(t);
            if (const auto* k = d->get_if<Datagram::KeyframeRequest>()) {
                EXPECT_EQ(k->frame_id, 12u);
                key_times.push_back(t);
            }
        }
    }
    EXPECT_EQ(ask_times, (std::vector<std::uint64_t>{55'501, 140'501}));  // 1 and 2 waits later
    ASSERT_FALSE(key_times.empty());
    EXPECT_EQ(key_times[0], 268'001u);  // due again after 3 waits: given up
    EXPECT_EQ(key_times[1] - key_times[0], 42'500u);
    EXPECT_EQ(rx.counters().frames_lost, 2u);
    EXPECT_EQ(rx.keyframe_wanted(), 12u);
}

TEST_F(ReceiverFixture, LossListsRoundTripAndRebuild) {
    EXPECT_EQ(rx.nack_wait_us(), 42'500u);  // 30 ms assumed until measured
    give_all(build(0, 100, true), 0);
    poll(0);
    rx.take_frames();

    const Built f = build(1, 4 * 1146, false);  // k = 4, m = 2
    ASSERT_EQ(f.k, 4u);
    give(f.shards[0], 1000);
    give(f.shards[3], 1000);
    give(f.shards[5], 1000);  // the last position: everything has been sent
    const auto nacks = only<Datagram::Nack>(poll(4000));
    ASSERT_EQ(nacks.size(), 1u);
    EXPECT_EQ(nacks[0].positions.to_vector(), (std::vector<std::uint16_t>{1}));  // one more shard suffices

    give(f.resent(1), 44'000);
    EXPECT_TRUE(rx.round_trip_known());
    EXPECT_EQ(rx.round_trip_us(), 40'000u);
    EXPECT_EQ(rx.nack_wait_us(), 55'000u);
    poll(44'000);
    const auto frames = rx.take_frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, f.frame);
    EXPECT_TRUE(frames[0].used_fec);
    EXPECT_TRUE(frames[0].used_retransmit);
    EXPECT_EQ(rx.counters().frames_rebuilt_by_parity, 1u);

    // A second sample smooths: (20 000 + 4 x 40 000) / 5.
    const Built g = build(2, 3 * 1146, false);
    give(g.shards[0], 50'000);
    give(g.shards[4], 50'000);
    ASSERT_EQ(only<Datagram::Nack>(poll(53'000)).size(), 1u);
    give(g.resent(1), 73'000);
    EXPECT_EQ(rx.round_trip_us(), 36'000u);
}

// On a 100 ms path the assumed 30 ms re-asks a lost shard before its resend can be back, and a
// position asked twice gives no sample: the estimate would never move. The control ping stands in
// until a resend is measured, and from then on is smoothed in with the resends.
TEST_F(ReceiverFixture, TheControlRoundTripStandsInUntilAResendIsMeasured) {
    TransportSettings no_parity;
    no_parity.fec_percent = 0;
    give_all(build(0, 100, true), 0);
    poll(0);
    rx.note_control_round_trip(120'000);
    rx.note_control_round_trip(100'000);  // each ping refreshes it
    EXPECT_FALSE(rx.round_trip_known());
    EXPECT_EQ(rx.round_trip_us(), 100'000u);
    EXPECT_EQ(rx.nack_wait_us(), 130'000u);

    const Built f = build(1, 2 * 1146, false, no_parity);
    give(f.shards[1], 10'000);
    ASSERT_EQ(only<Datagram::Nack>(poll(13'000)).size(), 1u);
    EXPECT_TRUE(only<Datagram::Nack>(poll(112'999)).empty());  // not re-asked before the answer
    give(f.resent(0), 113'000);
    EXPECT_TRUE(rx.round_trip_known());
    EXPECT_EQ(rx.round_trip_us(), 100'000u);
    poll(113'000);
    EXPECT_EQ(delivered_ids(), (std::vector<std::uint32_t>{0, 1}));

    rx.note_control_round_trip(60'000);  // one ping out of line with the two before is not taken
    EXPECT_EQ(rx.round_trip_us(), 100'000u);
    rx.note_control_round_trip(60'000);  // from now on the pings are smoothed in, not taken outright
    EXPECT_EQ(rx.round_trip_us(), 90'000u);
}

// After a stall or a change of path the estimate must find the path again: a resend that comes back
// far sooner than any ping answers an earlier ask and is not taken, and the pings go on feeding it.
TEST(FrameReceiverRoundTrip, AStallOrAChangedPathCannotHoldTheEstimate) {
    struct Row {
        const char* name;
        std::uint64_t ping_before;             // the pings' round trip while the resends are measured
        std::vector<std::uint64_t> resends;    // resend samples, each asked once
        std::uint64_t ping_after;              // the pings' round trip from then on
        std::uint64_t lowest_allowed;          // the estimate never falls below this
        int pings_to_recover;                  // within 20 % of `ping_after` after this many pings
    };
    const std::vector<Row> rows = {
        {"a 9 ms resend after a stall on a 100 ms path", 100'000, {9'000}, 100'000, 80'000, 0},
        {"a resend held up 400 ms by a stall", 100'000, {400'000}, 100'000, 100'000, 4},
        {"a 10 ms path that becomes 100 ms", 10'000, {10'000, 10'000, 10'000}, 100'000, 10'000, 6},
        {"a resend under half the ping, then sound ones", 100'000, {30'000, 100'000, 104'000}, 100'000, 90'000, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::SealPair seals;
        DatagramLink link = testing::open_link(seals.viewer);
        FrameReceiver rx;
        std::uint64_t now = 0;
        auto give = [&](const Bytes& plain) { rx.on_datagram(ByteView(plain), now); };
        give(build(0, 100, true).shards[0]);
        rx.poll(link, now);
        rx.take_frames();
        std::uint64_t lowest = UINT64_MAX;
        rx.note_control_round_trip(row.ping_before);
        TransportSettings no_parity;
        no_parity.fec_percent = 0;
        std::uint32_t id = 1;
        for (const std::uint64_t sample : row.resends) {
            const Built f = build(id++, 2 * 1146, false, no_parity);
            now += 1'000'000;
            give(f.shards[1]);  // shard 0 missing, and no parity: asked for after the reorder delay
            now += 3'000;
            rx.poll(link, now);
            ASSERT_EQ(only<Datagram::Nack>(testing::open_all(seals.host, link.take_send())).size(), 1u);
            now += sample;
            give(f.resent(0));
            rx.poll(link, now);
            ASSERT_EQ(rx.take_frames().size(), 1u);
            lowest = std::min(lowest, rx.round_trip_us());
        }
        int pings = 0;
        auto near = [&] {
            const double e = static_cast<double>(rx.round_trip_us()), want = static_cast<double>(row.ping_after);
            return e >= 0.8 * want && e <= 1.2 * want;
        };
        while (!near() && pings < 20) {
            rx.note_control_round_trip(row.ping_after);
            lowest = std::min(lowest, rx.round_trip_us());
            ++pings;
        }
        EXPECT_TRUE(near()) << "estimate " << rx.round_trip_us();
        EXPECT_LE(pings, row.pings_to_recover) << "estimate " << rx.round_trip_us();
        EXPECT_GE(lowest, row.lowest_allowed);
    }
}

// A shard overtaken by a later one is asked for only once the reorder delay has run since it was
// noted missing, each position on its own clock; one that turns up within the delay never is.
TEST_F(ReceiverFixture, MissingShardsWaitForTheReorderDelay) {
    give_all(build(0, 100, true), 0);
    poll(0);
    TransportSettings t;
    t.fec_percent = 0;
    const Built f = build(1, 6 * 1146, false, t);  // k = 6 and no parity: asked as soon as missing
    give(f.shards[0], 10'000);
    give(f.shards[2], 10'000);  // 1 overtaken
    give(f.shards[4], 11'000);  // 3 overtaken
    give(f.shards[5], 11'000);
    EXPECT_TRUE(only<Datagram::Nack>(poll(11'000)).empty());
    EXPECT_EQ(rx.next_wakeup(11'000), 13'000u);
    give(f.shards[1], 12'999);  // late, within the delay
    EXPECT_TRUE(only<Datagram::Nack>(poll(12'999)).empty());
    EXPECT_EQ(rx.next_wakeup(12'999), 14'000u);
    EXPECT_TRUE(only<Datagram::Nack>(poll(13'999)).empty());
    const auto nacks = only<Datagram::Nack>(poll(14'000));
    ASSERT_EQ(nacks.size(), 1u);
    EXPECT_EQ(nacks[0].positions.to_vector(), (std::vector<std::uint16_t>{3}));
    EXPECT_EQ(rx.counters().positions_asked, 1u);
    give(f.resent(3), 30'000);
    poll(30'000);
    EXPECT_EQ(delivered_ids(), (std::vector<std::uint32_t>{0, 1}));
}

// A missing shard is asked for again one loss-list wait after each ask, as long as it is
// missing: on a 100 ms path a longer pause holds every frame behind it for another round trip.
// The clock jumps from one wake-up to the next, so a missing wake-up would show as a missing ask.
TEST_F(ReceiverFixture, AMissingShardIsAskedAgainEveryWait) {
    TransportSettings t;
    t.max_asks = 10;  // no giving up here
    rx = FrameReceiver(t);
    give_all(build(0, 100, true), 0);
    poll(0);
    TransportSettings no_parity;
    no_parity.fec_percent = 0;
    const Built f = build(1, 3 * 1146, false, no_parity);
    give(f.shards[0], 1000);
    give(f.shards[2], 1000);  // 1 is lost for good
    std::vector<std::uint64_t> asks;
    for (std::uint64_t now = 1000; now < 400'000;) {
        for (const auto& n : only<Datagram::Nack>(poll(now))) {
            EXPECT_EQ(n.positions.to_vector(), (std::vector<std::uint16_t>{1}));
            asks.push_back(now);
        }
        const auto next = rx.next_wakeup(now);
        ASSERT_TRUE(next);
        ASSERT_GT(*next, now);
        now = *next;
    }
    const std::uint64_t w = 42'500;
    std::vector<std::uint64_t> expected;
    for (std::uint64_t at = 4000; at < 400'000; at += w) expected.push_back(at);
    EXPECT_EQ(asks, expected);
}

// A shard that no ask brings is given up once it has been asked for `max_asks` times and the
// give-up time has run since its first ask; the frame counts as lost and a keyframe is asked for.
TEST(ReceiverGiveUp, AnUnanswerableShardIsGivenUp) {
    struct Case {
        const char* name;
        std::optional<std::uint64_t> round_trip;  // measured before the loss, or the 30 ms assumed
        std::vector<std::uint64_t> asks;          // after the first, which is 3 ms after the loss
        std::uint64_t given_up;
    } cases[] = {
        {"wait 42.5 ms before any measurement", std::nullopt, {0, 42'500, 85'000}, 127'500},
        // Asked every wait until the give-up time has run since the first ask.
        {"wait 15 ms on a short path", 5'000, {0, 15'000, 30'000, 45'000, 60'000, 75'000, 90'000, 105'000}, 120'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::SealPair seals;
        DatagramLink link = testing::open_link(seals.viewer);
        FrameReceiver rx;
        auto poll = [&](std::uint64_t now) {
            rx.poll(link, now);
            return testing::open_all(seals.host, link.take_send());
        };
        TransportSettings no_parity;
        no_parity.fec_percent = 0;
        for (const auto& s : build(0, 100, true).shards) rx.on_datagram(s, 0);
        poll(0);
        std::uint64_t now = 10'000;
        if (c.round_trip) {
            const Built f = build(1, 2 * 1146, false, no_parity);
            rx.on_datagram(f.shards[1], now);
            poll(now + 3'000);
            rx.on_datagram(f.resent(0), now + 3'000 + *c.round_trip);
            now += 100'000;
        }
        const std::uint32_t id = c.round_trip ? 2 : 1;
        const Built f = build(id, 3 * 1146, false, no_parity);
        rx.on_datagram(f.shards[0], now);
        rx.on_datagram(f.shards[2], now);  // 1 is lost, and so is every resend of it
        const std::uint64_t first = now + 3'000;
        std::vector<std::uint64_t> asks;
        std::optional<std::uint64_t> keyframe_request;
        while (!keyframe_request && now < 2'000'000) {
            for (const Bytes& p : poll(now)) {
                const auto d = wire::datagram::parse(p);
                if (const auto* n = d->get_if<Datagram::Nack>()) {
                    EXPECT_EQ(n->frame_id, id);
                    asks.push_back(now - first);
                }
                if (const auto* k = d->get_if<Datagram::KeyframeRequest>()) {
                    EXPECT_EQ(k->frame_id, id);
                    keyframe_request = now - first;
                }
            }
            now = rx.next_wakeup(now).value_or(now + 1'000);
        }
        EXPECT_EQ(asks, c.asks);
        EXPECT_EQ(keyframe_request, c.given_up);
        EXPECT_EQ(rx.counters().frames_lost, 1u);
        EXPECT_EQ(rx.tracked_frames(), 0u);
    }
}

TEST_F(ReceiverFixture, ParityFrameWaitsForItsTailBeforeAsking) {
    give_all(build(0, 100, true), 0);
    poll(0);
    const Built f = build(1, 5 * 1146, false);  // k = 5, m = 2
    give(f.shards[0], 1000);
    give(f.shards[2], 1000);  // 1 missing, but parity may still come
    EXPECT_TRUE(only<Datagram::Nack>(poll(100'000)).empty());
    give(build(2, 100, false).shards[0], 101'000);  // a newer frame: all of 1 has been sent
    auto nacks = only<Datagram::Nack>(poll(101'000));
    ASSERT_EQ(nacks.size(), 1u);
    EXPECT_EQ(nacks[0].positions.to_vector(), (std::vector<std::uint16_t>{1}));
    // The tail's positions are missing only from now on: they may still be on their way.
    nacks = only<Datagram::Nack>(poll(104'000));
    ASSERT_EQ(nacks.size(), 1u);
    EXPECT_EQ(nacks[0].positions.to_vector(), (std::vector<std::uint16_t>{3, 4}));
}

TEST_F(ReceiverFixture, HeartbeatVouchesForTheLastFrame) {
    give_all(build(0, 100, true), 0);
    poll(0);
    const Built f = build(1, 5 * 1146, false);
    for (std::size_t p = 0; p < 5; ++p)
        if (p != 2) give(f.shards[p], 1000);  // data shard 2 and both parity shards lost
    EXPECT_TRUE(only<Datagram::Nack>(poll(30'000)).empty());
    give(heartbeat(1), 30'000);
    const auto nacks = only<Datagram::Nack>(poll(33'000));
    ASSERT_EQ(nacks.size(), 1u);
    EXPECT_EQ(nacks[0].positions.to_vector(), (std::vector<std::uint16_t>{2}));
}

// The wake-up follows what a poll would do: positions asked within the wait stand for the shards
// still needed, so the unasked rest wakes no one until that wait runs out.
TEST_F(ReceiverFixture, WakeupWaitsForAskedPositions) {
    give_all(build(0, 100, true), 0);
    poll(0);
    const Built f = build(1, 10 * 1146, false);  // k = 10, m = 2
    for (std::size_t p = 0; p < 12; ++p)
        if (p != 3 && p != 5 && p != 7 && p != 11) give(f.shards[p], 1000);
    give(build(2, 100, false).shards[0], 1000);  // a newer frame: all of 1 has been sent
    EXPECT_EQ(rx.next_wakeup(1000), 4000u);
    const auto nacks = only<Datagram::Nack>(poll(4000));
    ASSERT_EQ(nacks.size(), 1u);
    EXPECT_EQ(nacks[0].positions.to_vector(), (std::vector<std::uint16_t>{3, 5}));  // two more suffice
    EXPECT_EQ(rx.next_wakeup(5000), 4000u + rx.nack_wait_us());
    EXPECT_TRUE(only<Datagram::Nack>(poll(5000)).empty());

    // Frames known only by their ids wake it after the first delay.
    give(heartbeat(4), 10'000);  // 3 and 4 noted
    EXPECT_EQ(rx.next_wakeup(10'000), 13'000u);
}

// However late the owner comes back, the wake-up it is given is not in the past: an overdue ask,
// keyframe request or report repeat wakes it now.
TEST(ReceiverWakeup, IsNeverBeforeNow) {
    struct Row {
        const char* name;
        std::function<void(FrameReceiver&, DatagramLink&)> set_up;
        std::uint64_t late;  // when the owner asks, after everything fell due
    };
    auto give_all = [](FrameReceiver& rx, const Built& b, std::uint64_t now) {
        for (const auto& s : b.shards) rx.on_datagram(s, now);
    };
    const std::vector<Row> rows = {
        {"frames noted by a heartbeat, never polled",
         [&](FrameReceiver& rx, DatagramLink& link) {
             give_all(rx, build(10, 500, true), 0);
             rx.poll(link, 0);
             rx.on_datagram(heartbeat(12), 10'000);
         },
         500'000},
        {"a keyframe wanted, asked for long ago",
         [](FrameReceiver& rx, DatagramLink& link) {
             rx.forget_through(3);
             rx.poll(link, 1000);
         },
         900'000},
        {"a report repeat overdue",
         [&](FrameReceiver& rx, DatagramLink& link) {
             give_all(rx, build(0, 100, true), 0);
             rx.poll(link, 0);
         },
         2'000'000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        testing::SealPair seals;
        DatagramLink link = testing::open_link(seals.viewer);
        FrameReceiver rx;
        row.set_up(rx, link);
        const auto next = rx.next_wakeup(row.late);
        ASSERT_TRUE(next.has_value());
        EXPECT_EQ(*next, row.late);
    }
}

TEST_F(ReceiverFixture, LongLossListsAreSplit) {
    give_all(build(0, 100, true), 0);
    poll(0);
    TransportSettings t;
    t.fec_percent = 0;
    const Built f = build(1, 1200 * 1146, false, t);
    give(f.shards.back(), 1000);  // only the last: 1199 positions missing
    const auto nacks = only<Datagram::Nack>(poll(4000));
    ASSERT_EQ(nacks.size(), 3u);
    EXPECT_EQ(nacks[0].positions.size(), 579u);
    EXPECT_EQ(nacks[1].positions.size(), 579u);
    EXPECT_EQ(nacks[2].positions.size(), 41u);
    EXPECT_EQ(rx.counters().positions_asked, 1199u);
}

TEST_F(ReceiverFixture, ReportTimingAndRepeats) {
    give_all(build(0, 100, true, {}, 7), 1'000'000);
    auto reports = only<Datagram::Report>(poll(1'000'000));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].frame_id, 0u);
    EXPECT_EQ(reports[0].frame_time_ms, 7u);
    EXPECT_EQ(reports[0].viewer_time_ms, 1000u);
    EXPECT_EQ(reports[0].hold_ms, 0);

    // Due 12 ms later: sent 50 ms after the previous one, holding 38 ms.
    EXPECT_EQ(rx.next_wakeup(1'000'000), 1'100'000u);  // the first repeat
    give_all(build(1, 100, false), 1'012'000);
    EXPECT_TRUE(only<Datagram::Report>(poll(1'012'000)).empty());
    EXPECT_EQ(rx.next_wakeup(1'012'000), 1'050'000u);
    EXPECT_TRUE(only<Datagram::Report>(poll(1'049'999)).empty());
    reports = only<Datagram::Report>(poll(1'050'000));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].frame_id, 1u);
    EXPECT_EQ(reports[0].hold_ms, 38);

    // Without a newer frame the same report goes again after 100, 200, 400 and 800 ms, then stops.
    std::vector<std::uint64_t> repeats;
    for (std::uint64_t t = 1'051'000; t < 4'000'000; t += 1000)
        for (const auto& r : only<Datagram::Report>(poll(t))) {
            EXPECT_EQ(r, reports[0]);
            repeats.push_back(t - 1'050'000);
        }
    EXPECT_EQ(repeats, (std::vector<std::uint64_t>{100'000, 300'000, 700'000, 1'500'000}));
}

TEST_F(ReceiverFixture, BurstMeasurementIsReportedOnce) {
    give_all(build(0, 100, true), 0);
    poll(0);
    struct Case { std::uint32_t id; std::size_t k; bool burst; } cases[] = {{1, 30, false}, {2, 40, true}};
    std::uint64_t now = 100'000;
    for (const auto& c : cases) {
        const Built f = build(c.id, c.k * 1146, false);
        ASSERT_EQ(f.k, c.k);
        give(f.shards[0], now);
        for (std::size_t p = 1; p < f.k; ++p) give(f.shards[p], now + 10'000);
        const auto reports = only<Datagram::Report>(poll(now + 10'000));
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_EQ(reports[0].burst_bytes, c.burst ? c.k * 1146 : 0u) << c.k;
        EXPECT_EQ(reports[0].burst_ms, c.burst ? 10 : 0) << c.k;
        now += 100'000;
    }
    // A small frame next: its report must not carry the stale burst again.
    give_all(build(3, 100, false), now);
    const auto reports = only<Datagram::Report>(poll(now));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].burst_bytes, 0u);
    EXPECT_EQ(reports[0].burst_ms, 0);
}

// Shards that lie about their sizes, counts or positions never set up a frame or fill a slot.
TEST_F(ReceiverFixture, HostileShards) {
    const std::size_t s = 1146;
    auto shard = [](std::uint32_t id, std::uint16_t k, std::uint8_t m, std::uint32_t length, std::uint16_t index,
                    bool parity, std::size_t bytes) {
        return sender::encode_video_shard(true, parity, m, id, index, k, length, 0, Bytes(bytes, 0xAB));
    };
    struct Case { const char* name; Bytes datagram; } cases[] = {
        {"longer than a shard", shard(1, 2, 2, 2000, 0, false, s + 1)},
        {"short middle data shard", shard(1, 3, 2, 3000, 0, false, 1000)},
        {"wrong last data shard", shard(1, 3, 2, 3000, 2, false, 1146)},
        {"short parity shard", shard(1, 3, 2, 3000, 0, true, 708)},
        {"length above k shards", shard(1, 1, 2, 1147, 0, false, 1146)},
        {"length below k shards", shard(1, 3, 2, 100, 0, false, 1146)},
        {"no data shards", shard(1, 0, 2, 0, 0, false, 0)},
        {"too many shards", shard(1, 16'383, 2, 16'383 * 1146, 0, false, 1146)},
        {"data index past k", shard(1, 2, 2, 2000, 2, false, 854)},
        {"parity index past m", shard(1, 2, 2, 2000, 2, true, 1146)},
    };
    for (const auto& c : cases) {
        FrameReceiver r;
        r.on_datagram(c.datagram, 1000);
        const ReceivedFrame* f = r.frame_for_testing(1);
        EXPECT_TRUE(f == nullptr || f->data_received + f->parity_received == 0) << c.name;
        EXPECT_EQ(r.counters().shards_received, 1u) << c.name;
    }
    // The well-formed neighbours of these cases are accepted.
    FrameReceiver r;
    r.on_datagram(shard(1, 3, 2, 3000, 2, false, 708), 1000);
    r.on_datagram(shard(1, 3, 2, 3000, 1, true, 1146), 1000);
    ASSERT_NE(r.frame_for_testing(1), nullptr);
    EXPECT_EQ(r.frame_for_testing(1)->data_received + r.frame_for_testing(1)->parity_received, 2u);
}

// A newest frame whose first shard cannot set it up is lost all the same: it must not vanish and
// leave the frames after it waiting for it.
TEST(ReceiverRefusal, ARefusedNewestFrameCountsAsLostAndAsksForAKeyframe) {
    auto shard = [](std::uint16_t k, std::uint8_t m, std::uint32_t length, std::size_t bytes) {
        return sender::encode_video_shard(false, false, m, 1, 0, k, length, 0, Bytes(bytes, 7));
    };
    struct Case { const char* name; Bytes first_shard; } cases[] = {
        {"more shards than a receiver holds", shard(16'383, 2, 16'383u * 1146, 1146)},
        {"no data shards", shard(0, 2, 0, 0)},
        {"a length that does not cut into k shards", shard(3, 2, 100, 100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::SealPair seals;
        DatagramLink link = testing::open_link(seals.viewer);
        FrameReceiver rx;
        for (const auto& s : build(0, 100, true).shards) rx.on_datagram(s, 0);
        rx.poll(link, 0);
        ASSERT_EQ(rx.take_frames().size(), 1u);
        link.take_send();
        rx.on_datagram(c.first_shard, 1000);
        for (const auto& s : build(2, 100, false).shards) rx.on_datagram(s, 2000);
        rx.poll(link, 2000);
        EXPECT_EQ(rx.counters().frames_lost, 1u);
        const auto requests = only<Datagram::KeyframeRequest>(testing::open_all(seals.host, link.take_send()));
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].frame_id, 1u);
        rx.take_frames();
        // The keyframe that answers it is delivered, and nothing older is left behind.
        for (const auto& s : build(3, 100, true).shards) rx.on_datagram(s, 3000);
        rx.poll(link, 3000);
        const auto frames = rx.take_frames();
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].id, 3u);
        EXPECT_EQ(rx.tracked_frames(), 0u);
        EXPECT_FALSE(rx.keyframe_wanted());
    }
}

// A hostile host completes large frames behind a frame it never finishes. Frames assembled behind
// the gap still hold their shard slots, so together they never pass the limit.
TEST_F(ReceiverFixture, FramesAssembledBehindAGapCountAgainstTheHeldShards) {
    give_all(build(0, 100, true), 0);
    poll(0);
    rx.take_frames();
    TransportSettings no_parity;
    no_parity.fec_percent = 0;
    give(build(1, 10 * 1146, false, no_parity).shards[0], 1000);  // the gap: never completed
    const std::size_t k = 4000;
    for (std::uint32_t id = 2; id < 12; ++id) {
        give_all(build(id, k * 1146, false, no_parity), id * 1000);
        std::uint64_t slots = 0, bytes = 0;
        for (std::uint32_t held = 0; held <= id; ++held)
            if (const ReceivedFrame* f = rx.frame_for_testing(held); f && f->initialised) {
                slots += f->k + f->m;
                bytes += f->assembled ? f->assembled->size() : 0;
                for (const auto& d : f->data) bytes += d ? d->size() : 0;
            }
        EXPECT_LE(slots, 16'384u) << id;
        EXPECT_EQ(rx.shard_slots(), slots) << id;
        EXPECT_LE(bytes, 16'384u * 1146) << id;
    }
    poll(20'000);
    EXPECT_TRUE(rx.take_frames().empty());  // none of them is a keyframe
    EXPECT_GE(rx.counters().frames_lost, 1u);
    EXPECT_TRUE(rx.keyframe_wanted());
}

TEST_F(ReceiverFixture, MemoryStaysBounded) {
    // A frame id far ahead forgets instead of noting four billion placeholders.
    give_all(build(0, 100, true), 0);
    poll(0);
    give(build(4'000'000'000u, 100, false).shards[0], 1000);
    EXPECT_LE(rx.tracked_frames(), 1u);
    EXPECT_EQ(rx.keyframe_wanted(), 3'999'999'999u);

    // Shard slots stay below 16 385: a new large frame forgets the older ones.
    FrameReceiver r;
    const std::uint16_t k = 10'000;
    auto big = [&](std::uint32_t id) {
        return sender::encode_video_shard(false, false, 0, id, 0, k, k * 1146u, 0, Bytes(1146, 1));
    };
    r.on_datagram(big(1), 1000);
    EXPECT_EQ(r.shard_slots(), k);
    r.on_datagram(big(2), 2000);
    EXPECT_EQ(r.shard_slots(), k);
    EXPECT_EQ(r.frame_for_testing(1), nullptr);
    EXPECT_NE(r.frame_for_testing(2), nullptr);

    // More than twice the window of frames: the oldest go first.
    FrameReceiver w;
    for (std::uint32_t id = 1; id <= 400; ++id) w.on_datagram(build(id, 100, false).shards[0], id * 1000);
    EXPECT_LE(w.tracked_frames(), 241u);
    EXPECT_GE(w.last_delivered().value_or(0), 159u);
}

TEST_F(ReceiverFixture, StreamPayloadsPassThroughInOrder) {
    for (std::uint16_t i = 0; i < 3; ++i) {
        Datagram::StreamPayload sp;
        sp.stream = i == 1 ? 255 : 0;
        sp.sequence = i;
        sp.capture_time_ms = 100 + i;
        sp.payload = Bytes{static_cast<std::uint8_t>(i), 9};
        give(wire::datagram::encode(Datagram(sp)), 1000);
    }
    const auto got = rx.take_payloads();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].stream, 255);
    EXPECT_EQ(got[2].sequence, 2);
    EXPECT_EQ(got[2].time_ms, 102u);
    EXPECT_EQ(got[0].payload, (Bytes{0, 9}));
    EXPECT_EQ(rx.counters().bytes_received, 30u);
}

TEST_F(ReceiverFixture, NothingIsSentOnAClosedOrDownLink) {
    give_all(build(0, 100, true), 0);
    link.closed = true;
    EXPECT_TRUE(poll(0).empty());
    EXPECT_EQ(rx.take_frames().size(), 1u);  // frames are still handed out
}

}  // namespace
}  // namespace orbenvaile::transport::receiver
