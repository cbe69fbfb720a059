// The viewer's receive side of the datagram transport: files video shards into frames, rebuilds
// missing data shards with parity, hands complete frames on in frame order (jumping to a complete
// keyframe when the next frame is missing), asks for lost shards and frames, asks for keyframes
// and answers with receiver reports. No I/O: steps take the current time in microseconds and
// queue sealed datagrams on the session's link; frames and stream payloads wait to be drained.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/transport/datagram_link.hpp"
#include "orbenvaile/transport/transport_settings.hpp"
#include "orbenvaile/wire/datagram.hpp"

namespace orbenvaile::transport::receiver {

// Smoothed round trip assumed until the first measurement.
inline constexpr std::uint64_t initial_round_trip_us = 30'000;

struct DeliveredFrame {
    std::uint32_t id = 0;
    Bytes data;
    bool keyframe = false;
    std::uint32_t capture_time_ms = 0;
    bool used_fec = false;
    bool used_retransmit = false;
};

struct ReceivedPayload {
    Bytes payload;
    std::uint8_t stream = 0;
    std::uint16_t sequence = 0;
    std::uint32_t time_ms = 0;
};

struct ReceiverCounters {
    std::uint64_t shards_received = 0;
    std::uint32_t bytes_received = 0;  // wrapping; carried in reports
    std::uint64_t duplicate_shards = 0;
    std::uint64_t frames_delivered = 0;
    std::uint64_t frames_rebuilt_by_parity = 0;
    std::uint64_t frames_completed_by_retransmit = 0;
    std::uint64_t frames_lost = 0;
    std::uint64_t loss_lists_sent = 0;
    std::uint64_t positions_asked = 0;
    std::uint64_t keyframe_requests_sent = 0;
    std::uint64_t stream_payloads_received = 0;
    std::uint32_t report_counter = 0;  // the reports' second figure: frames delivered, wrapping
};

struct MissingShard {
    std::uint64_t noted_at = 0;  // when it was first known to be missing
    bool asked = false;
    std::uint64_t first_asked_at = 0;
    std::uint64_t asked_at = 0;
    std::uint32_t ask_count = 0;
};

struct ReceivedFrame {
    enum class AskState { not_noted, noted, asked };
    // Whole-frame asking while no shard has arrived.
    AskState ask_state = AskState::not_noted;
    std::uint64_t asked_at = 0;
    std::uint64_t noted_at = 0;
    std::uint32_t ask_count = 0;

    std::vector<std::optional<Bytes>> data;
    std::vector<std::optional<Bytes>> parity;
    std::uint32_t k = 0;
    std::uint32_t m = 0;
    std::uint64_t frame_length = 0;
    std::uint32_t capture_time_ms = 0;
    std::uint32_t data_received = 0;
    std::uint32_t parity_received = 0;
    std::uint32_t next_position = 0;
    std::map<std::uint32_t, MissingShard> missing;  // data positions due to be asked for

    std::optional<Bytes> assembled;
    std::uint64_t first_shard_at = 0;
    std::uint64_t last_shard_at = 0;
    std::uint64_t assembled_at = 0;

    bool initialised = false;
    bool keyframe = false;
    bool tail_seen = false;
    bool used_retransmit = false;
    bool used_fec = false;
};

class FrameReceiver {
public:
    explicit FrameReceiver(TransportSettings settings = {});

    // One opened plain datagram: shards, heartbeats and stream payloads; other kinds are ignored.
    void on_datagram(ByteView plain, std::uint64_t now);

    // Delivers frames, sends reports, loss lists and keyframe requests through `link`.
    void poll(DatagramLink& link, std::uint64_t now);

    // Notes every frame id after the highest noted up to `frame_id` (inclusive when `inclusive`)
    // as expected.
    void note_shards(std::uint32_t frame_id, bool inclusive, std::uint64_t now);

    // The control channel's ping round trip. The middle of the last three stands in for the
    // estimate until a resent shard gives one of its own (on a long path the assumed start would
    // re-ask before any answer could be back, and a position asked twice yields no sample) and is
    // smoothed in from then on, so the estimate finds the path again after a stall. A resend
    // sample under half the smallest recent ping is not taken.
    void note_control_round_trip(std::uint64_t round_trip_us);

    // Gives up every tracked frame up to `frame_id`: they count as lost and a keyframe is wanted.
    void forget_through(std::uint32_t frame_id);
    // Gives up every tracked frame and wants a keyframe after the last one finished with, also
    // when none was tracked. Before anything arrived the first frame taken is a keyframe anyway.
    void want_keyframe();

    std::vector<DeliveredFrame> take_frames() { return std::exchange(delivered_, {}); }
    std::vector<ReceivedPayload> take_payloads() { return std::exchange(payloads_, {}); }

    const ReceiverCounters& counters() const { return counters_; }
    const TransportSettings& settings() const { return settings_; }
    std::uint64_t round_trip_us() const { return round_trip_us_; }
    bool round_trip_known() const { return round_trip_known_; }
    std::optional<std::uint32_t> last_delivered() const { return last_delivered_; }
    std::optional<std::uint32_t> keyframe_wanted() const { return keyframe_wanted_; }
    std::size_t tracked_frames() const { return frames_.size(); }
    std::uint64_t shard_slots() const { return slots_; }
    const ReceivedFrame* frame_for_testing(std::uint32_t id) const;

    // When `poll` may next have something to do (a loss list, a keyframe request or a report
    // falling due), or nothing when only new datagrams can change anything. Never before `now`.
    std::optional<std::uint64_t> next_wakeup(std::uint64_t now) const;

    // The loss-list repeat interval.
    std::uint64_t nack_wait_us() const;

private:
    enum class ReportState { none, due, sent };

    void on_shard(const wire::Datagram::Shard& shard, std::size_t datagram_length, std::uint64_t now);
    bool set_up(ReceivedFrame& f, std::uint32_t frame_id, const wire::Datagram::Shard& shard, std::uint64_t now);
    void mark_tail_seen(ReceivedFrame& f, std::uint64_t now);
    // When a missing position may be asked for (again).
    std::uint64_t ask_due_at(const MissingShard& ms, std::uint64_t wait) const;
    void try_assemble(ReceivedFrame& f, std::uint64_t now);
    // Removes a frame from the tracked ones, giving back its shard slots.
    ReceivedFrame take(std::map<std::uint32_t, ReceivedFrame>::iterator it);
    void deliver(std::uint32_t id, ReceivedFrame f, std::uint64_t now);
    void send_report(std::uint64_t now);
    void send_loss_lists(std::uint64_t now);
    void queue(Bytes plain) { outgoing_.push_back(std::move(plain)); }

    TransportSettings settings_;
    std::map<std::uint32_t, ReceivedFrame> frames_;
    std::uint64_t slots_ = 0;  // shard slots of the tracked frames, assembled or not
    std::optional<std::uint32_t> last_delivered_;
    std::optional<std::uint32_t> highest_noted_;
    std::optional<std::uint32_t> keyframe_wanted_;
    std::optional<std::uint64_t> last_keyframe_request_;

    ReportState report_state_ = ReportState::none;
    std::uint64_t report_due_since_ = 0;
    std::uint32_t report_frame_id_ = 0;
    std::uint32_t report_frame_time_ms_ = 0;
    std::optional<std::uint64_t> last_report_sent_;
    std::uint32_t repeats_left_ = 0;
    std::uint64_t repeat_interval_us_ = 0;
    std::uint64_t repeat_at_ = 0;
    Bytes last_report_;
    // The burst that the last new report carried; the same burst is not reported twice.
    std::optional<std::pair<std::uint32_t, std::uint64_t>> reported_burst_;

    std::uint64_t round_trip_us_ = initial_round_trip_us;
    bool round_trip_known_ = false;
    std::array<std::uint64_t, 4> recent_pings_{};
    std::size_t pings_noted_ = 0;
    std::optional<std::uint64_t> ping_floor_us() const;

    std::uint32_t burst_bytes_ = 0;
    std::uint64_t burst_us_ = 0;
    std::optional<bool> burst_limited_;

    ReceiverCounters counters_;
    std::vector<Bytes> outgoing_;
    std::vector<DeliveredFrame> delivered_;
    std::vector<ReceivedPayload> payloads_;
};

}  // namespace orbenvaile::transport::receiver
