// Media submission: the frame decision asked before each captured screen frame is encoded, and the
// video, audio and camera data the platform hands in for one session.
#include <algorithm>
#include <limits>

#include "host_rates.hpp"
#include "orbenvaile/session/host_machine.hpp"
#include "orbenvaile/wire/camera.hpp"
#include "orbenvaile/wire/datagram.hpp"

namespace orbenvaile::session {
namespace {

// Low-rate mode: entered after 5 s with the pace below 1.5 Mbit/s, left after 30 s at 3 Mbit/s or
// more; its encoder sessions keep a quality floor.
constexpr std::uint64_t kLowRateBelow = 1'500'000;
constexpr std::uint64_t kLowRateAfterUs = 5'000'000;
constexpr std::uint64_t kLowRateLeaveAt = 3'000'000;
constexpr std::uint64_t kLowRateLeaveAfterUs = 30'000'000;
constexpr std::uint32_t kLowRateQp = 44;
// Two forced keyframes within this halve the estimate.
constexpr std::uint64_t kBackoffWindowUs = 5'000'000;
// A screen that barely changes is encoded at most every 50 ms, unless somebody controls it.
constexpr std::uint64_t kQuietSpacingUs = 50'000;
constexpr std::uint64_t kQuietInputUs = 1'000'000;
constexpr std::uint32_t kQueueFullRetryMs = 21;

std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

std::uint64_t frame_spacing_us(std::uint32_t frame_rate, std::optional<std::uint32_t> cap) {
    const std::uint64_t own = (1'000'000 / std::max<std::uint32_t>(frame_rate, 1)) * 9 / 10;
    const std::uint64_t capped = cap && *cap != 0 ? (1'000'000 + *cap - 1) / *cap : 0;
    return std::max(own, capped);
}

std::uint32_t retry_ms(std::uint64_t hold_us, std::uint64_t elapsed_us) {
    const std::uint64_t left = hold_us > elapsed_us ? hold_us - elapsed_us : 0;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(left / 1000 + 1, std::numeric_limits<std::uint32_t>::max()));
}

// Whether the frame must be held back for the viewer: the queue is too long, or it has not
// acknowledged anything for a while (then it still gets one frame a second).
bool deadline_passed(const ShardSender& s, const RateSettings& settings, std::uint64_t queue_delay_us,
                     std::uint64_t now) {
    if (queue_delay_us > settings.max_queue_delay_us) return true;
    if (s.first_unacknowledged >= s.frame_log.size()) return false;
    if (since(now, s.frame_log[s.first_unacknowledged].submitted) <= settings.stall_age_ms * 1000) return false;
    return !(s.last_submit && since(now, *s.last_submit) >= settings.stall_interval_us);
}

// The queue ahead of a new frame, in microseconds at the pacing rate.
std::uint64_t queue_delay_us(const ShardSender& s) {
    const std::uint64_t waiting = (s.unsent_shards() + s.retransmit_queue.size()) * s.settings.datagram_size;
    if (waiting == 0) return 0;
    if (s.settings.pacing_rate == 0) return std::numeric_limits<std::uint64_t>::max();
    const double us = static_cast<double>(waiting) * 8'000'000.0 / static_cast<double>(s.settings.pacing_rate);
    return saturating_u64(us);
}

void low_rate_bookkeeping(FrameState& f, std::uint64_t pace, std::uint64_t bits, std::uint64_t now) {
    if (pace < bits && pace < kLowRateBelow) {
        f.above_since.reset();
        if (!f.below_since) f.below_since = now;
        if (since(now, *f.below_since) >= kLowRateAfterUs) f.low_rate_mode = true;
        return;
    }
    f.below_since.reset();
    if (pace < bits && pace < kLowRateLeaveAt) {
        f.above_since.reset();
        return;
    }
    if (!f.above_since) f.above_since = now;
    if (since(now, *f.above_since) >= kLowRateLeaveAfterUs) f.low_rate_mode = false;
}

}  // namespace

model::FrameDecision HostMachine::frame_decision(std::uint64_t session, bool idle, std::uint64_t now_us) {
    HostStep step(*this, now_us);
    model::FrameDecision d{};
    HostViewer* v = find_viewer(session);
    if (!v) return d;
    RateControl& rate = v->rate;
    ShardSender& sender = v->sender;
    FrameState& f = v->frame;
    d.bits_per_second = encoder_bitrate(rate);
    d.frames_per_second = capped_frame_rate(rate.settings.frame_rate, v->viewer_frame_cap);
    if (v->closed || std::holds_alternative<std::monostate>(v->route) || v->paused || (v->grants.call && !v->sharing))
        return d;

    std::uint64_t pace = rate.pace();
    low_rate_bookkeeping(f, pace, d.bits_per_second, now_us);

    bool forced = false;
    if (sender.force_keyframe) {
        sender.force_keyframe = false;
        sender.last_forced_keyframe = now_us;
        v->resumed = false;
        if (f.last_backoff && since(now_us, *f.last_backoff) < kBackoffWindowUs) {
            rate.state.rate_estimate =
                std::max(rate.state.rate_estimate * 0.5, static_cast<double>(rate.settings.min_rate));
            rate.state.last_decrease = now_us;
            pace = rate.pace();
            d.bits_per_second = encoder_bitrate(rate);
        }
        f.last_backoff = now_us;
        forced = true;
    } else if (v->resumed) {
        v->resumed = false;
        forced = true;
    }

    bool restart = false;
    if (forced) {
        sender.settings.pacing_rate = pace;
        restart = pace < d.bits_per_second;
        if (restart) d.bits_per_second = rate.settings.min_rate;
        d.force_keyframe = true;
    } else {
        const std::uint64_t spacing = frame_spacing_us(rate.settings.frame_rate, v->viewer_frame_cap);
        const std::uint64_t elapsed = f.last_encoded_at ? since(now_us, *f.last_encoded_at) : 0;
        const bool due = !f.last_encoded_at || elapsed >= spacing;
        const bool ok = !idle && due && !deadline_passed(sender, rate.settings, queue_delay_us(sender), now_us);
        const auto& sizes = sender.size_model;
        const bool quiet = v->quiet_below && sizes.delta_size && sizes.keyframe_size &&
                           static_cast<double>(*sizes.keyframe_size) * *v->quiet_below > *sizes.delta_size &&
                           (!v->last_input_us || since(now_us, *v->last_input_us) > kQuietInputUs);
        if (f.last_encoded_at && ok && quiet && elapsed < kQuietSpacingUs) {
            ++f.quiet_skipped;
            d.retry_after_ms = retry_ms(kQuietSpacingUs, elapsed);
            return d;
        }
        if (!due && !idle) {
            d.retry_after_ms = retry_ms(quiet ? std::max(kQuietSpacingUs, spacing) : spacing, elapsed);
            return d;
        }
        if (!idle && !ok) {
            d.retry_after_ms = kQueueFullRetryMs;
            return d;
        }
        restart = f.low_rate_applied && !f.low_rate_mode;
        // An idle screen is encoded only to leave low-rate mode.
        if (idle && !restart) return d;
    }

    if (f.rate_changed) {
        d.bits_per_second = encoder_bitrate(rate);
        if (pace < d.bits_per_second) d.bits_per_second = rate.settings.min_rate;
        f.rate_changed = false;
    }
    f.last_encoded_at = now_us;
    d.encode = true;
    if (restart) {
        d.restart_encoder = true;
        f.low_rate_applied = f.low_rate_mode;
        f.applied_qp = kLowRateQp;
        if (f.low_rate_mode) d.min_allowed_frame_qp = static_cast<std::int32_t>(kLowRateQp);
    }
    return d;
}

std::optional<std::uint32_t> HostMachine::submit_video(std::uint64_t session, ByteView frame, bool keyframe,
                                                       std::uint64_t now_us) {
    HostStep step(*this, now_us);
    HostViewer* v = find_viewer(session);
    if (!v || v->closed) return std::nullopt;
    auto id = v->sender.submit_video(v->link, frame, keyframe, now_us);
    if (!id.ok()) {
        log("viewer " + v->info.remote_address + ": " + id.error());
        return std::nullopt;
    }
    return id.value();
}

void HostMachine::submit_audio(std::uint64_t session, ByteView payload, std::uint8_t stream, std::uint64_t now_us) {
    HostStep step(*this, now_us);
    HostViewer* v = find_viewer(session);
    if (!v || !v->grants.audio || v->closed || std::holds_alternative<std::monostate>(v->route)) return;
    v->sender.queue_stream_payload(payload, stream, static_cast<std::uint32_t>(now_us / 1000));
    v->sender.tick(v->link, now_us);
}

void HostMachine::submit_camera(std::uint64_t session, ByteView frame, bool keyframe, std::uint64_t now_us) {
    HostStep step(*this, now_us);
    HostViewer* v = find_viewer(session);
    if (!v || !v->grants.camera) return;
    wire::camera::WholeFrame whole;
    whole.data = Bytes(frame.begin(), frame.end());
    whole.frame_id = v->camera_frame_id++;
    whole.flags = keyframe ? 1 : 0;
    send_camera_frame(*v, wire::CameraChunk::own_source, whole, static_cast<std::uint32_t>(now_us / 1000), now_us);
}

}  // namespace orbenvaile::session
