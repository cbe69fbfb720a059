#include "orbenvaile/session/host_machine.hpp"

#include <algorithm>

#include "orbenvaile/wire/datagram.hpp"

namespace orbenvaile::session {

bool TokenBucket::take(std::uint64_t cost, std::uint64_t now_us) {
    const std::uint64_t elapsed = now_us > last_us ? now_us - last_us : 0;
    const std::uint64_t cap = burst * 1'000'000;
    const std::uint64_t refill = rate_per_s != 0 && elapsed > UINT64_MAX / rate_per_s ? UINT64_MAX : elapsed * rate_per_s;
    tokens = refill > cap - std::min(tokens, cap) ? cap : std::min(cap, tokens + refill);
    last_us = std::max(last_us, now_us);
    if (cost > UINT64_MAX / 1'000'000) return false;
    if (tokens < cost * 1'000'000) return false;
    tokens -= cost * 1'000'000;
    return true;
}

void HostMachine::path_up(std::uint64_t session, std::string_view log_line, std::uint64_t now_us) {
    HostStep step(*this, now_us);
    const HostViewer* v = find_viewer(session);
    if (v && ready_sessions_.insert(session).second) {
        log(std::string(log_line));
        push(host_out::ViewerReady{v->info});
    }
}

void HostMachine::relay_socket_ready(std::uint64_t session, std::uint64_t now_us) {
    HostStep step(*this, now_us);
    HostViewer* v = find_viewer(session);
    if (!v || v->closed || !v->via_relay) return;
    v->sender.send_path_packet(v->link, now_us);
}

void HostMachine::set_direct_route(std::uint64_t session, DirectRoute route, std::uint64_t now_us) {
    HostStep step(*this, now_us);
    HostViewer* v = find_viewer(session);
    if (!v || v->closed) return;
    v->route = std::move(route);
    v->link.route = true;
    v->silence.start(now_us + kSilenceUs);
    v->sender.tick(v->link, now_us);
}

void HostMachine::send_camera_frame(HostViewer& to, std::uint8_t source, const wire::camera::WholeFrame& frame,
                                    std::uint32_t time_ms, std::uint64_t now_us) {
    if (!to.grants.camera || to.closed || std::holds_alternative<std::monostate>(to.route)) return;
    const auto chunks = wire::camera::split_frame(frame.data, source, frame.frame_id, frame.flags,
                                                  wire::camera::chunk_size_for(to.sender.settings.datagram_size));
    if (chunks.empty()) return;
    for (const auto& chunk : chunks) to.sender.queue_stream_payload(chunk, wire::Datagram::stream_camera, time_ms);
    to.sender.tick(to.link, now_us);
}

void HostMachine::on_viewer_datagram(std::uint64_t session, ByteView plain, std::uint64_t now_us) {
    HostStep step(*this, now_us);
    HostViewer* v = find_viewer(session);
    if (!v) return;
    if (v->silence.armed()) v->silence.start(now_us + kSilenceUs);
    const auto datagram = wire::datagram::parse(plain);
    if (!datagram) return;
    if (const auto* nack = datagram->get_if<wire::Datagram::Nack>()) {
        v->sender.on_nack(v->link, nack->frame_id, nack->positions, now_us);
    } else if (const auto* request = datagram->get_if<wire::Datagram::KeyframeRequest>()) {
        v->sender.on_keyframe_request(v->link, request->frame_id, now_us);
    } else if (const auto* report = datagram->get_if<wire::Datagram::Report>()) {
        v->sender.on_report(v->rate, *report, now_us);
    } else if (const auto* payload = datagram->get_if<wire::Datagram::StreamPayload>()) {
        if (payload->stream == wire::Datagram::stream_camera) {
            on_camera_datagram(*v, *payload, now_us);
        } else {
            on_audio_datagram(*v, *payload, now_us);
        }
    }
    // Shards, heartbeats and keepalives only show that the path is alive.
}

void HostMachine::on_camera_datagram(HostViewer& v, const wire::Datagram::StreamPayload& payload,
                                     std::uint64_t now_us) {
    if (!v.grants.camera) return;
    const auto chunk = wire::camera::parse_chunk(payload.payload.view());
    if (!chunk || chunk->source != wire::CameraChunk::own_source) return;
    auto frame = v.camera_reassembler.push(*chunk);
    if (!frame) return;
    if (!v.camera_budget.take(std::max<std::size_t>(1200, frame->data.size()), now_us)) return;
    const auto voice = call_voices_.find(v.session);
    if (voice == call_voices_.end()) return;
    for (auto& [id, other] : viewers_)
        if (id != v.session) send_camera_frame(other, voice->second, *frame, payload.capture_time_ms, now_us);
    push(host_out::CameraFrame{v.session, model::CameraFrame{1, frame->frame_id, std::move(frame->data),
                                                              (frame->flags & 1) != 0, payload.capture_time_ms}});
}

void HostMachine::on_audio_datagram(HostViewer& v, const wire::Datagram::StreamPayload& payload,
                                    std::uint64_t now_us) {
    if (!v.grants.audio || !v.accepts_microphone || !v.audio_budget.take(1, now_us)) return;
    const ByteView bytes = payload.payload.view();
    push(host_out::Audio{v.session, model::AudioPacket{payload.stream, payload.sequence, payload.capture_time_ms,
                                                        Bytes(bytes.begin(), bytes.end())}});
    // A call member's voice goes on to the call's other members under its voice number; a viewer
    // outside the call neither hears it nor is heard.
    const auto voice = call_voices_.find(v.session);
    if (voice == call_voices_.end() || !v.grants.call) return;
    for (auto& [id, other] : viewers_) {
        if (id == v.session || !other.grants.call || !other.grants.audio || other.closed ||
            std::holds_alternative<std::monostate>(other.route))
            continue;
        other.sender.queue_stream_payload(bytes, voice->second, payload.capture_time_ms);
        other.sender.tick(other.link, now_us);
    }
}

}  // namespace orbenvaile::session
