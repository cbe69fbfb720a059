// The per-viewer send side of the host's datagram transport: queued video shards, retransmissions
// and stream payloads, paced out at the rate control's rate, with kept frames for loss lists,
// heartbeats on an idle link and path packets on a relay path. No I/O: every step takes the
// current time (engine-clock microseconds) and queues sealed datagrams on the session's link.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/model/result.hpp"
#include "orbenvaile/transport/datagram_link.hpp"
#include "orbenvaile/transport/transport_settings.hpp"
#include "orbenvaile/wire/datagram.hpp"

namespace orbenvaile::transport::sender {

struct RateControl;

// A shard waiting to be paced out; its datagram stays in its frame's record in `sent_frames`
// (a queued shard's frame is never swept: it has not been paced out).
struct QueuedShard {
    std::uint32_t frame_id = 0;
    std::uint16_t position = 0;
    bool parity = false;
    bool last_of_frame = false;
};

struct SentFrame {
    std::optional<std::uint64_t> paced_out_at;
    std::vector<Bytes> shards;                 // data shards in index order, then parity, as queued
    std::map<std::uint64_t, std::uint64_t> resent;  // position -> when last queued again
    std::uint64_t submitted_at = 0;
    std::uint64_t frame_length = 0;
};

struct FrameLogEntry {
    std::uint32_t frame_id = 0;
    std::uint64_t submitted = 0;
};

struct SenderCounters {
    std::uint64_t frames_submitted = 0;
    std::uint64_t keyframes_submitted = 0;
    std::uint64_t bytes_submitted = 0;
    std::uint64_t data_shards_sent = 0;
    std::uint64_t parity_shards_sent = 0;
    std::uint64_t retransmissions_sent = 0;
    std::uint64_t heartbeats_sent = 0;
    std::uint64_t stream_payloads_sent = 0;
    std::uint64_t bytes_sent = 0;
};

// What the host's frame decision learns from submitted frame sizes.
struct SizeModel {
    std::optional<std::uint64_t> last_frame_at;
    std::optional<std::uint64_t> keyframe_size;  // bytes of the last keyframe
    std::optional<double> delta_size;            // bytes of the last delta frame per 16 667 us
};

// Datagrams wait in the sender laid out to be sealed where they lie: kSealHeadroom bytes of room,
// the plain datagram, kAeadTag bytes of room (DatagramSeal::seal_in_place).
Bytes unsealed_datagram(const wire::Datagram& d);
// The plain datagram inside such a buffer.
ByteView plain_datagram(const Bytes& unsealed);

// The plain `Datagram::Shard` bytes of one shard.
Bytes encode_video_shard(bool keyframe, bool parity, std::uint8_t parity_count, std::uint32_t frame_id,
                         std::uint16_t shard_index, std::uint16_t data_shard_count, std::uint32_t frame_length,
                         std::uint32_t capture_time_ms, ByteView shard);

struct ShardSender {
    TransportSettings settings;

    std::vector<QueuedShard> shard_queue;
    std::size_t next_unsent = 0;
    std::deque<Bytes> retransmit_queue;
    std::deque<std::pair<std::uint32_t, std::uint64_t>> retransmit_keys;  // in step with the queue
    std::unordered_set<std::uint64_t> retransmit_pending;                  // frame_id << 16 | position
    std::deque<Bytes> stream_queue;
    std::uint64_t stream_queued_bytes = 0;
    std::array<std::uint16_t, 256> stream_sequence{};
    std::map<std::uint32_t, SentFrame> sent_frames;
    std::vector<FrameLogEntry> frame_log;
    std::size_t first_unacknowledged = 0;
    std::optional<std::uint64_t> last_submit;
    std::uint64_t pacing_clock = 0;
    std::uint64_t last_send = 0;
    std::uint64_t last_sweep = 0;
    std::uint64_t max_pacing_delay = 0;
    std::uint32_t next_frame_id = 0;
    bool force_keyframe = false;
    std::optional<std::uint32_t> last_keyframe_id;
    std::optional<std::uint64_t> last_forced_keyframe;
    std::optional<std::uint64_t> last_path_packet;
    std::optional<std::uint64_t> next_tick;
    SenderCounters counters;
    SizeModel size_model;

    explicit ShardSender(TransportSettings s = {}) : settings(s) {}

    // Cuts an encoded frame into data shards, adds parity, queues everything and ticks. Returns the
    // frame id, or the reason it refused a frame of more shards than a viewer takes; a refused
    // frame changes nothing. The caller has checked that the session exists and is open.
    Result<std::uint32_t, std::string> submit_video(DatagramLink& link, ByteView frame, bool keyframe,
                                                    std::uint64_t now);

    // Queues the already encoded shards of one frame (each laid out to be sealed where it lies):
    // `data_shards` data shards, then parity.
    void queue_frame(std::uint32_t frame_id, bool keyframe, std::vector<Bytes> shards, std::size_t data_shards,
                     std::uint64_t frame_length, std::uint64_t now);

    // Queues one audio packet or camera chunk; older queued payloads give way beyond the budget.
    void queue_stream_payload(ByteView payload, std::uint8_t stream, std::uint32_t time_ms);

    // A loss list for `frame_id` (an empty list means every shard), then a tick.
    void on_nack(DatagramLink& link, std::uint32_t frame_id, const wire::NackPositions& positions, std::uint64_t now);

    // A keyframe request for `frame_id`, then a tick.
    void on_keyframe_request(DatagramLink& link, std::uint32_t frame_id, std::uint64_t now);

    // A report covered every frame up to `frame_id`: moves the log's acknowledged mark past them.
    void acknowledge(std::uint32_t frame_id);

    // A receiver report: the rate control step, which ends by setting the pacing rate.
    void on_report(RateControl& rate, const wire::Datagram::Report& report, std::uint64_t now);

    // Paces, sweeps and schedules; queues sealed datagrams on `link`.
    void tick(DatagramLink& link, std::uint64_t now);

    // A MAC-only path packet now, however recent the last one (on a relay route only): the relay
    // learns this end from it, so the first goes as soon as the route can carry it.
    void send_path_packet(DatagramLink& link, std::uint64_t now);

    // Shards queued and not yet paced out.
    std::size_t unsent_shards() const { return shard_queue.size() - next_unsent; }

private:
    // A buffer for one queued datagram, from the buffers of frames gone by where there are some.
    Bytes& new_shard(std::vector<Bytes>& shards);
    void recycle(SentFrame& frame);
    bool queue_retransmissions(std::uint32_t frame_id, const wire::NackPositions& positions, std::uint64_t now);
    bool keyframe_request(std::uint32_t frame_id, std::uint64_t now);
    void sweep(std::uint64_t now);
    void log_frame(std::uint32_t frame_id, std::uint64_t now);

    // The record of a frame, in a node of `sent_frames` kept from an earlier frame where there is one.
    SentFrame& new_record(std::uint32_t frame_id);
    // Recycles the frame's buffers and keeps its node for a later frame.
    void drop_record(std::map<std::uint32_t, SentFrame>::iterator it);

    // Kept between calls so that a steady stream of frames reuses their room.
    std::vector<std::map<std::uint32_t, SentFrame>::node_type> spare_records_;
    std::vector<std::uint32_t> expired_;
    std::vector<Bytes> spare_shards_;
    std::vector<std::vector<Bytes>> spare_lists_;
    std::vector<ByteView> data_views_;
    std::vector<std::uint8_t*> parity_places_;
    std::vector<Bytes> taken_;
};

}  // namespace orbenvaile::transport::sender
