// The steps behind the host engine's operations on the sessions: stopping, the policy's browser
// rule, revocations, and what this Mac tells its viewers (view only, the pointer, screen sharing in
// a call, the curtain, the encoded stream, call names, the clipboard, its load).
#include <algorithm>

#include "host_rates.hpp"
#include "orbenvaile/session/host_machine.hpp"
#include "orbenvaile/session/peer_failures.hpp"
#include "orbenvaile/session/text.hpp"
#include "orbenvaile/wire/camera.hpp"
#include "orbenvaile/wire/json_writer.hpp"
#include "orbenvaile/wire/model_conversions.hpp"

namespace orbenvaile::session {
namespace {

constexpr std::string_view kNoBrowsers = "this Mac does not allow browsers";
constexpr std::string_view kRevoked = "this device was revoked by the host";
constexpr std::uint64_t kPointerNoticeUs = 2'000'000;
// The encoded stream's pixel rate: 20 Mbit/s for 5120 x 2880, in proportion to the pixel count.
constexpr double kReferenceBitsPerSecond = 20'000'000.0;
constexpr double kReferencePixels = 14'745'600.0;

std::string_view sharing_name(ClipboardSharing sharing) {
    switch (sharing) {
        case ClipboardSharing::OwnDevices: return "ownDevices";
        case ClipboardSharing::Everyone: return "everyone";
        case ClipboardSharing::Nobody: return "nobody";
    }
    return "nobody";
}

wire::ControlStatus status_with(void (*set)(wire::ControlStatus&)) {
    wire::ControlStatus status;
    set(status);
    return status;
}

}  // namespace

void HostMachine::stop(std::uint64_t now_us) {
    HostStep step(*this, now_us);
    std::vector<std::uint64_t> sessions;
    for (const auto& [id, v] : viewers_) sessions.push_back(id);
    for (const auto session : sessions) close_viewer(session, peer_failure::kHostStopped, now_us);
    std::vector<std::uint64_t> ids;
    for (const auto& [id, c] : connections_) ids.push_back(id);
    for (const auto id : ids) send_failure(id, CloseTag::HostStopped, peer_failure::kHostStopped, now_us);
}

void HostMachine::withdraw_browsers() {
    // At the time of the machine's last step: this is no step of the clock's own.
    const std::uint64_t t = now_us_;
    HostStep step(*this, t);
    std::vector<std::uint64_t> sessions;
    for (const auto& [id, v] : viewers_)
        if (v.info.browser && !v.closed) sessions.push_back(id);
    for (const auto session : sessions) close_viewer(session, kNoBrowsers, t);
    std::vector<std::uint64_t> waiting;
    for (const auto& [id, c] : connections_)
        if (!c.session && c.hello && is_browser(c)) waiting.push_back(id);
    for (const auto id : waiting) {
        send_failure(id, CloseTag::Browser, kNoBrowsers, t);
        finish_approval(id, ApprovalOutcome::Withdrawn, false, t);
    }
}

void HostMachine::close_device_sessions(std::string_view device_id, std::uint64_t now_us) {
    HostStep step(*this, now_us);
    std::vector<std::uint64_t> sessions;
    for (const auto& [id, v] : viewers_)
        if (v.info.device && sha256_hex(v.info.device->public_key) == device_id) sessions.push_back(id);
    for (const auto session : sessions) close_viewer(session, kRevoked, now_us);
}

void HostMachine::set_view_only(std::uint64_t session, bool on, std::uint64_t now_us) {
    HostViewer* v = find_viewer(session);
    if (!v) return;
    HostStep step(*this, now_us);
    if (v->closed || v->view_only == on) return;
    v->view_only = on;
    // Control follows this flag alone; a viewer that takes no status messages is not told.
    if (!v->grants.control_status) return;
    wire::ControlStatus status;
    status.view_only_by_host = on;
    v->queued.emplace_back(status);
    log("viewer " + v->info.remote_address + ": " + (on ? "view only" : "may control again") + " (told the viewer)");
}

void HostMachine::note_pointer_moved_at_host(std::uint64_t session, std::uint64_t now_us) {
    HostStep step(*this, now_us);
    HostViewer* v = find_viewer(session);
    if (!v || v->closed || !v->grants.control_status) return;
    if (v->last_pointer_notice_us) {
        const std::uint64_t since = now_us > *v->last_pointer_notice_us ? now_us - *v->last_pointer_notice_us : 0;
        if (since < kPointerNoticeUs) return;
    }
    v->last_pointer_notice_us = now_us;
    v->queued.emplace_back(status_with([](wire::ControlStatus& s) { s.pointer_moved_at_host = true; }));
}

void HostMachine::ask_for_screen(std::uint64_t session, std::uint64_t now_us) {
    HostStep step(*this, now_us);
    HostViewer* v = find_viewer(session);
    if (!v || v->closed || !v->grants.call) return;
    v->queued.emplace_back(status_with([](wire::ControlStatus& s) { s.asks_for_screen = true; }));
}

void HostMachine::set_sharing(std::uint64_t session, bool on, std::uint64_t now_us) {
    HostStep step(*this, now_us);
    HostViewer* v = find_viewer(session);
    if (!v || v->closed || !v->grants.call || v->sharing == on) return;
    v->sharing = on;
    wire::ControlStatus status;
    status.sharing = on;
    v->queued.emplace_back(status);
}

void HostMachine::send_curtain_state(std::uint64_t session, bool up, std::optional<std::string> refusal,
                                     std::uint64_t now_us) {
    HostStep step(*this, now_us);
    HostViewer* v = find_viewer(session);
    // Only an own account device on ov/1 outside a call hears of the curtain.
    if (!v || v->closed || !v->ov1 || !v->own_device || !v->account_uid || v->guest_name || v->grants.call) return;
    v->queued.emplace_back(wire::CurtainState{up, std::move(refusal)});
}

void HostMachine::send_stream(std::uint64_t session, const model::StreamInfo& stream, std::uint64_t now_us) {
    HostStep step(*this, now_us);
    HostViewer* v = find_viewer(session);
    if (!v || v->closed) return;
    const double pixels = static_cast<double>(stream.width) * static_cast<double>(stream.height);
    const std::uint64_t pixel_rate = saturating_u64(pixels * kReferenceBitsPerSecond / kReferencePixels);
    v->rate.state.bitrate_floor = std::max(v->rate.settings.min_rate, pixel_rate);
    v->frame.rate_changed = true;
    v->frame.low_rate_applied = false;
    v->queued.emplace_back(wire::from_model(stream));
}

void HostMachine::set_camera(std::uint64_t session, bool on, std::uint64_t now_us) {
    HostStep step(*this, now_us);
    HostViewer* v = find_viewer(session);
    if (!v || v->closed || !v->grants.camera) return;
    v->queued.emplace_back(wire::CameraState{wire::CameraChunk::own_source, on, std::nullopt});
}

void HostMachine::set_call_name(std::uint64_t session, std::string_view name, std::uint64_t now_us) {
    std::string cleaned = display_name_or_guest(name);
    HostViewer* v = find_viewer(session);
    if (!v) return;
    HostStep step(*this, now_us);
    const bool changed = !v->call_name || *v->call_name != cleaned;
    v->call_name = std::move(cleaned);
    // The others show the name under its camera: they hear of it again.
    if (changed && v->camera_on) announce_camera_state(session, true);
}

void HostMachine::share_clipboard(const std::string& text, std::uint64_t now_us) {
    HostStep step(*this, now_us);
    if (text.size() > kMaxClipboardBytes) return;
    const wire::ControlMessage message{wire::Clipboard{text}};
    const auto value = wire::json::to_value(message);
    if (!value) return;
    const std::size_t viewers = ready_sessions_.size();
    // Escaped, a text can grow past what a viewer reads in one frame; such a frame would end every
    // session it reached, so nothing is sent.
    if (wire::json::to_text(*value).size() + crypto::kAeadTag > kLimitAdmitted) {
        if (viewers != 0)
            log("clipboard: " + std::to_string(text.size()) +
                " bytes of text copied here make a message too long for a viewer; not sent");
        return;
    }
    std::size_t sent = 0;
    for (auto& [id, v] : viewers_) {
        if (!ready_sessions_.contains(id) || v.closed || !v.grants.clipboard || v.view_only) continue;
        const bool allowed = clipboard_sharing_ == ClipboardSharing::Everyone ||
                             (clipboard_sharing_ == ClipboardSharing::OwnDevices && v.own_device);
        if (!allowed) continue;
        v.queued.push_back(message);
        ++sent;
    }
    if (viewers == 0) return;
    log("clipboard: " + std::to_string(text.size()) + " bytes of text copied here, for " + std::to_string(sent) +
        " of " + std::to_string(viewers) + " viewer" + (viewers == 1 ? "" : "s") + " (" +
        std::string(sharing_name(clipboard_sharing_)) + ")");
}

void HostMachine::submit_load(const model::LoadInfo& load, std::uint64_t now_us) {
    HostStep step(*this, now_us);
    const wire::SystemLoad message = wire::from_model(load);
    for (auto& [id, v] : viewers_)
        if (v.watches_load && !v.closed) v.queued.emplace_back(message);
}

}  // namespace orbenvaile::session
