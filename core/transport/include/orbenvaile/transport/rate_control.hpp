// Each viewer's estimate of the bits per second its path carries, moved by the viewer's receiver
// reports: receive rate, bursts, the share of retransmitted shards and the queuing delay. The
// estimate sets the shard sender's pacing rate and the encoder's bitrate.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include "orbenvaile/transport/shard_sender.hpp"
#include "orbenvaile/wire/datagram.hpp"

namespace orbenvaile::transport::sender {

struct RateSettings {
    std::uint64_t bitrate_ceiling = 40'000'000;
    std::uint64_t min_rate = 1'500'000;
    std::uint64_t start_rate = 40'000'000;
    double headroom = 1.75;
    std::uint64_t reference_bitrate = 20'000'000;
    std::int64_t delay_high_ms = 80;
    std::int64_t delay_low_ms = 30;
    double loss_limit = 0.08;
    double receive_ratio = 0.85;
    double burst_ratio = 0.6;
    std::uint64_t stall_age_ms = 250;
    std::uint64_t stall_interval_us = 1'000'000;
    std::uint64_t max_queue_delay_us = 50'000;
    std::uint32_t frame_rate = 60;
    bool delay_control = true;
};

struct RateState {
    double rate_estimate = 0;
    std::uint64_t bitrate_floor = 0;
    double receive_rate = 0;
    double send_rate = 0;
    double retransmit_ratio = 0;
    double burst_rate = 0;
    std::int64_t queue_delay_ms = 0;

    struct ReportMark {
        std::uint64_t time = 0;
        std::uint32_t bytes_received = 0;
        std::uint32_t viewer_time_ms = 0;
    };
    struct SendMark {
        std::uint64_t bytes_sent = 0;
        std::uint64_t time = 0;
    };
    struct RetransmitMark {
        std::uint64_t shards_sent = 0;
        std::uint64_t retransmissions_sent = 0;
        std::uint64_t time = 0;
    };
    std::optional<ReportMark> last_report;
    std::optional<SendMark> send_mark;
    std::optional<RetransmitMark> retransmit_mark;

    std::optional<std::uint64_t> last_decrease;
    std::optional<std::uint64_t> last_increase;
    std::optional<std::uint64_t> low_delay_since;
    std::optional<std::uint64_t> high_delay_since;
    std::uint32_t low_burst_count = 0;
    std::deque<std::pair<std::uint64_t, std::int64_t>> min_rtt_window;  // (second, smallest rtt ms)
    std::optional<std::uint32_t> reported_frame;
};

struct RateControl {
    RateSettings settings;
    RateState state;

    explicit RateControl(RateSettings s = {});

    // max(min_rate, estimate x headroom), saturating.
    std::uint64_t pace() const;

    // One receiver report; ends by writing the sender's pacing rate.
    void on_report(ShardSender& sender, const wire::Datagram::Report& report, std::uint64_t now);

private:
    // The steps of one report, in the order they run.
    std::int64_t round_trip_ms(const ShardSender& sender, const wire::Datagram::Report& report,
                               std::uint64_t now) const;
    void measure_receive_rate(const wire::Datagram::Report& report, std::uint64_t now);
    void measure_send_rate(const ShardSender& sender, std::uint64_t now);
    void measure_retransmit_share(const ShardSender& sender, std::uint64_t now);
    void follow_bursts(const wire::Datagram::Report& report, std::uint64_t now);
    void grow_on_clean_link(std::uint64_t now);
    void cut_for_losses(std::uint64_t now);
    void follow_queue_delay(std::int64_t rtt, std::uint64_t now);
    void recover_slowly(std::uint64_t now);

    // The start rate, where the delay rule and the slow recovery stop, unless the ceiling is lower.
    double top_of_recovery() const;
    // Within a second of a cut nothing raises the estimate.
    bool holding_after_cut(std::uint64_t now) const;
    void grow_to(double x, std::uint64_t now);
    void cut_to(double x, std::uint64_t now);
};

}  // namespace orbenvaile::transport::sender
