#include "orbenvaile/transport/rate_control.hpp"

#include <gtest/gtest.h>

namespace orbenvaile::transport::sender {
namespace {

using Report = wire::Datagram::Report;

struct RateFixture : ::testing::Test {
    ShardSender sender;
    RateControl rate;
    std::uint32_t next_frame = 1;

    RateFixture() { rate.settings.delay_control = false; }

    // A new report (a new frame id) whose round trip reads as `rtt_ms`.
    Report make(std::uint64_t now, std::uint32_t rtt_ms = 20) {
        Report r;
        r.frame_id = next_frame++;
        r.frame_time_ms = static_cast<std::uint32_t>(now / 1000) - rtt_ms;
        r.viewer_time_ms = static_cast<std::uint32_t>(now / 1000);
        return r;
    }
    void handle(const Report& r, std::uint64_t now) { sender.on_report(rate, r, now); }
    double estimate() const { return rate.state.rate_estimate; }
};

TEST_F(RateFixture, StartsAtTheStartRate) {
    EXPECT_EQ(estimate(), 40'000'000);
    EXPECT_EQ(rate.pace(), 70'000'000u);
    EXPECT_EQ(rate.state.bitrate_floor, 20'000'000u);
}

TEST_F(RateFixture, RepeatedReportUpdatesOnlyThePacingRate) {
    Report r = make(1'000'000);
    handle(r, 1'000'000);
    const auto before = rate.state.last_report->time;
    rate.state.rate_estimate = 10'000'000;
    r.burst_bytes = 1'000;
    r.burst_ms = 100;  // a shortfall, were it looked at
    r.bytes_received = 5'000'000;
    handle(r, 1'100'000);
    handle(r, 1'200'000);
    EXPECT_EQ(rate.state.last_report->time, before);
    EXPECT_EQ(rate.state.low_burst_count, 0u);
    EXPECT_EQ(rate.state.receive_rate, 0);
    EXPECT_EQ(sender.settings.pacing_rate, 17'500'000u);
}

TEST_F(RateFixture, BurstShortfalls) {
    struct Case {
        const char* name;
        double start;
        std::vector<std::uint32_t> burst_kbits_per_100ms;  // 0: a report without a burst
        double want;
    } cases[] = {
        {"one shortfall does nothing", 40e6, {2'000}, 40e6},
        {"two in a row halve", 40e6, {2'000, 2'000}, 20e6},
        {"reports without a burst do not count", 40e6, {2'000, 0, 0, 0}, 40e6},
        {"a burst in between resets the count", 40e6, {2'000, 6'000, 2'000}, 40e6},
        {"never below burst rate over headroom", 40e6, {4'000, 4'000}, 40e6 / 1.75},
        {"never below the minimum rate", 2e6, {10, 10}, 1.5e6},
    };
    for (const auto& c : cases) {
        ShardSender s;
        RateControl rc;
        rc.settings.delay_control = false;
        rc.state.rate_estimate = c.start;
        std::uint64_t now = 1'000'000;
        std::uint32_t frame = 1;
        for (std::uint32_t kbits : c.burst_kbits_per_100ms) {
            Report r;
            r.frame_id = frame++;
            r.burst_limited = true;  // no growth from bursts here
            if (kbits) {
                r.burst_bytes = kbits * 1000 / 8 / 10 * 10;  // over 100 ms
                r.burst_ms = 100;
            }
            s.on_report(rc, r, now);
            now += 50'000;
        }
        EXPECT_NEAR(rc.state.rate_estimate, c.want, 1'000) << c.name;
    }
}

TEST_F(RateFixture, FullSpeedBurstGrows) {
    Report r = make(1'000'000);
    r.burst_bytes = 1'000'000;  // 80 Mbit/s, above 85 % of the 70 Mbit/s pace
    r.burst_ms = 100;
    rate.state.rate_estimate = 20'000'000;
    handle(r, 1'000'000);
    EXPECT_DOUBLE_EQ(estimate(), 23'000'000);
    // Not again within 250 ms.
    Report again = make(1'100'000);
    again.burst_bytes = 1'000'000;
    again.burst_ms = 100;
    handle(again, 1'100'000);
    EXPECT_DOUBLE_EQ(estimate(), 23'000'000);
}

TEST_F(RateFixture, RetransmissionShare) {
    struct Case { std::uint64_t resent; double want; } cases[] = {{9, 28'000'000}, {3, 40'000'000}, {8, 40'000'000}};
    for (const auto& c : cases) {
        ShardSender s;
        RateControl rc;
        rc.settings.delay_control = false;
        Report r;
        r.frame_id = 1;
        s.on_report(rc, r, 1'000'000);
        s.counters.data_shards_sent = 90;
        s.counters.parity_shards_sent = 10;
        s.counters.retransmissions_sent = c.resent;
        r.frame_id = 2;
        s.on_report(rc, r, 1'300'000);
        EXPECT_DOUBLE_EQ(rc.state.rate_estimate, c.want) << c.resent;
    }
}

// Reports every 50 ms with a given round trip; the sender keeps sending at 80 Mbit/s.
struct DelayRun {
    ShardSender sender;
    RateControl rate;
    std::uint32_t frame = 1;
    std::uint64_t now = 1'000'000;
    void step(std::uint32_t rtt_ms) {
        sender.counters.bytes_sent += 500'000;
        Report r;
        r.frame_id = frame++;
        r.frame_time_ms = static_cast<std::uint32_t>(now / 1000) - rtt_ms;
        sender.on_report(rate, r, now);
        now += 50'000;
    }
};

TEST(RateDelay, HighDelayMustLast300MsBeforeTheFirstCut) {
    DelayRun run;
    for (int i = 0; i < 10; ++i) run.step(20);
    const double before = run.rate.state.rate_estimate;
    for (int i = 0; i < 6; ++i) run.step(120);  // 0..250 ms of high delay
    EXPECT_DOUBLE_EQ(run.rate.state.rate_estimate, before);
    EXPECT_EQ(run.rate.state.queue_delay_ms, 100);
    run.step(120);  // 300 ms
    EXPECT_DOUBLE_EQ(run.rate.state.rate_estimate, before * 0.85);
    run.step(120);  // within 300 ms of the cut: no second cut
    EXPECT_DOUBLE_EQ(run.rate.state.rate_estimate, before * 0.85);
}

TEST(RateDelay, LowDelayMustLast500MsBeforeGrowing) {
    DelayRun run;
    run.sender.counters.bytes_sent = 0;
    run.rate.state.rate_estimate = 10'000'000;
    for (int i = 0; i <= 10; ++i) {  // 0 to 500 ms of low delay
        Report r;
        r.frame_id = run.frame++;
        r.frame_time_ms = static_cast<std::uint32_t>(run.now / 1000) - 20;
        run.sender.on_report(run.rate, r, run.now);
        EXPECT_DOUBLE_EQ(run.rate.state.rate_estimate, i < 10 ? 10'000'000 : 11'600'000) << i;  // 1.15 x + 100 000
        run.now += 50'000;
    }
    // Capped at the start rate.
    run.rate.state.rate_estimate = 39'000'000;
    run.now += 300'000;
    Report r;
    r.frame_id = run.frame++;
    r.frame_time_ms = static_cast<std::uint32_t>(run.now / 1000) - 20;
    run.sender.on_report(run.rate, r, run.now);
    EXPECT_DOUBLE_EQ(run.rate.state.rate_estimate, 40'000'000);
}

TEST_F(RateFixture, NoIncreaseWithinASecondOfACutAndSlowRecovery) {
    rate.state.rate_estimate = 10'000'000;
    rate.state.last_decrease = 1'000'000;
    // A full-speed burst within 1 s of the cut does not grow the estimate.
    Report r = make(1'900'000);
    r.burst_bytes = 2'000'000;
    r.burst_ms = 100;
    handle(r, 1'900'000);
    EXPECT_DOUBLE_EQ(estimate(), 10'000'000);
    // Ten seconds after the cut the estimate recovers by 10 %, then at most once a second.
    handle(make(11'000'000), 11'000'000);
    EXPECT_DOUBLE_EQ(estimate(), 11'000'000);
    handle(make(11'500'000), 11'500'000);
    EXPECT_DOUBLE_EQ(estimate(), 11'000'000);
    handle(make(12'000'000), 12'000'000);
    EXPECT_DOUBLE_EQ(estimate(), 12'100'000);
}

// With delay control on and a low queuing delay, the report that cuts for losses must not raise
// the estimate again, nor may any report within the second after the cut.
TEST(RateDelay, ACutHoldsForOneSecondWithDelayControlOn) {
    ShardSender s;
    RateControl rc;
    rc.state.rate_estimate = 20'000'000;
    std::uint32_t frame = 1;
    std::vector<std::pair<std::uint64_t, double>> estimates;  // after each report
    for (std::uint64_t now = 1'000'000; now <= 3'200'000; now += 50'000) {
        if (now == 2'000'000) {  // a burst of losses in the retransmission window that ends now
            s.counters.data_shards_sent += 100;
            s.counters.retransmissions_sent += 20;
        }
        Report r;
        r.frame_id = frame++;
        r.frame_time_ms = static_cast<std::uint32_t>(now / 1000) - 20;  // a steady 20 ms round trip
        s.on_report(rc, r, now);
        estimates.emplace_back(now, rc.state.rate_estimate);
    }
    double before_cut = 0, at_cut = 0;
    for (const auto& [now, e] : estimates) {
        if (now == 1'950'000) before_cut = e;
        if (now == 2'000'000) at_cut = e;
    }
    EXPECT_GT(before_cut, 20'000'000);  // low delay raised it before the losses
    EXPECT_DOUBLE_EQ(at_cut, before_cut * 0.7);
    EXPECT_EQ(rc.state.last_decrease, 2'000'000u);
    for (const auto& [now, e] : estimates)
        if (now > 2'000'000 && now < 3'000'000) {
            EXPECT_DOUBLE_EQ(e, at_cut) << now;
        }
    // A second after the cut the low delay may raise it again.
    EXPECT_DOUBLE_EQ(estimates.back().second, at_cut * 1.15 + 100'000);
}

// A start rate above the ceiling takes no rise past the ceiling: not the first estimate, not the
// low-delay rise and not the slow recovery, which both reach for the start rate.
TEST(RateCeiling, NoRisePassesTheCeilingWhateverTheStartRate) {
    struct Case {
        const char* name;
        bool delay_control;
        std::uint32_t rtt_ms;      // per report; 0 keeps the round trip unknown
        std::uint64_t every_us;    // between reports
    } cases[] = {
        {"the low-delay rise", true, 20, 50'000},
        {"the slow recovery", false, 0, 1'000'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RateSettings settings;
        settings.start_rate = 60'000'000;
        settings.bitrate_ceiling = 40'000'000;
        settings.delay_control = c.delay_control;
        ShardSender s;
        RateControl rc(settings);
        EXPECT_EQ(rc.state.rate_estimate, 40'000'000);
        rc.state.rate_estimate = 30'000'000;
        rc.state.last_decrease = 0;  // long ago: the slow recovery may run
        std::uint32_t frame = 1;
        double highest = 0;
        for (std::uint64_t now = 11'000'000; now < 31'000'000; now += c.every_us) {
            Report r;
            r.frame_id = frame++;
            r.frame_time_ms = c.rtt_ms ? static_cast<std::uint32_t>(now / 1000) - c.rtt_ms : 0;
            r.hold_ms = c.rtt_ms ? 0 : 65'535;  // no round trip: no delay rules
            s.on_report(rc, r, now);
            EXPECT_LE(rc.state.rate_estimate, 40'000'000) << now;
            highest = std::max(highest, rc.state.rate_estimate);
        }
        EXPECT_EQ(highest, 40'000'000);  // it does reach the ceiling
    }
}

TEST_F(RateFixture, EstimateStaysWithinItsBounds) {
    std::uint64_t now = 1'000'000;
    for (int i = 0; i < 40; ++i, now += 300'000) {
        Report r = make(now);
        r.burst_bytes = 10'000'000;
        r.burst_ms = 100;
        handle(r, now);
        EXPECT_LE(estimate(), 40'000'000);
    }
    for (int i = 0; i < 40; ++i, now += 300'000) {
        sender.counters.data_shards_sent += 100;
        sender.counters.retransmissions_sent += 50;
        handle(make(now), now);
        EXPECT_GE(estimate(), 1'500'000);
    }
    EXPECT_EQ(sender.settings.pacing_rate, 2'625'000u);
}

TEST_F(RateFixture, ReportsAcknowledgeTheFrameLog) {
    for (std::uint32_t i = 0; i < 300; ++i) sender.frame_log.push_back({i, i * 1000ull});
    Report r;
    r.frame_id = 9;
    handle(r, 1'000'000);
    EXPECT_EQ(sender.first_unacknowledged, 10u);
    r.frame_id = 280;
    handle(r, 1'100'000);
    EXPECT_EQ(sender.first_unacknowledged, 0u);  // more than 256 acknowledged: dropped
    ASSERT_EQ(sender.frame_log.size(), 19u);
    EXPECT_EQ(sender.frame_log.front().frame_id, 281u);
}

}  // namespace
}  // namespace orbenvaile::transport::sender
