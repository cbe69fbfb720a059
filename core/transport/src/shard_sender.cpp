#include "orbenvaile/transport/shard_sender.hpp"

#include <algorithm>
#include <cassert>
#include <limits>

#include "orbenvaile/transport/datagram_seal.hpp"
#include "orbenvaile/transport/reed_solomon.hpp"

namespace orbenvaile::transport::sender {

namespace {

// Time since `then`; a clock that went back reads as no time at all.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

std::uint64_t retransmit_key(std::uint32_t frame_id, std::uint64_t position) {
    return (static_cast<std::uint64_t>(frame_id) << 16) | position;
}

// Microseconds that `bytes` take at `rate` bits per second.
std::uint64_t airtime_us(std::uint64_t bytes, std::uint64_t rate) {
    const std::uint64_t r = std::max<std::uint64_t>(rate, 1);
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(bytes) * 8'000'000 / r);
}

constexpr std::uint8_t retransmitted_flag = 0x04;
constexpr std::size_t compact_after = 256;
// Acknowledged entries of the frame log are dropped once more than this many have gathered, and
// no more than this many wait for acknowledgement.
constexpr std::size_t frame_log_keeps = 256;

// The plain size of a datagram laid out to be sealed where it lies.
std::size_t plain_size(const Bytes& unsealed) { return unsealed.size() - kSealOverhead; }

std::span<std::uint8_t> plain_part(Bytes& unsealed) {
    return std::span(unsealed).subspan(kSealHeadroom, plain_size(unsealed));
}

}  // namespace

Bytes unsealed_datagram(const wire::Datagram& d) {
    Bytes out(kSealOverhead + wire::datagram::encoded_size(d));
    wire::datagram::encode_into(d, plain_part(out));
    return out;
}

ByteView plain_datagram(const Bytes& unsealed) { return ByteView(unsealed).subspan(kSealHeadroom, plain_size(unsealed)); }

Bytes encode_video_shard(bool keyframe, bool parity, std::uint8_t parity_count, std::uint32_t frame_id,
                         std::uint16_t shard_index, std::uint16_t data_shard_count, std::uint32_t frame_length,
                         std::uint32_t capture_time_ms, ByteView shard) {
    wire::Datagram::Shard s;
    s.keyframe = keyframe;
    s.parity = parity;
    s.parity_count = parity_count;
    s.frame_id = frame_id;
    s.shard_index = shard_index;
    s.data_shard_count = data_shard_count;
    s.frame_length = frame_length;
    s.capture_time_ms = capture_time_ms;
    s.data = wire::ByteSlice::view_of(shard);
    return wire::datagram::encode(wire::Datagram(std::move(s)));
}

Result<std::uint32_t, std::string> ShardSender::submit_video(DatagramLink& link, ByteView frame, bool keyframe,
                                                             std::uint64_t now) {
    const std::uint64_t length = frame.size();
    const std::uint64_t s = std::max<std::uint64_t>(shard_size(settings), 1);
    const std::size_t k = reed_solomon::data_shard_count(length, s);
    const std::size_t m = reed_solomon::parity_count(k, settings);
    // The header carries the length in 32 bits; k + m within what a viewer holds fits its fields.
    if (k + m > max_frame_shards || length > std::numeric_limits<std::uint32_t>::max())
        return Err("the video frame is too large to send: " + std::to_string(length) + " bytes make " +
                   std::to_string(k + m) + " shards, and a viewer takes at most " + std::to_string(max_frame_shards));

    if (keyframe) {
        size_model.keyframe_size = length;
    } else if (size_model.last_frame_at) {
        const std::uint64_t periods = std::max<std::uint64_t>(1, since(now, *size_model.last_frame_at) / 16'667);
        size_model.delta_size = static_cast<double>(length) / static_cast<double>(periods);
    } else {
        size_model.delta_size = static_cast<double>(length);
    }
    size_model.last_frame_at = now;

    const std::uint32_t frame_id = next_frame_id++;
    const auto capture_ms = static_cast<std::uint32_t>(now / 1000);
    ++counters.frames_submitted;
    counters.bytes_submitted += length;
    if (keyframe) ++counters.keyframes_submitted;

    std::vector<ByteView>& data = data_views_;
    data.clear();
    for (std::size_t i = 0; i < k; ++i) {
        const std::size_t from = std::min<std::uint64_t>(i * s, length);
        const std::size_t to = std::min<std::uint64_t>((i + 1) * s, length);
        data.push_back(frame.subspan(from, to - from));
    }
    wire::Datagram::Shard header;
    header.keyframe = keyframe;
    header.parity_count = static_cast<std::uint8_t>(m);
    header.frame_id = frame_id;
    header.data_shard_count = static_cast<std::uint16_t>(k);
    header.frame_length = static_cast<std::uint32_t>(length);
    header.capture_time_ms = capture_ms;
    constexpr std::size_t shard_header = wire::Datagram::shard_header_size;
    std::vector<Bytes> shards;
    if (!spare_lists_.empty()) {
        shards = std::move(spare_lists_.back());
        spare_lists_.pop_back();
        shards.clear();
    }
    shards.reserve(k + m);
    for (std::size_t i = 0; i < k; ++i) {
        header.shard_index = static_cast<std::uint16_t>(i);
        header.data = wire::ByteSlice::view_of(data[i]);
        const wire::Datagram d(header);
        Bytes& datagram = new_shard(shards);
        datagram.resize(kSealOverhead + wire::datagram::encoded_size(d));
        wire::datagram::encode_into(d, plain_part(datagram));
    }
    if (m > 0) {
        // Parity is written straight into its datagrams, and the header around it.
        parity_places_.clear();
        for (std::size_t j = 0; j < m; ++j) {
            Bytes& datagram = new_shard(shards);
            datagram.resize(kSealOverhead + shard_header + s);
            parity_places_.push_back(plain_part(datagram).data() + shard_header);
        }
        reed_solomon::encode_into(data, parity_places_, s);
        header.parity = true;
        for (std::size_t j = 0; j < m; ++j) {
            header.shard_index = static_cast<std::uint16_t>(j);
            header.data = wire::ByteSlice::view_of(ByteView(parity_places_[j], s));
            wire::datagram::encode_into(wire::Datagram(header), plain_part(shards[k + j]));
        }
    }
    queue_frame(frame_id, keyframe, std::move(shards), k, length, now);
    tick(link, now);
    return frame_id;
}

Bytes& ShardSender::new_shard(std::vector<Bytes>& shards) {
    if (spare_shards_.empty()) {
        Bytes& fresh = shards.emplace_back();
        fresh.reserve(kMaxDatagram);
        return fresh;
    }
    Bytes& reused = shards.emplace_back(std::move(spare_shards_.back()));
    spare_shards_.pop_back();
    return reused;
}

void ShardSender::recycle(SentFrame& frame) {
    // Enough for a few frames' worth; beyond that the memory goes back.
    constexpr std::size_t keep_shards = 1024;
    constexpr std::size_t keep_lists = 16;
    for (Bytes& b : frame.shards)
        if (spare_shards_.size() < keep_shards && b.capacity() >= kMaxDatagram) spare_shards_.push_back(std::move(b));
    frame.shards.clear();
    if (spare_lists_.size() < keep_lists && frame.shards.capacity() > 0) spare_lists_.push_back(std::move(frame.shards));
}

void ShardSender::queue_frame(std::uint32_t frame_id, bool keyframe, std::vector<Bytes> shards,
                              std::size_t data_shards, std::uint64_t frame_length, std::uint64_t now) {
    if (keyframe) {
        // A keyframe makes every older frame useless to the viewer.
        shard_queue.clear();
        next_unsent = 0;
        retransmit_queue.clear();
        retransmit_keys.clear();
        retransmit_pending.clear();
        while (!sent_frames.empty()) drop_record(sent_frames.begin());
        last_keyframe_id = frame_id;
        force_keyframe = false;
        last_forced_keyframe.reset();
    }
    for (std::size_t p = 0; p < shards.size(); ++p)
        shard_queue.push_back(QueuedShard{frame_id, static_cast<std::uint16_t>(p), p >= data_shards, false});
    if (!shards.empty()) shard_queue.back().last_of_frame = true;
    SentFrame& sent = new_record(frame_id);
    sent.submitted_at = now;
    sent.frame_length = frame_length;
    sent.shards = std::move(shards);
    log_frame(frame_id, now);
    last_submit = now;
}

SentFrame& ShardSender::new_record(std::uint32_t frame_id) {
    const auto found = sent_frames.find(frame_id);
    if (found != sent_frames.end()) {
        recycle(found->second);  // a frame id used again (never, but for a record left behind)
        found->second = SentFrame{};
        return found->second;
    }
    if (spare_records_.empty()) return sent_frames[frame_id];
    auto node = std::move(spare_records_.back());
    spare_records_.pop_back();
    node.key() = frame_id;
    node.mapped() = SentFrame{};
    return sent_frames.insert(std::move(node)).position->second;
}

void ShardSender::drop_record(std::map<std::uint32_t, SentFrame>::iterator it) {
    // More than the frames a sender keeps for retransmission (3 s) is never needed.
    constexpr std::size_t keep_records = 512;
    recycle(it->second);
    auto node = sent_frames.extract(it);
    if (spare_records_.size() < keep_records) {
        if (spare_records_.capacity() == 0) spare_records_.reserve(keep_records);
        spare_records_.push_back(std::move(node));
    }
}

void ShardSender::log_frame(std::uint32_t frame_id, std::uint64_t now) {
    // At most frame_log_keeps acknowledged entries and one more waiting: room for all up front.
    if (frame_log.capacity() == 0) frame_log.reserve(2 * frame_log_keeps + 2);
    frame_log.push_back(FrameLogEntry{frame_id, now});
    // A viewer that stops reporting acknowledges nothing. The oldest waiting entry stays, since
    // its age is what holds the next frames back, and so do the newest; those between go.
    if (frame_log.size() - first_unacknowledged > frame_log_keeps)
        frame_log.erase(frame_log.begin() + static_cast<std::ptrdiff_t>(first_unacknowledged) + 1);
}

void ShardSender::acknowledge(std::uint32_t frame_id) {
    while (first_unacknowledged < frame_log.size() && frame_log[first_unacknowledged].frame_id <= frame_id)
        ++first_unacknowledged;
    if (first_unacknowledged > frame_log_keeps) {
        frame_log.erase(frame_log.begin(), frame_log.begin() + static_cast<std::ptrdiff_t>(first_unacknowledged));
        first_unacknowledged = 0;
    }
}

void ShardSender::queue_stream_payload(ByteView payload, std::uint8_t stream, std::uint32_t time_ms) {
    wire::Datagram::StreamPayload sp;
    sp.stream = stream;
    sp.sequence = stream_sequence[stream]++;
    sp.capture_time_ms = time_ms;
    sp.payload = wire::ByteSlice::view_of(payload);
    Bytes datagram = unsealed_datagram(wire::Datagram(std::move(sp)));

    const std::uint64_t budget = std::max<std::uint64_t>(
        65'536, static_cast<std::uint64_t>(static_cast<unsigned __int128>(settings.pacing_rate) * 200'000 / 8'000'000));
    while (stream_queued_bytes + plain_size(datagram) > budget && !stream_queue.empty()) {
        stream_queued_bytes -= plain_size(stream_queue.front());
        stream_queue.pop_front();
    }
    stream_queued_bytes += plain_size(datagram);
    stream_queue.push_back(std::move(datagram));
}

void ShardSender::on_nack(DatagramLink& link, std::uint32_t frame_id, const wire::NackPositions& positions,
                          std::uint64_t now) {
    queue_retransmissions(frame_id, positions, now);
    tick(link, now);
}

void ShardSender::on_keyframe_request(DatagramLink& link, std::uint32_t frame_id, std::uint64_t now) {
    keyframe_request(frame_id, now);
    tick(link, now);
}

bool ShardSender::queue_retransmissions(std::uint32_t frame_id, const wire::NackPositions& positions,
                                        std::uint64_t now) {
    if (last_keyframe_id && frame_id < *last_keyframe_id) return false;
    const auto it = sent_frames.find(frame_id);
    if (it == sent_frames.end()) return keyframe_request(frame_id, now);  // expired: lost for good
    SentFrame& frame = it->second;
    const std::size_t count = positions.empty() ? frame.shards.size() : positions.size();
    bool queued = false;
    for (std::size_t n = 0; n < count; ++n) {
        const std::uint64_t p = positions.empty() ? n : positions[n];
        if (p >= frame.shards.size()) continue;
        const std::uint64_t key = retransmit_key(frame_id, p);
        if (retransmit_pending.contains(key)) continue;
        const auto last = frame.resent.find(p);
        if (last != frame.resent.end() && (now < last->second || now - last->second < settings.retransmit_holdoff_us))
            continue;
        frame.resent[p] = now;
        Bytes copy = frame.shards[p];
        plain_part(copy)[1] |= retransmitted_flag;  // every shard has its full header
        retransmit_queue.push_back(std::move(copy));
        retransmit_keys.emplace_back(frame_id, p);
        retransmit_pending.insert(key);
        queued = true;
    }
    return queued;
}

bool ShardSender::keyframe_request(std::uint32_t frame_id, std::uint64_t now) {
    if (last_keyframe_id && frame_id < *last_keyframe_id) return false;
    if (last_forced_keyframe && (now < *last_forced_keyframe || now - *last_forced_keyframe < settings.keyframe_gate_us))
        return false;
    force_keyframe = true;
    return true;
}

void ShardSender::sweep(std::uint64_t now) {
    if (!(now >= last_sweep + 10'000 || now < last_sweep)) return;
    last_sweep = now;
    std::uint64_t kept = 0;
    std::vector<std::uint32_t>& expired = expired_;
    expired.clear();
    for (auto it = sent_frames.rbegin(); it != sent_frames.rend(); ++it) {
        const SentFrame& f = it->second;
        if (!f.paced_out_at) continue;
        const std::uint64_t age = since(now, *f.paced_out_at);
        if (age <= settings.keep_recent_us) continue;
        kept += f.frame_length;
        if (age > settings.max_age_us || kept > settings.max_kept_bytes) expired.push_back(it->first);
    }
    for (std::uint32_t id : expired) drop_record(sent_frames.find(id));
}

void ShardSender::send_path_packet(DatagramLink& link, std::uint64_t now) {
    if (!link.route || link.closed || !link.via_relay) return;
    last_path_packet = now;
    if (link.seal) {
        const auto wall_ms = static_cast<std::uint64_t>(static_cast<std::int64_t>(now / 1000) + link.clock_offset_ms);
        if (auto packet = link.seal->path_packet(wall_ms)) link.send.push_back(std::move(*packet));
    }
}

void ShardSender::tick(DatagramLink& link, std::uint64_t now) {
    if (!link.route || link.closed) return;

    if (link.via_relay && (!last_path_packet || since(now, *last_path_packet) > 999'999)) send_path_packet(link, now);

    sweep(now);

    const std::uint64_t rate = std::max<std::uint64_t>(settings.pacing_rate, 1);
    const std::uint64_t window = std::max<std::uint64_t>(
        2'000, static_cast<std::uint64_t>(static_cast<unsigned __int128>(settings.datagram_size) * 128'000'000 / rate));
    if (pacing_clock + window < now) pacing_clock = now - window;

    std::vector<Bytes>& taken = taken_;
    taken.clear();
    bool video_taken = false;
    while (pacing_clock <= now) {
        Bytes datagram;
        if (!stream_queue.empty()) {
            datagram = std::move(stream_queue.front());
            stream_queue.pop_front();
            stream_queued_bytes -= plain_size(datagram);
            ++counters.stream_payloads_sent;
        } else if (!retransmit_queue.empty()) {
            assert(retransmit_keys.size() == retransmit_queue.size() && "in step");
            datagram = std::move(retransmit_queue.front());
            retransmit_queue.pop_front();
            const auto [frame_id, position] = retransmit_keys.front();
            retransmit_keys.pop_front();
            retransmit_pending.erase(retransmit_key(frame_id, position));
            ++counters.retransmissions_sent;
            video_taken = true;
        } else if (next_unsent < shard_queue.size()) {
            const QueuedShard& item = shard_queue[next_unsent++];
            // A frame is swept only once paced out, so its queued shards are still there.
            const auto it = sent_frames.find(item.frame_id);
            if (it == sent_frames.end() || item.position >= it->second.shards.size()) continue;
            // The frame keeps its plain datagram for retransmission; the copy that goes is
            // written into a buffer the link has had back from datagrams sent before.
            const Bytes& kept = it->second.shards[item.position];
            datagram = link.take_spare();
            datagram.assign(kept.begin(), kept.end());
            ++(item.parity ? counters.parity_shards_sent : counters.data_shards_sent);
            if (item.last_of_frame) {
                it->second.paced_out_at = now;
                max_pacing_delay = std::max(max_pacing_delay, since(now, it->second.submitted_at));
            }
            video_taken = true;
        } else {
            break;
        }
        pacing_clock += airtime_us(plain_size(datagram), rate);
        counters.bytes_sent += plain_size(datagram);
        taken.push_back(std::move(datagram));
    }

    if (next_unsent == shard_queue.size()) {
        shard_queue.clear();
        next_unsent = 0;
    } else if (next_unsent > compact_after) {
        shard_queue.erase(shard_queue.begin(), shard_queue.begin() + static_cast<std::ptrdiff_t>(next_unsent));
        next_unsent = 0;
    }

    bool heartbeat = false;
    if (!video_taken && shard_queue.empty() && retransmit_queue.empty() && next_frame_id != 0 &&
        since(now, last_send) >= settings.heartbeat_idle_us) {
        Bytes hb = unsealed_datagram(wire::Datagram(wire::Datagram::Heartbeat{next_frame_id - 1}));
        ++counters.heartbeats_sent;
        counters.bytes_sent += plain_size(hb);
        taken.push_back(std::move(hb));
        heartbeat = true;
    }
    if (video_taken || heartbeat) last_send = now;

    if (link.seal)
        for (Bytes& d : taken) {
            link.seal->seal_in_place(d);
            link.send.push_back(std::move(d));
        }

    std::uint64_t delay;
    if (unsent_shards() == 0 && retransmit_queue.empty()) {
        std::uint64_t next;
        if (!stream_queue.empty())
            next = std::max(pacing_clock, now);
        else if (next_frame_id == 0)
            next = now + 1'000'000;
        else
            next = std::max(last_send + settings.heartbeat_idle_us, now);
        if (link.via_relay) next = std::min(next, last_path_packet.value_or(now) + 1'000'000);
        delay = next > now ? next - now : 0;
        if (delay <= 1'000) delay = 1'000;
    } else {
        delay = 1'000;
    }
    next_tick = now + delay;
}

}  // namespace orbenvaile::transport::sender
