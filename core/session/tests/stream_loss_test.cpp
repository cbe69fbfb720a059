// A screen stream through a network that loses and reorders datagrams both ways, on the harness's
// clock: 240 frames at 120 a second, a keyframe every 60 and deltas of 12 to 18 KB between. The
// two ends are 200 µs apart each way, as on loopback.
#include <gtest/gtest.h>

#include <cstdio>

#include "session_harness.hpp"

namespace orbenvaile::session::testing {
namespace {

constexpr std::uint64_t kMs = 1000;

Bytes frame_bytes(std::uint32_t id, std::size_t size) {
    Bytes b(size);
    std::uint64_t x = 0x9E3779B97F4A7C15ull * (id + 1);
    for (auto& byte : b) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        byte = static_cast<std::uint8_t>(x);
    }
    return b;
}

std::size_t frame_size(std::uint32_t id) {
    return id % 60 == 0 ? 100'000 : 12'000 + (id % 7) * 1'000;
}

struct Impairment {
    double loss = 0;
    std::optional<Bursts> bursts;
    double reorder = 0;
    std::uint64_t hold_us = 1'000;
};

constexpr std::uint32_t kSeed = 20261216;

void impair(LossyNetwork& link, const Impairment& i) {
    link.set_loss(i.loss);
    if (i.bursts) link.set_bursts(*i.bursts);
    link.set_reorder(i.reorder, i.hold_us);
    link.set_delay(200);
}

TEST(StreamLoss, TheStreamSurvivesLossAndReordering) {
    struct Row {
        const char* name;
        Impairment impairment;
        double delivered_at_least;
        bool retransmits;
    };
    Impairment one;
    one.loss = 0.01;
    Impairment five;
    five.loss = 0.05;
    Impairment bursts;
    bursts.bursts = Bursts::with_mean(0.05, 3.0);
    Impairment reorders;
    reorders.reorder = 0.05;
    reorders.hold_us = 1'000;
    const Row rows[] = {
        {"1 % independent loss", one, 0.99, true},
        {"5 % independent loss", five, 0.99, true},
        {"5 % loss in bursts of about 3", bursts, 0.95, true},
        {"reordering only", reorders, 1.0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SessionHarness h;
        h.to_viewer() = LossyNetwork(kSeed);
        h.to_host() = LossyNetwork(kSeed + 1);
        impair(h.to_viewer(), row.impairment);
        impair(h.to_host(), row.impairment);
        h.host().set_guest_code("abcd-efgh");
        h.connect(h.guest("abcd-efgh"));
        // Streaming, and the host has had a datagram of the viewer's: the path is up.
        for (int i = 0; i < 300 && !(h.streaming() && h.session()) && !h.closed_reason(); ++i) h.advance(10 * kMs);
        ASSERT_TRUE(h.streaming()) << h.closed_reason().value_or("");
        ASSERT_TRUE(h.session());

        constexpr std::uint32_t kFrames = 240;
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            ASSERT_EQ(h.send_frame(frame_bytes(i, frame_size(i)), i % 60 == 0), i);
            h.advance(8 * kMs);
        }
        h.advance(2000 * kMs);  // what can still be repaired is

        const auto& frames = h.frames();
        std::uint32_t last = 0;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const auto& f = frames[i];
            ASSERT_LT(f.id, kFrames);
            if (i > 0) {
                EXPECT_GT(f.id, last);
            }
            last = f.id;
            EXPECT_EQ(f.data, frame_bytes(f.id, frame_size(f.id))) << "frame " << f.id << " arrived changed";
        }
        const double delivered = static_cast<double>(frames.size()) / kFrames;
        const auto& to_viewer = h.to_viewer().counts();
        const auto& counters = h.viewer().receiver().counters();
        std::printf(
            "[ %s ] delivered %zu of %u, repaired by parity %llu, by retransmission "
            "%llu, keyframe requests %llu; datagrams to the viewer %llu, dropped %llu, reordered %llu\n",
            row.name, frames.size(), kFrames, static_cast<unsigned long long>(counters.frames_rebuilt_by_parity),
            static_cast<unsigned long long>(counters.frames_completed_by_retransmit),
            static_cast<unsigned long long>(counters.keyframe_requests_sent),
            static_cast<unsigned long long>(to_viewer.received), static_cast<unsigned long long>(to_viewer.dropped),
            static_cast<unsigned long long>(to_viewer.reordered));
        EXPECT_GE(delivered, row.delivered_at_least);
        if (!row.retransmits) {
            // A gap that is only reordering closes before any request goes out.
            EXPECT_EQ(counters.frames_completed_by_retransmit, 0u);
            EXPECT_GT(to_viewer.reordered, 0u);
        } else {
            EXPECT_GT(to_viewer.dropped, 0u);
        }
    }
}

}  // namespace
}  // namespace orbenvaile::session::testing
