#include "orbenvaile/transport/shard_sender.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "orbenvaile/transport/frame_receiver.hpp"
#include "test_link.hpp"

namespace orbenvaile::transport::sender {
namespace {

using testing::only;
using wire::Datagram;

Bytes frame_of(std::size_t n, std::uint8_t seed = 1) {
    Bytes f(n);
    for (std::size_t i = 0; i < n; ++i) f[i] = static_cast<std::uint8_t>(seed + i * 7);
    return f;
}

struct SenderFixture : ::testing::Test {
    testing::SealPair seals;
    DatagramLink link = testing::open_link(seals.host);
    ShardSender sender;

    std::vector<Bytes> plain;  // what the viewer opened of the last drain
    const std::vector<Bytes>& drain() {
        plain = testing::open_all(seals.viewer, link.take_send());
        return plain;
    }
    // Ticks every millisecond from `from` to `to` and returns everything sent.
    const std::vector<Bytes>& run(std::uint64_t from, std::uint64_t to) {
        std::vector<Bytes> all;
        for (std::uint64_t t = from; t <= to; t += 1000) {
            sender.tick(link, t);
            for (auto& b : link.take_send()) all.push_back(std::move(b));
        }
        plain = testing::open_all(seals.viewer, all);
        return plain;
    }
};

TEST_F(SenderFixture, FrameIsCutIntoDataAndParityShards) {
    const std::uint64_t s = shard_size(sender.settings);
    const Bytes frame = frame_of(2 * s + 10);
    const auto id = sender.submit_video(link, frame, true, 5'000'000);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, 0u);
    const auto shards = only<Datagram::Shard>(drain());
    ASSERT_EQ(shards.size(), 5u);  // k = 3, m = 2
    for (std::size_t p = 0; p < 5; ++p) {
        EXPECT_EQ(shards[p].parity, p >= 3);
        EXPECT_EQ(shards[p].shard_index, p >= 3 ? p - 3 : p);
        EXPECT_EQ(shards[p].data_shard_count, 3);
        EXPECT_EQ(shards[p].parity_count, 2);
        EXPECT_EQ(shards[p].frame_length, frame.size());
        EXPECT_EQ(shards[p].capture_time_ms, 5000u);
        EXPECT_TRUE(shards[p].keyframe);
        EXPECT_FALSE(shards[p].retransmitted);
    }
    EXPECT_EQ(shards[2].data.size(), 10u);
    EXPECT_EQ(shards[3].data.size(), s);
    EXPECT_EQ(sender.submit_video(link, frame, false, 5'010'000).value(), 1u);
    EXPECT_EQ(sender.counters.frames_submitted, 2u);
    EXPECT_EQ(sender.counters.keyframes_submitted, 1u);
    EXPECT_EQ(sender.frame_log.size(), 2u);
}

// The sender refuses, with an error its caller can pass on, a frame of more shards than a viewer
// holds; the largest frame it takes is one a viewer sets up and delivers.
TEST_F(SenderFixture, FrameOfMoreShardsThanAViewerTakesIsRefused) {
    const std::uint64_t s = shard_size(sender.settings);
    ASSERT_TRUE(sender.submit_video(link, frame_of(100), true, 1'000'000));
    drain();
    const auto refused = sender.submit_video(link, frame_of(16'384 * s + 1), false, 1'010'000);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the video frame is too large to send: 18776065 bytes make 16385 shards, "
                               "and a viewer takes at most 16384");
    // Nothing of it was counted or queued.
    EXPECT_EQ(sender.next_frame_id, 1u);
    EXPECT_EQ(sender.counters.frames_submitted, 1u);
    EXPECT_EQ(sender.frame_log.size(), 1u);
    EXPECT_EQ(sender.sent_frames.size(), 1u);
    EXPECT_EQ(sender.unsent_shards(), 0u);
    EXPECT_TRUE(drain().empty());

    sender.settings.pacing_rate = 1'000'000'000;  // so that a few ticks send it all
    const Bytes largest = frame_of(16'384 * s, 3);
    const auto id = sender.submit_video(link, largest, true, 1'020'000);
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, 1u);
    receiver::FrameReceiver rx;
    std::vector<Bytes> sent = link.take_send();
    for (std::uint64_t t = 1'020'000; sender.unsent_shards() > 0; t += 1000) {
        sender.tick(link, t);
        for (auto& b : link.take_send()) sent.push_back(std::move(b));
    }
    for (const Bytes& p : testing::open_all(seals.viewer, sent)) rx.on_datagram(p, 2'000'000);
    transport::DatagramLink viewer_link = testing::open_link(seals.viewer);
    rx.poll(viewer_link, 2'000'000);
    const auto frames = rx.take_frames();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].data, largest);
}

// Buffers the owner gives back after sending carry the next datagrams; the frames kept for
// retransmission stay plain, and every frame still arrives whole.
TEST_F(SenderFixture, GivenBackBuffersCarryTheNextDatagramsAndKeptFramesStayPlain) {
    sender.settings.pacing_rate = 1'000'000'000;
    const std::uint64_t s = shard_size(sender.settings);
    const Bytes a = frame_of(3 * s, 5), b = frame_of(2 * s + 7, 9);
    ASSERT_TRUE(sender.submit_video(link, a, true, 1'000'000));
    std::vector<Bytes> first = link.take_send();
    const std::vector<Bytes> first_plain = testing::open_all(seals.viewer, first);
    std::vector<const std::uint8_t*> given;
    for (const Bytes& d : first) given.push_back(d.data());
    link.give_back(first);
    EXPECT_TRUE(first.empty());

    ASSERT_TRUE(sender.submit_video(link, b, false, 1'016'000));
    std::vector<Bytes> second = link.take_send();
    ASSERT_FALSE(second.empty());
    for (const Bytes& d : second) EXPECT_NE(std::find(given.begin(), given.end(), d.data()), given.end());
    const std::vector<Bytes> second_plain = testing::open_all(seals.viewer, second);

    receiver::FrameReceiver rx;
    for (const Bytes& p : first_plain) rx.on_datagram(p, 1'100'000);
    for (const Bytes& p : second_plain) rx.on_datagram(p, 1'100'000);
    transport::DatagramLink viewer_link = testing::open_link(seals.viewer);
    rx.poll(viewer_link, 1'100'000);
    const auto frames = rx.take_frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].data, a);
    EXPECT_EQ(frames[1].data, b);

    // The first frame sent again is what went the first time, marked as sent again.
    link.give_back(second);
    sender.on_nack(link, 0, wire::NackPositions{}, 1'020'000);
    const auto again = only<Datagram::Shard>(drain());
    const auto before = only<Datagram::Shard>(first_plain);
    ASSERT_EQ(again.size(), before.size());
    for (std::size_t p = 0; p < again.size(); ++p) {
        EXPECT_TRUE(again[p].retransmitted);
        EXPECT_EQ(again[p].data, before[p].data);
    }
}

// A viewer that stops reporting must not grow the frame log without end; its oldest entry stays,
// since how long that frame has waited is what holds the next frames back.
TEST_F(SenderFixture, FrameLogStaysBoundedWithoutReports) {
    for (std::uint64_t i = 0; i < 2000; ++i) ASSERT_TRUE(sender.submit_video(link, frame_of(10), i == 0, 1'000'000 + i * 16'000));
    EXPECT_LE(sender.frame_log.size(), 256u);
    ASSERT_FALSE(sender.frame_log.empty());
    EXPECT_EQ(sender.first_unacknowledged, 0u);
    EXPECT_EQ(sender.frame_log.front().frame_id, 0u);
    EXPECT_EQ(sender.frame_log.front().submitted, 1'000'000u);
    EXPECT_EQ(sender.frame_log.back().frame_id, 1999u);

    // A report for a frame the log no longer holds acknowledges everything up to it.
    sender.acknowledge(1900);
    ASSERT_LT(sender.first_unacknowledged, sender.frame_log.size());
    EXPECT_EQ(sender.frame_log[sender.first_unacknowledged].frame_id, 1901u);
    sender.acknowledge(1999);
    EXPECT_EQ(sender.first_unacknowledged, sender.frame_log.size());
}

TEST_F(SenderFixture, EmptyFrameIsOneEmptyShardAndTwoParity) {
    ASSERT_TRUE(sender.submit_video(link, {}, true, 1'000'000));
    const auto shards = only<Datagram::Shard>(drain());
    ASSERT_EQ(shards.size(), 3u);
    EXPECT_TRUE(shards[0].data.empty());
    EXPECT_EQ(shards[1].data.size(), shard_size(sender.settings));
}

// The first tick after a long pause may send one window's worth: the window is the time 16 full
// datagrams take at the pacing rate, at least 2 ms.
TEST_F(SenderFixture, PacingWindow) {
    struct Case { std::uint64_t rate; std::uint64_t window_us; std::size_t first_burst; } cases[] = {
        {1'500'000, 99'498, 17},   // 6 218 us per datagram
        {40'000'000, 3'731, 17},   // 233 us
        {100'000'000, 2'000, 22},  // the floor; 93 us per datagram
    };
    for (const auto& c : cases) {
        ShardSender s;
        s.settings.pacing_rate = c.rate;
        DatagramLink l = testing::open_link(seals.host);
        const Bytes frame = frame_of(40 * shard_size(s.settings));  // 44 full datagrams
        const std::uint64_t now = 10'000'000;
        ASSERT_TRUE(s.submit_video(l, frame, true, now));
        EXPECT_EQ(l.take_send().size(), c.first_burst) << c.rate;
        const std::uint64_t per = std::uint64_t{1166} * 8'000'000 / c.rate;
        EXPECT_EQ(s.pacing_clock, now - c.window_us + c.first_burst * per) << c.rate;
        EXPECT_EQ(s.next_tick, now + 1'000);
    }
}

TEST_F(SenderFixture, KeyframeDropsOlderVideoAndIgnoresTheirLossLists) {
    sender.settings.pacing_rate = 1'500'000;  // slow, so shards stay queued
    const Bytes big = frame_of(40 * 1146);
    ASSERT_TRUE(sender.submit_video(link, big, true, 1'000'000));
    ASSERT_TRUE(sender.submit_video(link, big, false, 1'001'000));
    drain();
    EXPECT_GT(sender.unsent_shards(), 0u);
    ASSERT_EQ(sender.submit_video(link, frame_of(100), true, 1'002'000).value(), 2u);
    EXPECT_EQ(sender.sent_frames.size(), 1u);
    EXPECT_EQ(sender.last_keyframe_id, 2u);
    drain();
    sender.on_nack(link, 1, wire::NackPositions(std::vector<std::uint16_t>{0, 1}), 1'003'000);
    EXPECT_TRUE(sender.retransmit_queue.empty());
    EXPECT_FALSE(sender.force_keyframe);
}

TEST_F(SenderFixture, LossListsAndHoldOff) {
    const Bytes frame = frame_of(10 * 1146);  // 10 data + 2 parity
    ASSERT_TRUE(sender.submit_video(link, frame, true, 1'000'000));
    run(1'000'000, 1'010'000);
    const wire::NackPositions all;  // empty: the whole frame
    sender.on_nack(link, 0, all, 1'020'000);
    auto resent = only<Datagram::Shard>(drain());
    ASSERT_EQ(resent.size(), 12u);
    for (const auto& s : resent) EXPECT_TRUE(s.retransmitted);
    EXPECT_EQ(sender.counters.retransmissions_sent, 12u);

    // The same list 2 ms later queues nothing; 6 ms later everything again.
    sender.on_nack(link, 0, all, 1'022'000);
    EXPECT_TRUE(only<Datagram::Shard>(drain()).empty());
    sender.on_nack(link, 0, all, 1'026'000);
    EXPECT_EQ(only<Datagram::Shard>(drain()).size(), 12u);

    // Positions past the frame are skipped; pending ones are not queued twice.
    sender.settings.pacing_rate = 1'500'000;
    sender.pacing_clock = 2'000'000;  // no credit: everything stays queued
    sender.on_nack(link, 0, wire::NackPositions(std::vector<std::uint16_t>{3, 12, 400}), 1'040'000);
    sender.on_nack(link, 0, wire::NackPositions(std::vector<std::uint16_t>{3}), 1'046'000);
    EXPECT_EQ(sender.retransmit_queue.size(), 1u);
    EXPECT_EQ(sender.retransmit_keys.size(), 1u);
}

TEST_F(SenderFixture, LossListForAnExpiredFrameAsksForAKeyframe) {
    ASSERT_TRUE(sender.submit_video(link, frame_of(100), true, 1'000'000));
    sender.on_nack(link, 7, {}, 1'100'000);
    EXPECT_TRUE(sender.force_keyframe);

    sender.force_keyframe = false;
    sender.last_forced_keyframe = 1'100'000;  // the frame decision forced one
    sender.on_nack(link, 7, {}, 1'500'000);
    EXPECT_FALSE(sender.force_keyframe);
    sender.on_keyframe_request(link, 7, 1'600'000);
    EXPECT_TRUE(sender.force_keyframe);
}

TEST_F(SenderFixture, HeartbeatsWhileIdle) {
    sender.tick(link, 0);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(sender.next_tick, 1'000'000u);  // nothing submitted yet: once a second

    ASSERT_TRUE(sender.submit_video(link, frame_of(50), true, 1'000'000));
    drain();
    // Audio keeps flowing, yet heartbeats come every 25 ms.
    std::vector<std::uint64_t> beats;
    for (std::uint64_t t = 1'001'000; t <= 1'100'000; t += 1000) {
        sender.queue_stream_payload(Bytes(20, 1), 0, static_cast<std::uint32_t>(t / 1000));
        sender.tick(link, t);
        for (const auto& hb : only<Datagram::Heartbeat>(testing::open_all(seals.viewer, link.take_send()))) {
            EXPECT_EQ(hb.highest_frame_id, 0u);
            beats.push_back(t);
        }
    }
    EXPECT_EQ(beats, (std::vector<std::uint64_t>{1'025'000, 1'050'000, 1'075'000, 1'100'000}));
}

TEST_F(SenderFixture, StreamBudget) {
    struct Case { std::uint64_t rate; std::uint64_t budget; } cases[] = {
        {8'000'000, 200'000}, {2'621'440, 65'536}, {1'500'000, 65'536}};
    for (const auto& c : cases) {
        ShardSender s;
        s.settings.pacing_rate = c.rate;
        const Bytes payload(992, 0);  // 1000-byte datagrams
        for (int i = 0; i < 400; ++i) s.queue_stream_payload(payload, 1, 0);
        EXPECT_EQ(s.stream_queued_bytes, c.budget / 1000 * 1000) << c.rate;
        // Older payloads gave way: the newest sequence numbers are kept.
        const auto last = wire::datagram::parse(plain_datagram(s.stream_queue.back()));
        ASSERT_TRUE(last);
        EXPECT_EQ(last->get_if<Datagram::StreamPayload>()->sequence, 399);
    }
}

TEST_F(SenderFixture, SweepExpiresOldFramesAndKeepsRecentOnes) {
    ASSERT_TRUE(sender.submit_video(link, frame_of(100), true, 1'000'000));  // paced out at once
    ASSERT_TRUE(sender.submit_video(link, frame_of(100), false, 3'600'000));
    sender.tick(link, 4'100'000);  // frame 0 is 3.1 s old, frame 1 0.5 s
    EXPECT_FALSE(sender.sent_frames.contains(0));
    EXPECT_TRUE(sender.sent_frames.contains(1));

    // A large recent frame is kept whatever its size; older ones lose the byte budget first.
    ShardSender s;
    DatagramLink l = testing::open_link(seals.host);
    for (std::uint64_t t = 1'000'000; t <= 1'400'000; t += 1000) {
        if (t % 100'000 == 0 && t < 1'400'000) {
            ASSERT_TRUE(s.submit_video(l, frame_of(100'000), t == 1'000'000, t));
        }
        s.tick(l, t);
    }
    for (const auto& [id, f] : s.sent_frames) ASSERT_TRUE(f.paced_out_at) << id;
    s.tick(l, 1'900'000);  // nothing older than 1 s yet
    EXPECT_EQ(s.sent_frames.size(), 4u);
    s.tick(l, 2'250'000);  // frames 0..2 expirable: 300 000 bytes over the 262 144 budget
    EXPECT_EQ(s.sent_frames.size(), 3u);
    EXPECT_FALSE(s.sent_frames.contains(0));
    // A clock that went back sweeps at once.
    s.tick(l, 2'245'000);
    EXPECT_EQ(s.last_sweep, 2'245'000u);
}

TEST_F(SenderFixture, RelayPathPacketsOncePerSecond) {
    seals.host.set_path_auth(transport::ProbeAuth{crypto::SecretBytes(Bytes(32, 9))});
    link.via_relay = true;
    link.clock_offset_ms = 1'700'000'000'000;
    std::vector<std::uint64_t> counters;
    for (std::uint64_t t = 0; t <= 2'500'000; t += 1000) {
        sender.tick(link, t);
        for (const Bytes& b : link.take_send()) {
            ASSERT_EQ(b.size(), 34u);
            ASSERT_EQ(b[0], 1);  // a path probe
            counters.push_back(be::u64(b.data() + 10));
        }
    }
    EXPECT_EQ(counters, (std::vector<std::uint64_t>{1'700'000'000'000, 1'700'000'001'000, 1'700'000'002'000}));
    EXPECT_LE(*sender.next_tick, *sender.last_path_packet + 1'000'000);

    // No route or a closed session: nothing at all.
    for (int variant = 0; variant < 2; ++variant) {
        DatagramLink l = testing::open_link(seals.host);
        l.via_relay = true;
        (variant == 0 ? l.closed : l.route) = variant == 0;
        ShardSender s;
        s.tick(l, 5'000'000);
        EXPECT_TRUE(l.send.empty());
        EXPECT_FALSE(s.next_tick);
    }
}

}  // namespace
}  // namespace orbenvaile::transport::sender
