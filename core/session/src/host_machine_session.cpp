#include "orbenvaile/session/host_machine.hpp"

#include "host_flags.hpp"
#include "orbenvaile/session/host_checks.hpp"
#include "orbenvaile/session/text.hpp"
#include "orbenvaile/wire/model_conversions.hpp"

namespace orbenvaile::session {

void HostMachine::on_session_message(Connection& c, HostViewer& v, wire::ControlMessage& message,
                                     std::uint64_t now_us) {
    const std::uint64_t session = v.session;
    if (auto* ping = message.get<wire::Ping>()) {
        send_now(c, wire::Pong{ping->viewer_time_ms, static_cast<std::uint32_t>(now_us / 1000)});
    } else if (auto* size = message.get<wire::ViewSize>()) {
        if (size->width > 0 && size->height > 0 && (size->width != v.width || size->height != v.height)) {
            v.width = size->width;
            v.height = size->height;
            push(host_out::Resize{session, size->width, size->height});
        }
    } else if (auto* camera = message.get<wire::CameraState>()) {
        if (v.grants.camera && !v.closed && camera->source == 1 && camera->on != v.camera_on) {
            v.camera_on = camera->on;
            announce_camera_state(session, camera->on);
            push(host_out::CameraState{session, camera->on});
        }
    } else if (auto* codecs = message.get<wire::Codecs>()) {
        if (v.ov1) push(host_out::Codecs{session, std::move(codecs->decoders)});
    } else if (auto* add = message.get<wire::CallAdd>()) {
        if (v.ov1 && v.grants.call && is_valid_call_uid(add->uid))
            push(host_out::CallAdd{session, add->uid, display_name_or_guest(add->name)});
    } else if (auto* share = message.get<wire::Share>()) {
        if (v.grants.call) {
            wire::Share s = std::move(*share);
            if (s.name) {
                std::string name = sanitize_display_name(*s.name, false, 32);
                s.name = name.empty() ? std::nullopt : std::optional<std::string>(std::move(name));
            }
            push(host_out::Share{session, wire::to_model(s)});
        }
    } else if (auto* watch = message.get<wire::WatchLoad>()) {
        v.watches_load = watch->on;
    } else if (auto* rate = message.get<wire::FrameRatePolicy>()) {
        if (v.grants.adaptive_rate) {
            v.quiet_below = rate->quiet_below ? std::optional<double>(clamp_quiet_below(*rate->quiet_below)) : std::nullopt;
            v.viewer_frame_cap = rate->max_frames_per_second
                                     ? std::optional<std::uint32_t>(clamp_frame_cap(*rate->max_frames_per_second))
                                     : std::nullopt;
        }
    } else if (auto* file = message.get<wire::FileChunk>()) {
        on_file(v, std::move(*file), now_us);
    } else if (ready_sessions_.count(session)) {
        on_ready_message(v, message, now_us);
    }
    // Messages only a host sends, and any other kind, are ignored.
}

// What touches the screen, the input, the clipboard and the sound waits until the session is ready.
void HostMachine::on_ready_message(HostViewer& v, wire::ControlMessage& message, std::uint64_t now_us) {
    const std::uint64_t session = v.session;
    if (auto* view = message.get<wire::ViewState>()) {
        if (v.grants.pauses_video && view->paused != v.paused) {
            v.paused = view->paused;
            if (!view->paused) v.resumed = true;
            log(view->paused ? "viewer " + v.info.remote_address + " is not looking: video paused"
                             : "viewer " + v.info.remote_address + " is looking again: video resumed");
            push(host_out::VideoPaused{session, view->paused});
        }
    } else if (auto* input = message.get<wire::InputEvent>()) {
        on_input(v, std::move(*input), now_us);
    } else if (auto* draw = message.get<wire::Draw>()) {
        if (v.grants.draw && !v.view_only) {
            model::DrawPiece piece;
            piece.stroke = draw->stroke;
            for (const auto& p : sanitize_draw_points<wire::DrawPoint>(draw->points)) piece.points.push_back(wire::to_model(p));
            piece.end = yes(draw->end);
            if (!piece.points.empty() || piece.end) push(host_out::Draw{session, std::move(piece)});
        }
    } else if (auto* curtain = message.get<wire::CurtainRequest>()) {
        if (!v.closed && !v.view_only && can_inject_input_ && v.ov1 && v.own_device && v.account_uid && !v.guest &&
            !v.grants.call) {
            push(host_out::Curtain{session, curtain->up});
        } else {
            log_once_per_address("curtain " + std::to_string(session),
                                 "viewer " + v.info.remote_address +
                                     ": curtain request dropped, only an own device in control may ask (said once per session)");
        }
    } else if (auto* audio = message.get<wire::AudioState>()) {
        if (v.grants.audio) push(host_out::AudioState{session, wire::to_model(*audio)});
    } else if (auto* clip = message.get<wire::Clipboard>()) {
        if (v.grants.clipboard && !v.view_only) push(host_out::Clipboard{session, std::move(clip->text)});
    }
}

void HostMachine::on_input(HostViewer& v, wire::InputEvent event, std::uint64_t now_us) {
    bool keep = true;
    std::visit(
        [&](auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, wire::CaseOwned<wire::Pointer>>) {
                const auto p = clamp_position(c._0.x, c._0.y);
                if (!p) return void(keep = false);
                c._0.x = p->x;
                c._0.y = p->y;
                c._0.clicks = clamp_clicks(c._0.clicks);
                c._0.modifiers = mask_modifiers(c._0.modifiers);
            } else if constexpr (std::is_same_v<T, wire::CaseOwned<wire::Scroll>>) {
                const auto p = clamp_position(c._0.x, c._0.y);
                const auto dx = clamp_scroll_delta(c._0.delta_x);
                const auto dy = clamp_scroll_delta(c._0.delta_y);
                if (!p || !dx || !dy) return void(keep = false);
                c._0.x = p->x;
                c._0.y = p->y;
                c._0.delta_x = *dx;
                c._0.delta_y = *dy;
                c._0.modifiers = mask_modifiers(c._0.modifiers);
            } else if constexpr (std::is_same_v<T, wire::CaseOwned<wire::Key>>) {
                c._0.modifiers = mask_modifiers(c._0.modifiers);
            } else {
                c._0 = cut_text_utf16(c._0);
                if (c._0.empty()) keep = false;
            }
        },
        event.value);
    if (!keep || v.view_only) return;
    const std::uint64_t session = v.session;
    if (controller_ && *controller_ != session) {
        const std::uint64_t since = now_us > last_control_input_us_ ? now_us - last_control_input_us_ : 0;
        if (since < kControlHoldUs) {
            // The viewer is told once, and the line said then; later held-back input says nothing.
            if (v.grants.control_status && !v.closed && !v.another_in_control) {
                v.another_in_control = true;
                wire::ControlStatus status;
                status.another_viewer_in_control = true;
                v.queued.emplace_back(status);
                log("viewer " + v.info.remote_address + ": input refused, another viewer is in control (told the viewer)");
            }
            return;
        }
    }
    controller_ = session;
    last_control_input_us_ = now_us;
    if (v.another_in_control) {
        v.another_in_control = false;
        wire::ControlStatus status;
        status.another_viewer_in_control = false;
        v.queued.emplace_back(status);
        log("viewer " + v.info.remote_address + ": input accepted again (told the viewer)");
    }
    v.last_input_us = now_us;
    push(host_out::Input{session, wire::to_model(event)});
}

void HostMachine::on_file(HostViewer& v, wire::FileChunk chunk, std::uint64_t) {
    if (!v.grants.files) return;
    auto refuse = [&](const char* error) {
        v.queued.emplace_back(wire::FileAck{chunk.id, 0, std::nullopt, std::string(error)});
    };
    if (!ready_sessions_.count(v.session)) return refuse("the session is still starting; drop it again");
    if (v.view_only) return refuse("the host set you to view only: it takes no files from you");
    push(host_out::FileChunk{v.session, std::move(chunk)});
}

std::optional<model::HostEvent> HostMachine::finish_file(std::uint64_t session, const wire::FileAck& ack,
                                                         std::optional<std::string> saved_path, std::uint64_t now_us) {
    {
        HostStep step(*this, now_us);
        if (HostViewer* v = find_viewer(session); v && !v->closed) v->queued.emplace_back(ack);
    }
    if (saved_path) return model::HostEvent{model::HostEvent::FileReceived{session, std::move(*saved_path)}};
    if (ack.error && *ack.error != "cancelled")
        return model::HostEvent{model::HostEvent::FileFailed{session, *ack.error}};
    return std::nullopt;
}

void HostMachine::set_audio(std::uint64_t session, const wire::AudioState& state, std::uint64_t now_us) {
    HostStep step(*this, now_us);
    HostViewer* v = find_viewer(session);
    if (v && v->grants.audio && !v->closed) {
        if (state.accepts_microphone) v->accepts_microphone = *state.accepts_microphone;
        v->queued.emplace_back(state);
    }
}

}  // namespace orbenvaile::session
