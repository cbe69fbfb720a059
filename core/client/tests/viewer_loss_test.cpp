// A screen stream through the seeded impairment forwarder on loopback: the host's datagram socket
// sits on 127.0.0.2 and the forwarder takes its port on 127.0.0.1, where the viewer sends.
#include <gtest/gtest.h>

#include <thread>

#include "orbenvaile/testing/impairment.hpp"
#include "viewer_engine_fixture.hpp"

namespace orbenvaile::client {
namespace {

using namespace std::chrono_literals;
using testing::Impairment;
using testing::ImpairmentForwarder;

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

std::size_t frame_size(std::uint32_t id) { return id % 60 == 0 ? 100'000 : 12'000 + (id % 7) * 1'000; }

struct ViewerLossTest : test::ViewerEngineFixture {
    std::unique_ptr<ImpairmentForwarder> forwarder;

    void start_impaired(const Impairment& impairment, std::uint64_t seed) {
        model::HostOptions o = loopback_options();
        o.udp_address = "127.0.0.2:0";
        start_host(o);
        std::string error;
        forwarder = ImpairmentForwarder::start("127.0.0.1", host->udp_port(), "127.0.0.2", host->udp_port(),
                                               impairment, impairment, seed, &error);
        ASSERT_TRUE(forwarder) << error;
    }
    void TearDown() override {
        ViewerEngineFixture::TearDown();
        forwarder.reset();
    }
};

// 240 frames at 120 a second: a keyframe every 60, deltas of 12 to 18 KB between.
TEST_F(ViewerLossTest, TheStreamSurvivesLossAndReordering) {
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
    bursts.bursts = testing::GilbertElliott::with_mean(0.05, 3.0);
    Impairment reorders;
    reorders.reorder = 0.05;
    reorders.reorder_hold_us = 1'000;
    const Row rows[] = {
        {"1 % independent loss", one, 0.99, true},
        {"5 % independent loss", five, 0.99, true},
        {"5 % loss in bursts of about 3", bursts, 0.95, true},
        {"reordering only", reorders, 1.0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (host) {
            viewer->stop();
            (void)viewer->task_for_testing().join_blocking();
            host->stop();
            (void)host->task_for_testing().join_blocking();
            forwarder.reset();
            events = std::make_shared<test::HostEvents>();
            viewer_events = std::make_shared<test::ViewerEvents>();
            media = std::make_shared<test::MediaRecorder>();
        }
        start_impaired(row.impairment, 20261216);
        connect(guest_options());
        ASSERT_TRUE(viewer_events->wait_state("streaming"));
        const auto session = host_session();
        ASSERT_TRUE(session);

        constexpr std::uint32_t kFrames = 240;
        for (std::uint32_t i = 0; i < kFrames; ++i) {
            ASSERT_EQ(host->submit_video(*session, frame_bytes(i, frame_size(i)), i % 60 == 0), i);
            std::this_thread::sleep_for(8ms);
        }
        // Everything that can still come has come once nothing new arrives for half a second.
        std::size_t seen = 0;
        for (int quiet = 0; quiet < 5;) {
            std::this_thread::sleep_for(100ms);
            const std::size_t now = media->frames().size();
            quiet = now == seen ? quiet + 1 : 0;
            seen = now;
        }
        const auto frames = media->frames();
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
        const auto to_viewer = forwarder->counts(ImpairmentForwarder::Direction::ToFront);
        const auto stats = viewer->stats();
        std::printf("[ %s ] delivered %zu of %u, repaired by parity %llu, by retransmission %llu, keyframe requests "
                    "%llu; datagrams to the viewer %llu, dropped %llu, reordered %llu\n",
                    row.name, frames.size(), kFrames, static_cast<unsigned long long>(stats.frames_recovered_by_fec),
                    static_cast<unsigned long long>(stats.frames_recovered_by_retransmit),
                    static_cast<unsigned long long>(stats.keyframe_requests),
                    static_cast<unsigned long long>(to_viewer.received),
                    static_cast<unsigned long long>(to_viewer.dropped),
                    static_cast<unsigned long long>(to_viewer.reordered));
        EXPECT_GE(delivered, row.delivered_at_least);
        if (!row.retransmits) {
            // A gap that is only reordering closes before any request goes out; a moment of starvation on a
            // loaded machine can still hold a datagram past the wait, so a stray repair or two is allowed.
            EXPECT_LE(stats.frames_recovered_by_retransmit, kFrames / 50);
            EXPECT_GT(to_viewer.reordered, 0u);
        } else {
            EXPECT_GT(to_viewer.dropped, 0u);
        }
    }
}

}  // namespace
}  // namespace orbenvaile::client
