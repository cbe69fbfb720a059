#include "orbenvaile/transport/frame_receiver.hpp"

#include <algorithm>
#include <cstring>

#include "orbenvaile/transport/reed_solomon.hpp"

namespace orbenvaile::transport::receiver {

namespace {

std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

// How long after an ask a frame known only by its id may be asked for again: the wait, once more
// for each earlier ask, at most four times over. (A missing shard is asked for again after one
// wait: the wait already covers the path's round trip, and on a long path every extra wait holds
// the frames behind it, and the host's acknowledgement, for another round trip.)
std::uint64_t repeat_after(std::uint32_t times_asked, std::uint64_t wait) {
    return std::min<std::uint64_t>(std::max<std::uint32_t>(times_asked, 1), 4) * wait;
}

}  // namespace

FrameReceiver::FrameReceiver(TransportSettings settings) : settings_(settings) {}

const ReceivedFrame* FrameReceiver::frame_for_testing(std::uint32_t id) const {
    const auto it = frames_.find(id);
    return it == frames_.end() ? nullptr : &it->second;
}

std::uint64_t FrameReceiver::nack_wait_us() const {
    return std::max(settings_.nack_min_wait_us, round_trip_us_ + round_trip_us_ / 4 + 5'000);
}

void FrameReceiver::note_control_round_trip(std::uint64_t round_trip_us) {
    recent_pings_[pings_noted_++ % recent_pings_.size()] = round_trip_us;
    // The middle of the last three pings (the latest while fewer are in): one answered late by a
    // stall on either side says nothing of the path. Until a resend is measured it stands in; after that it keeps feeding the
    // estimate, so one bad sample can never hold it for the rest of the session.
    std::array<std::uint64_t, 3> last{};
    const std::size_t n = std::min(pings_noted_, last.size());
    for (std::size_t i = 0; i < n; ++i) last[i] = recent_pings_[(pings_noted_ - 1 - i) % recent_pings_.size()];
    std::sort(last.begin(), last.begin() + static_cast<std::ptrdiff_t>(n));
    const std::uint64_t path = n < last.size() ? round_trip_us : last[n / 2];
    round_trip_us_ = round_trip_known_ ? (path + 3 * round_trip_us_) / 4 : path;
}

std::optional<std::uint64_t> FrameReceiver::ping_floor_us() const {
    if (pings_noted_ == 0) return std::nullopt;
    const auto kept = std::min<std::size_t>(pings_noted_, recent_pings_.size());
    return *std::min_element(recent_pings_.begin(), recent_pings_.begin() + static_cast<std::ptrdiff_t>(kept));
}

std::optional<std::uint64_t> FrameReceiver::next_wakeup(std::uint64_t now) const {
    std::optional<std::uint64_t> next;
    // Every candidate is clamped, the first one too: what fell due while nobody polled is due now.
    auto consider = [&](std::uint64_t at) {
        const std::uint64_t due = std::max(at, now);
        next = next ? std::min(*next, due) : due;
    };
    const std::uint64_t wait = nack_wait_us();
    for (const auto& [id, f] : frames_) {
        if (f.assembled) continue;  // after a poll it waits behind a gap that only a datagram can fill
        if (!f.initialised) {
            // Both clocks must have run out: the first delay (restarted by a tail mark) and the repeat.
            std::uint64_t at = f.noted_at + settings_.nack_first_delay_us;
            if (f.ask_state == ReceivedFrame::AskState::asked) at = std::max(at, f.asked_at + repeat_after(f.ask_count, wait));
            consider(at);
            continue;
        }
        if ((keyframe_wanted_ && !f.keyframe) || (f.m > 0 && !f.tail_seen)) continue;
        // As the loss lists pick: positions asked within the wait stand for as many needed shards,
        // and only the shards still needed beyond them are asked for now.
        const std::int64_t needed = std::int64_t{f.k} - f.data_received - (f.m > 0 ? f.parity_received : 0);
        if (needed <= 0) continue;
        std::int64_t recent = 0;
        for (const auto& [pos, ms] : f.missing)
            if (ms.asked && now < ask_due_at(ms, wait)) {
                ++recent;
                consider(ask_due_at(ms, wait));
            }
        if (needed > recent)
            for (const auto& [pos, ms] : f.missing)
                if (!ms.asked || now >= ask_due_at(ms, wait)) consider(ask_due_at(ms, wait));
    }
    if (keyframe_wanted_)
        consider(last_keyframe_request_ ? *last_keyframe_request_ + std::max<std::uint64_t>(30'000, wait) : now);
    if (report_state_ == ReportState::due)
        consider(last_report_sent_ ? *last_report_sent_ + settings_.report_interval_us : now);
    else if (report_state_ == ReportState::sent && repeats_left_ > 0)
        consider(repeat_at_);
    return next;
}

void FrameReceiver::on_datagram(ByteView plain, std::uint64_t now) {
    const auto parsed = wire::datagram::parse(plain);
    if (!parsed) return;
    if (const auto* shard = parsed->get_if<wire::Datagram::Shard>()) {
        on_shard(*shard, plain.size(), now);
    } else if (const auto* hb = parsed->get_if<wire::Datagram::Heartbeat>()) {
        note_shards(hb->highest_frame_id, true, now);
    } else if (const auto* sp = parsed->get_if<wire::Datagram::StreamPayload>()) {
        counters_.bytes_received += static_cast<std::uint32_t>(plain.size());
        ++counters_.stream_payloads_received;
        const ByteView p = sp->payload.view();
        payloads_.push_back(ReceivedPayload{Bytes(p.begin(), p.end()), sp->stream, sp->sequence, sp->capture_time_ms});
    }
}

ReceivedFrame FrameReceiver::take(std::map<std::uint32_t, ReceivedFrame>::iterator it) {
    // An assembled frame holds its bytes until it leaves, so it keeps its slots until then.
    ReceivedFrame f = std::move(frames_.extract(it).mapped());
    if (f.initialised) slots_ -= f.k + f.m;
    return f;
}

void FrameReceiver::forget_through(std::uint32_t frame_id) {
    auto it = frames_.begin();
    while (it != frames_.end() && it->first <= frame_id) {
        auto next = std::next(it);
        take(it);
        ++counters_.frames_lost;
        it = next;
    }
    keyframe_wanted_ = std::max(keyframe_wanted_.value_or(frame_id), frame_id);
    highest_noted_ = std::max(highest_noted_.value_or(frame_id), frame_id);
    last_delivered_ = std::max(last_delivered_.value_or(frame_id), frame_id);
}

void FrameReceiver::want_keyframe() {
    if (!frames_.empty()) {
        forget_through(frames_.rbegin()->first);
        return;
    }
    const std::optional<std::uint32_t> after = last_delivered_ ? last_delivered_ : highest_noted_;
    if (after) keyframe_wanted_ = std::max(keyframe_wanted_.value_or(*after), *after);
}

std::uint64_t FrameReceiver::ask_due_at(const MissingShard& ms, std::uint64_t wait) const {
    // A shard merely overtaken by a later one turns up within the reorder delay.
    return ms.asked ? ms.asked_at + wait : ms.noted_at + settings_.nack_first_delay_us;
}

void FrameReceiver::mark_tail_seen(ReceivedFrame& f, std::uint64_t now) {
    f.tail_seen = true;
    if (!f.initialised) {
        // Known only by its id: every shard of it has been sent, so start its asking clock afresh.
        f.noted_at = now;
        return;
    }
    for (std::uint32_t i = 0; i < f.k; ++i)
        if (!f.data[i]) f.missing.try_emplace(i, MissingShard{.noted_at = now});
}

void FrameReceiver::note_shards(std::uint32_t frame_id, bool inclusive, std::uint64_t now) {
    std::uint64_t start = 0;
    if (highest_noted_)
        start = std::uint64_t{*highest_noted_} + 1;
    else if (last_delivered_)
        start = std::uint64_t{*last_delivered_} + 1;
    if (last_delivered_) start = std::max(start, std::uint64_t{*last_delivered_} + 1);
    const std::uint64_t end = std::uint64_t{frame_id} + (inclusive ? 1 : 0);  // exclusive

    if (end > start) {
        std::uint64_t tracked = 0;
        for (auto it = frames_.lower_bound(static_cast<std::uint32_t>(start));
             it != frames_.end() && it->first < end; ++it)
            ++tracked;
        const std::uint64_t fresh = end - start - tracked;
        const std::uint64_t window = settings_.frame_window;
        if (fresh > window || 2 * window < frames_.size() + fresh) {
            forget_through(static_cast<std::uint32_t>(end - 1));
        } else {
            for (std::uint64_t id = start; id < end; ++id) {
                auto [it, added] = frames_.try_emplace(static_cast<std::uint32_t>(id));
                if (!added) continue;
                it->second.ask_state = ReceivedFrame::AskState::noted;
                it->second.noted_at = now;
            }
        }
    }

    bool raised = false;
    if (!highest_noted_ || frame_id > *highest_noted_) {
        highest_noted_ = frame_id;
        raised = true;
    }
    if (raised || inclusive) {
        // A newer frame means every shard of the older ones has been sent. A heartbeat (inclusive)
        // is sent only once the queues are empty, so it vouches for its own frame as well.
        for (auto& [id, f] : frames_) {
            if (id > frame_id || (id == frame_id && !inclusive)) break;
            if (!f.assembled && !f.tail_seen) mark_tail_seen(f, now);
        }
    }
}

bool FrameReceiver::set_up(ReceivedFrame& f, std::uint32_t frame_id, const wire::Datagram::Shard& shard,
                           std::uint64_t now) {
    const std::uint64_t k = shard.data_shard_count;
    const std::uint64_t m = shard.parity_count;
    const std::uint64_t s = shard_size(settings_);
    if (k == 0 || k + m > max_frame_shards || s == 0) return false;
    // The length must cut into exactly k shards; otherwise the last shard's size means nothing.
    if (reed_solomon::data_shard_count(shard.frame_length, s) != k) return false;
    if (slots_ + k + m > max_frame_shards) {
        if (!frames_.empty() && frames_.begin()->first < frame_id) forget_through(frame_id - 1);
        if (slots_ + k + m > max_frame_shards) return false;
    }
    f.k = static_cast<std::uint32_t>(k);
    f.m = static_cast<std::uint32_t>(m);
    f.frame_length = shard.frame_length;
    f.keyframe = shard.keyframe;
    f.capture_time_ms = shard.capture_time_ms;
    f.initialised = true;
    f.first_shard_at = now;
    f.data.assign(k, std::nullopt);
    f.parity.assign(m, std::nullopt);
    slots_ += k + m;
    return true;
}

void FrameReceiver::on_shard(const wire::Datagram::Shard& shard, std::size_t datagram_length, std::uint64_t now) {
    counters_.bytes_received += static_cast<std::uint32_t>(datagram_length);
    ++counters_.shards_received;
    const std::uint64_t s = shard_size(settings_);
    const ByteView payload = shard.data.view();
    if (payload.size() > s) return;
    const std::uint32_t id = shard.frame_id;
    if (last_delivered_ && id <= *last_delivered_) {
        ++counters_.duplicate_shards;
        return;
    }

    note_shards(id, false, now);
    if (frames_.size() > 2 * std::uint64_t{settings_.frame_window} && frames_.begin()->first < id)
        forget_through(frames_.begin()->first);

    ReceivedFrame f;
    if (auto node = frames_.extract(id)) f = std::move(node.mapped());
    auto put_back = [&] { frames_.insert_or_assign(id, std::move(f)); };

    if (f.assembled) {
        ++counters_.duplicate_shards;
        return put_back();
    }
    const bool noted_before = f.ask_state != ReceivedFrame::AskState::not_noted;
    if (!f.initialised && !set_up(f, id, shard, now)) {
        // The frame cannot be received: it is lost, and the frames after it must not wait for it.
        put_back();
        forget_through(id);
        return;
    }

    // Slots: data shards must be exactly their size (the last one L - (k-1)s), parity exactly s;
    // zero-padding a short shard would rebuild wrong bytes.
    std::optional<Bytes>* slot;
    std::uint32_t position;
    std::uint64_t expected;
    if (shard.parity) {
        if (shard.shard_index >= f.m) return put_back();
        slot = &f.parity[shard.shard_index];
        position = f.k + shard.shard_index;
        expected = s;
    } else {
        if (shard.shard_index >= f.k) return put_back();
        slot = &f.data[shard.shard_index];
        position = shard.shard_index;
        expected = std::uint32_t{shard.shard_index} + 1 < f.k ? s : f.frame_length - std::uint64_t{f.k - 1} * s;
    }
    if (payload.size() != expected) return put_back();
    if (*slot) {
        ++counters_.duplicate_shards;
        return put_back();
    }
    slot->emplace(payload.begin(), payload.end());
    ++(shard.parity ? f.parity_received : f.data_received);
    f.last_shard_at = now;
    if (const auto miss = f.missing.find(position); miss != f.missing.end()) {
        if (shard.retransmitted && miss->second.ask_count == 1) {
            const std::uint64_t sample = since(now, miss->second.asked_at);
            // A resend back in far less than the path's ping answered an earlier ask (or waited
            // out a stall on this side): it says nothing of the path and is not taken.
            const auto floor = ping_floor_us();
            if (!floor || sample >= *floor / 2) {
                round_trip_us_ = round_trip_known_ || floor ? (sample + 4 * round_trip_us_) / 5 : sample;
                round_trip_known_ = true;
            }
        }
        f.missing.erase(miss);
    }
    if (shard.retransmitted && !shard.parity) f.used_retransmit = true;

    if (!shard.retransmitted) {
        for (std::uint32_t i = f.next_position; i < std::min(position, f.k); ++i)
            if (!f.data[i]) f.missing.try_emplace(i, MissingShard{.noted_at = now});
        f.next_position = std::max(f.next_position, position + 1);
    }
    if (f.next_position >= f.k + f.m || noted_before || f.tail_seen) mark_tail_seen(f, now);

    try_assemble(f, now);
    put_back();
}

void FrameReceiver::try_assemble(ReceivedFrame& f, std::uint64_t now) {
    if (f.assembled) return;
    const std::uint64_t s = shard_size(settings_);
    if (f.data_received < f.k) {
        if (f.m == 0 || f.data_received + f.parity_received < f.k) return;
        if (!reed_solomon::reconstruct(f.data, f.parity, s)) return;
        f.used_fec = true;
    }
    Bytes joined;
    joined.reserve(std::uint64_t{f.k} * s);
    for (const auto& d : f.data) joined.insert(joined.end(), d->begin(), d->end());
    joined.resize(f.frame_length);
    f.assembled = std::move(joined);
    f.assembled_at = now;
    f.data.clear();
    f.data.shrink_to_fit();
    f.parity.clear();
    f.parity.shrink_to_fit();
    f.missing.clear();
}

void FrameReceiver::deliver(std::uint32_t id, ReceivedFrame f, std::uint64_t now) {
    last_delivered_ = id;
    ++counters_.frames_delivered;
    ++counters_.report_counter;
    if (f.used_fec) ++counters_.frames_rebuilt_by_parity;
    if (f.used_retransmit) ++counters_.frames_completed_by_retransmit;
    report_state_ = ReportState::due;
    report_due_since_ = now;
    report_frame_id_ = id;
    report_frame_time_ms_ = f.capture_time_ms;
    if (f.keyframe && (!keyframe_wanted_ || id > *keyframe_wanted_)) {
        keyframe_wanted_.reset();
        last_keyframe_request_.reset();
    }
    if (f.k >= settings_.burst_min_shards && f.assembled_at > f.first_shard_at) {
        burst_bytes_ = static_cast<std::uint32_t>(f.frame_length);
        burst_us_ = f.assembled_at - f.first_shard_at;
        burst_limited_ = f.used_retransmit;
    }
    delivered_.push_back(
        DeliveredFrame{id, std::move(*f.assembled), f.keyframe, f.capture_time_ms, f.used_fec, f.used_retransmit});
}

void FrameReceiver::send_report(std::uint64_t now) {
    wire::Datagram::Report r;
    r.frame_id = report_frame_id_;
    r.frame_time_ms = report_frame_time_ms_;
    r.bytes_received = counters_.bytes_received;
    r.counter = counters_.report_counter;
    r.viewer_time_ms = static_cast<std::uint32_t>(now / 1000);
    r.hold_ms = static_cast<std::uint16_t>(std::min<std::uint64_t>(since(now, report_due_since_) / 1000, 65'535));
    // A burst goes out once: the host would count a repeated stale burst as a new shortfall.
    if (burst_limited_ && reported_burst_ != std::pair{burst_bytes_, burst_us_}) {
        r.burst_bytes = burst_bytes_;
        r.burst_ms = static_cast<std::uint16_t>(std::min<std::uint64_t>(burst_us_ / 1000, 65'535));
        r.burst_limited = *burst_limited_;
        reported_burst_ = std::pair{burst_bytes_, burst_us_};
    }
    last_report_ = wire::datagram::encode(wire::Datagram(r));
    queue(last_report_);
    report_state_ = ReportState::sent;
    last_report_sent_ = now;
    repeats_left_ = settings_.report_repeats;
    repeat_interval_us_ = 2 * settings_.report_interval_us;
    repeat_at_ = now + repeat_interval_us_;
}

void FrameReceiver::send_loss_lists(std::uint64_t now) {
    const std::uint64_t wait = nack_wait_us();
    const std::uint64_t give_up_quiet = std::max(wait, settings_.frame_give_up_us / 2);
    constexpr std::uint64_t list_header = wire::Datagram::nack_header_size;
    const std::size_t per_list =
        std::max<std::uint64_t>(1, (settings_.datagram_size - std::min(settings_.datagram_size, list_header)) / 2);

    auto it = frames_.begin();
    while (it != frames_.end()) {
        const std::uint32_t id = it->first;
        ReceivedFrame& f = it->second;
        if (f.assembled) {
            ++it;
            continue;
        }
        if (!f.initialised) {
            const bool asked = f.ask_state == ReceivedFrame::AskState::asked;
            if (since(now, f.noted_at) >= settings_.nack_first_delay_us &&
                (!asked || since(now, f.asked_at) >= repeat_after(f.ask_count, wait))) {
                const std::uint64_t age = since(now, f.noted_at);
                if (f.ask_count >= settings_.max_asks && age >= settings_.frame_give_up_us && age >= give_up_quiet) {
                    forget_through(id);
                    it = frames_.upper_bound(id);
                    continue;
                }
                queue(wire::datagram::encode(wire::Datagram(wire::Datagram::Nack{id, {}})));
                ++counters_.loss_lists_sent;
                ++f.ask_count;
                f.asked_at = now;
                f.ask_state = ReceivedFrame::AskState::asked;
            }
            ++it;
            continue;
        }

        if ((keyframe_wanted_ && !f.keyframe) || (f.m > 0 && !f.tail_seen)) {
            ++it;
            continue;
        }
        const std::int64_t needed = std::int64_t{f.k} - f.data_received - (f.m > 0 ? f.parity_received : 0);
        std::int64_t recent = 0;
        for (const auto& [pos, ms] : f.missing)
            if (ms.asked && now < ask_due_at(ms, wait)) ++recent;
        if (needed <= recent) {
            ++it;
            continue;
        }
        std::vector<std::uint16_t> picked;
        bool give_up = false;
        for (auto& [pos, ms] : f.missing) {
            if (static_cast<std::int64_t>(picked.size()) >= needed - recent) break;
            if (now < ask_due_at(ms, wait)) continue;
            // Due once more after every ask it was allowed, long after the first, and nothing of
            // the frame arrives any more: it will not come.
            if (ms.ask_count >= settings_.max_asks && since(now, ms.first_asked_at) >= settings_.frame_give_up_us &&
                since(now, f.last_shard_at) >= give_up_quiet)
                give_up = true;
            picked.push_back(static_cast<std::uint16_t>(pos));
        }
        if (give_up) {
            forget_through(id);
            it = frames_.upper_bound(id);
            continue;
        }
        for (std::uint16_t pos : picked) {
            MissingShard& ms = f.missing[pos];
            if (!ms.asked) ms.first_asked_at = now;
            ms.asked = true;
            ms.asked_at = now;
            ++ms.ask_count;
        }
        for (std::size_t from = 0; from < picked.size(); from += per_list) {
            const std::size_t to = std::min(picked.size(), from + per_list);
            queue(wire::datagram::encode(wire::Datagram(wire::Datagram::Nack{
                id, wire::NackPositions(std::vector<std::uint16_t>(picked.begin() + from, picked.begin() + to))})));
            ++counters_.loss_lists_sent;
        }
        counters_.positions_asked += picked.size();
        ++it;
    }
}

void FrameReceiver::poll(DatagramLink& link, std::uint64_t now) {
    // 1. Delivery in frame order, or a jump to a complete keyframe.
    for (;;) {
        if (last_delivered_ && !keyframe_wanted_) {
            const auto next = frames_.find(*last_delivered_ + 1);
            if (next != frames_.end() && next->second.assembled) {
                const std::uint32_t id = next->first;
                deliver(id, take(next), now);
                continue;
            }
        }
        auto key = std::find_if(frames_.begin(), frames_.end(),
                                [](const auto& e) { return e.second.assembled && e.second.keyframe; });
        if (key == frames_.end()) break;
        while (frames_.begin() != key) take(frames_.begin());
        const std::uint32_t id = key->first;
        deliver(id, take(key), now);
    }

    // 2. Reports, and repeats of the last one while no newer replaces it.
    if (report_state_ == ReportState::due &&
        (!last_report_sent_ || since(now, *last_report_sent_) >= settings_.report_interval_us)) {
        send_report(now);
    } else if (report_state_ == ReportState::sent && repeats_left_ > 0 && now >= repeat_at_) {
        queue(last_report_);
        --repeats_left_;
        repeat_interval_us_ *= 2;
        repeat_at_ += repeat_interval_us_;
    }

    // 3. Loss lists.
    send_loss_lists(now);

    // 4. Keyframe request.
    if (keyframe_wanted_ &&
        (!last_keyframe_request_ || since(now, *last_keyframe_request_) >= std::max<std::uint64_t>(30'000, nack_wait_us()))) {
        queue(wire::datagram::encode(wire::Datagram(wire::Datagram::KeyframeRequest{*keyframe_wanted_})));
        last_keyframe_request_ = now;
        ++counters_.keyframe_requests_sent;
    }

    // 5. Seal and hand out.
    if (!link.closed && link.route && link.seal)
        for (const Bytes& d : outgoing_) link.send.push_back(link.seal->seal(d));
    outgoing_.clear();
}

}  // namespace orbenvaile::transport::receiver
