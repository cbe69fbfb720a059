#include "orbenvaile/transport/rate_control.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace orbenvaile::transport::sender {

namespace {

// Whether `then` is unset or at least `us` before `now`.
bool unset_or_older(const std::optional<std::uint64_t>& then, std::uint64_t now, std::uint64_t us) {
    return !then || (now >= *then && now - *then >= us);
}

bool set_and_older(const std::optional<std::uint64_t>& then, std::uint64_t now, std::uint64_t us) {
    return then && now >= *then && now - *then >= us;
}

}  // namespace

RateControl::RateControl(RateSettings s) : settings(s) {
    state.rate_estimate = top_of_recovery();
    state.bitrate_floor = settings.reference_bitrate;
}

std::uint64_t RateControl::pace() const {
    const double p = std::max(static_cast<double>(settings.min_rate), state.rate_estimate * settings.headroom);
    if (!(p < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(p);
}

double RateControl::top_of_recovery() const {
    return static_cast<double>(std::min(settings.start_rate, settings.bitrate_ceiling));
}

bool RateControl::holding_after_cut(std::uint64_t now) const {
    return state.last_decrease && !set_and_older(state.last_decrease, now, 1'000'000);
}

void RateControl::grow_to(double x, std::uint64_t now) {
    if (holding_after_cut(now)) return;
    state.rate_estimate = std::min(x, static_cast<double>(settings.bitrate_ceiling));
    state.last_increase = now;
}

void RateControl::cut_to(double x, std::uint64_t now) {
    state.rate_estimate = std::max(x, static_cast<double>(settings.min_rate));
    state.last_decrease = now;
}

void ShardSender::on_report(RateControl& rate, const wire::Datagram::Report& report, std::uint64_t now) {
    rate.on_report(*this, report, now);
}

void RateControl::on_report(ShardSender& sender, const wire::Datagram::Report& report, std::uint64_t now) {
    const std::int64_t rtt = round_trip_ms(sender, report, now);
    sender.acknowledge(report.frame_id);
    // A repeated report changes nothing but the pacing rate.
    if (state.reported_frame != report.frame_id) {
        state.reported_frame = report.frame_id;
        measure_receive_rate(report, now);
        measure_send_rate(sender, now);
        measure_retransmit_share(sender, now);
        follow_bursts(report, now);
        grow_on_clean_link(now);
        cut_for_losses(now);
        if (rtt >= 0) follow_queue_delay(rtt, now);
        recover_slowly(now);
    }
    sender.settings.pacing_rate = pace();
}

// In ms, less the time the viewer held the report back; negative after a clock wrap or a large hold.
std::int64_t RateControl::round_trip_ms(const ShardSender& sender, const wire::Datagram::Report& report,
                                        std::uint64_t now) const {
    std::int64_t rtt;
    const auto sent = sender.sent_frames.find(report.frame_id);
    if (sent != sender.sent_frames.end() && sent->second.paced_out_at)
        rtt = (static_cast<std::int64_t>(now) - static_cast<std::int64_t>(*sent->second.paced_out_at)) / 1000;
    else
        rtt = static_cast<std::int64_t>(static_cast<std::uint32_t>(now / 1000)) -
              static_cast<std::int64_t>(report.frame_time_ms);
    return rtt - report.hold_ms;
}

// From the viewer's byte count, over the viewer's own clock when both reports carry it.
void RateControl::measure_receive_rate(const wire::Datagram::Report& report, std::uint64_t now) {
    RateState& st = state;
    if (st.last_report) {
        double dt_ms;
        if (report.viewer_time_ms != 0 && st.last_report->viewer_time_ms != 0)
            dt_ms = static_cast<double>(static_cast<std::uint32_t>(report.viewer_time_ms - st.last_report->viewer_time_ms));
        else
            dt_ms = static_cast<double>(now >= st.last_report->time ? (now - st.last_report->time) / 1000 : 0);
        if (dt_ms >= 10 && dt_ms < 5000) {
            const auto bytes = static_cast<std::uint32_t>(report.bytes_received - st.last_report->bytes_received);
            const double r = static_cast<double>(bytes) * 8 / (dt_ms / 1000);
            st.receive_rate = st.receive_rate == 0 ? r : 0.3 * r + 0.7 * st.receive_rate;
        }
    }
    st.last_report = RateState::ReportMark{now, report.bytes_received, report.viewer_time_ms};
}

// From our own byte count.
void RateControl::measure_send_rate(const ShardSender& sender, std::uint64_t now) {
    RateState& st = state;
    const std::uint64_t bytes_sent = sender.counters.bytes_sent;
    if (st.send_mark && st.send_mark->time < now) {
        const double s = static_cast<double>(bytes_sent - st.send_mark->bytes_sent) * 8 /
                         (static_cast<double>(now - st.send_mark->time) / 1'000'000);
        st.send_rate = st.send_rate == 0 ? s : 0.2 * s + 0.8 * st.send_rate;
    }
    st.send_mark = RateState::SendMark{bytes_sent, now};
}

// The share of retransmitted shards, over at least 250 ms and enough shards to mean something.
void RateControl::measure_retransmit_share(const ShardSender& sender, std::uint64_t now) {
    RateState& st = state;
    const std::uint64_t shards = sender.counters.data_shards_sent + sender.counters.parity_shards_sent;
    const std::uint64_t resent = sender.counters.retransmissions_sent;
    if (!st.retransmit_mark) {
        st.retransmit_mark = RateState::RetransmitMark{shards, resent, now};
        return;
    }
    if (now < st.retransmit_mark->time || now - st.retransmit_mark->time < 250'000) return;
    const std::uint64_t d = shards - st.retransmit_mark->shards_sent;
    const std::uint64_t e = resent - st.retransmit_mark->retransmissions_sent;
    st.retransmit_ratio = (d < 30 || e < 4) ? 0 : static_cast<double>(e) / static_cast<double>(d);
    st.retransmit_mark = RateState::RetransmitMark{shards, resent, now};
}

// Everything here needs a measured burst: a report without one says nothing about a shortfall.
void RateControl::follow_bursts(const wire::Datagram::Report& report, std::uint64_t now) {
    RateState& st = state;
    if (report.burst_ms <= 7 || report.burst_bytes == 0) return;
    st.burst_rate = static_cast<double>(report.burst_bytes) * 8 / (static_cast<double>(report.burst_ms) / 1000);
    const double pace_now = static_cast<double>(pace());
    if (st.burst_rate < settings.burst_ratio * pace_now) {
        if (++st.low_burst_count >= 2) {
            cut_to(std::min(st.rate_estimate, std::max(st.rate_estimate / 2, st.burst_rate / settings.headroom)), now);
            st.low_burst_count = 0;
        }
        return;
    }
    st.low_burst_count = 0;
    if (!report.burst_limited && st.burst_rate >= settings.receive_ratio * pace_now &&
        unset_or_older(st.last_increase, now, 250'000))
        grow_to(st.rate_estimate * 1.15, now);
}

// A link without retransmissions that carries what we send may grow.
void RateControl::grow_on_clean_link(std::uint64_t now) {
    const RateState& st = state;
    const double pace_now = static_cast<double>(pace());
    if (st.retransmit_ratio == 0 && st.send_rate >= 0.8 * pace_now && 0.85 * st.send_rate <= st.receive_rate &&
        unset_or_older(st.last_increase, now, 250'000))
        grow_to(st.rate_estimate * 1.15, now);
}

void RateControl::cut_for_losses(std::uint64_t now) {
    RateState& st = state;
    if (st.retransmit_ratio > settings.loss_limit && unset_or_older(st.last_decrease, now, 300'000)) {
        cut_to(st.rate_estimate * 0.7, now);
        st.retransmit_ratio = 0;
    }
}

// The queuing delay is the round trip over the smallest one of the last ten seconds.
void RateControl::follow_queue_delay(std::int64_t rtt, std::uint64_t now) {
    RateState& st = state;
    const std::uint64_t second = now / 1'000'000;
    auto& window = st.min_rtt_window;
    if (window.empty() || window.back().first != second) {
        window.emplace_back(second, rtt);
        while (!window.empty() && window.front().first + 10 < second) window.pop_front();
    } else {
        window.back().second = std::min(window.back().second, rtt);
    }
    std::int64_t smallest = rtt;
    for (const auto& e : window) smallest = std::min(smallest, e.second);
    st.queue_delay_ms = rtt - smallest;
    if (!settings.delay_control) return;

    const double pace_now = static_cast<double>(pace());
    if (st.queue_delay_ms > settings.delay_high_ms && st.send_rate >= 0.5 * pace_now) {
        st.low_delay_since.reset();
        if (!st.high_delay_since) {
            st.high_delay_since = now;
        } else if (set_and_older(st.high_delay_since, now, 300'000)) {
            const double c = st.rate_estimate * 0.85;
            if (unset_or_older(st.last_decrease, now, 300'000)) {
                const double m = 0.95 * st.receive_rate / settings.headroom;
                cut_to(st.receive_rate > 0 && m <= c ? m : c, now);
            }
        }
    } else if (st.queue_delay_ms < settings.delay_low_ms) {
        st.high_delay_since.reset();
        if (!st.low_delay_since) {
            st.low_delay_since = now;
        } else if (set_and_older(st.low_delay_since, now, 500'000) && unset_or_older(st.last_increase, now, 250'000) &&
                   !holding_after_cut(now)) {
            st.rate_estimate = std::max(st.rate_estimate, std::min(1.15 * st.rate_estimate + 100'000, top_of_recovery()));
            st.last_increase = now;
        }
    } else {
        st.low_delay_since.reset();
        st.high_delay_since.reset();
    }
}

// Towards the start rate, long after the last cut.
void RateControl::recover_slowly(std::uint64_t now) {
    RateState& st = state;
    if (st.rate_estimate < top_of_recovery() && set_and_older(st.last_decrease, now, 10'000'000) &&
        unset_or_older(st.last_increase, now, 1'000'000)) {
        st.rate_estimate = std::min(st.rate_estimate * 1.1, top_of_recovery());
        st.last_increase = now;
    }
}

}  // namespace orbenvaile::transport::sender
