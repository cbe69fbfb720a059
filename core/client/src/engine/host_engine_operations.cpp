// The host engine's operations on admission and policy. Each locks the engine's state, takes one
// machine step at the engine time, releases the lock and wakes the task.
#include <algorithm>
#include <optional>
#include <type_traits>
#include <utility>

#include "host_shared.hpp"
#include "orbenvaile/client/engine/host_engine.hpp"
#include "orbenvaile/client/engine/own_devices_password.hpp"
#include "orbenvaile/wire/model_conversions.hpp"

namespace orbenvaile::client::engine {

template <class Step>
auto HostEngine::step(Step&& step) {
    using R = decltype(step(shared_->machine, std::uint64_t{}));
    if constexpr (std::is_void_v<R>) {
        {
            std::lock_guard lock(shared_->mutex);
            step(shared_->machine, shared_->now_us());
        }
        shared_->signal();
    } else {
        std::optional<R> result;
        {
            std::lock_guard lock(shared_->mutex);
            result.emplace(step(shared_->machine, shared_->now_us()));
        }
        shared_->signal();
        return std::move(*result);
    }
}

template <class Read>
auto HostEngine::read(Read&& read) {
    std::lock_guard lock(shared_->mutex);
    return read(std::as_const(shared_->machine));
}

void HostEngine::account_verified(std::uint64_t conn, model::AccountVerdict verdict) {
    step([&](session::HostMachine& m, std::uint64_t now) { m.finish_account_check(conn, std::move(verdict), now); });
}

void HostEngine::account_refused(std::uint64_t conn, model::AccountRefusal refusal) {
    step([&](session::HostMachine& m, std::uint64_t now) { m.finish_account_check(conn, refusal, now); });
}

void HostEngine::approve(std::uint64_t id, bool allow_control) {
    const bool control = allow_control && !calls_only_;  // a calls-only host never grants control
    step([&](session::HostMachine& m, std::uint64_t now) {
        m.finish_approval(id, model::ApprovalOutcome::Allowed, control, now);
    });
}

void HostEngine::deny(std::uint64_t id) {
    step([&](session::HostMachine& m, std::uint64_t now) {
        m.finish_approval(id, model::ApprovalOutcome::Denied, false, now);
    });
}

void HostEngine::deny_unreached(std::uint64_t id) {
    step([&](session::HostMachine& m, std::uint64_t now) { m.deny_unreached(id, now); });
}

void HostEngine::set_policy(model::HostPolicy policy) {
    // A calls-only host never keeps unattended access or input injection.
    policy.unattended = policy.unattended && !calls_only_;
    policy.can_inject_input = policy.can_inject_input && !calls_only_;
    step([&](session::HostMachine& m, std::uint64_t) {
        m.set_policy(policy);
        if (!policy.allows_browsers) m.withdraw_browsers();
    });
}

void HostEngine::set_guest_code(std::optional<std::string> code) {
    if (code && code->size() < 8) code.reset();
    step([&](session::HostMachine& m, std::uint64_t) { m.set_guest_code(std::move(code)); });
}

void HostEngine::set_invitations(std::vector<Bytes> invitations) {
    std::erase_if(invitations, [](const Bytes& i) { return i.size() < 16; });
    step([&](session::HostMachine& m, std::uint64_t) { m.set_invitations(std::move(invitations)); });
}

void HostEngine::set_can_prompt(bool on) {
    step([&](session::HostMachine& m, std::uint64_t) { m.set_can_prompt(on); });
}

void HostEngine::set_do_not_disturb(bool on) {
    step([&](session::HostMachine& m, std::uint64_t) { m.set_do_not_disturb(on); });
}

void HostEngine::revoke_device(std::string device_id) {
    step([&](session::HostMachine& m, std::uint64_t now) {
        m.revoke_device(device_id);
        m.close_device_sessions(device_id, now);
    });
}

void HostEngine::set_account_uid(std::optional<std::string> uid) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->account_uid = std::move(uid);
    }
    shared_->signal();
}

Status<model::EngineError> HostEngine::reload_password() {
    // The store is the application's: read without the lock, then swapped in under it.
    auto record = load_own_devices_password(*secrets_);
    if (!record.ok()) return Err(std::move(record.error()));
    step([&](session::HostMachine& m, std::uint64_t) { m.set_password_record(std::move(record.value())); });
    return Ok{};
}

bool HostEngine::ring_answered_elsewhere(std::uint64_t id) {
    std::lock_guard lock(shared_->mutex);
    return shared_->machine.answered_elsewhere(id);
}

// ---- Sessions ----

void HostEngine::close_viewer(std::uint64_t session, std::string reason) {
    step([&](session::HostMachine& m, std::uint64_t now) { m.close_viewer(session, reason, now); });
}

void HostEngine::set_view_only(std::uint64_t session, bool on) {
    step([&](session::HostMachine& m, std::uint64_t now) { m.set_view_only(session, on, now); });
}

void HostEngine::note_pointer_moved_at_host(std::uint64_t session) {
    step([&](session::HostMachine& m, std::uint64_t now) { m.note_pointer_moved_at_host(session, now); });
}

void HostEngine::ask_for_screen(std::uint64_t session) {
    step([&](session::HostMachine& m, std::uint64_t now) { m.ask_for_screen(session, now); });
}

void HostEngine::set_sharing(std::uint64_t session, bool on) {
    step([&](session::HostMachine& m, std::uint64_t now) { m.set_sharing(session, on, now); });
}

void HostEngine::send_curtain_state(std::uint64_t session, bool up, std::optional<std::string> refusal) {
    step([&](session::HostMachine& m, std::uint64_t now) { m.send_curtain_state(session, up, std::move(refusal), now); });
}

void HostEngine::send_stream(std::uint64_t session, model::StreamInfo stream) {
    step([&](session::HostMachine& m, std::uint64_t now) { m.send_stream(session, stream, now); });
}

void HostEngine::set_audio(std::uint64_t session, model::AudioState state) {
    step([&](session::HostMachine& m, std::uint64_t now) { m.set_audio(session, wire::from_model(state), now); });
}

void HostEngine::set_camera(std::uint64_t session, bool on) {
    step([&](session::HostMachine& m, std::uint64_t now) { m.set_camera(session, on, now); });
}

void HostEngine::set_call_name(std::uint64_t session, std::string name) {
    step([&](session::HostMachine& m, std::uint64_t now) { m.set_call_name(session, name, now); });
}

void HostEngine::share_clipboard(std::string text) {
    if (calls_only_) return;  // a calls-only host shares its clipboard with nobody
    step([&](session::HostMachine& m, std::uint64_t now) { m.share_clipboard(text, now); });
}

void HostEngine::set_clipboard_sharing(model::ClipboardSharing sharing) {
    if (calls_only_) sharing = model::ClipboardSharing::Nobody;
    step([&](session::HostMachine& m, std::uint64_t) { m.set_clipboard_sharing(sharing); });
}

void HostEngine::set_displays(std::vector<model::DisplayInfo> displays) {
    if (calls_only_) return;
    std::vector<wire::DisplayInfo> list;
    list.reserve(displays.size());
    for (const auto& d : displays) list.push_back(wire::from_model(d));
    step([&](session::HostMachine& m, std::uint64_t) { m.set_displays(std::move(list)); });
}

void HostEngine::submit_load(model::LoadInfo load) {
    step([&](session::HostMachine& m, std::uint64_t now) { m.submit_load(load, now); });
}

// ---- Queries ----

std::vector<model::ViewerInfo> HostEngine::viewers() {
    std::lock_guard lock(shared_->mutex);
    std::vector<model::ViewerInfo> out = shared_->machine.viewer_infos();
    for (auto& info : out) info = shared_->addressed(std::move(info));
    return out;
}

std::optional<model::HostViewerStats> HostEngine::stats(std::uint64_t session) {
    return read([&](const session::HostMachine& m) { return m.stats(session); });
}

std::optional<model::DisplaySize> HostEngine::requested_size(std::uint64_t session) {
    return read([&](const session::HostMachine& m) { return m.requested_size(session); });
}

bool HostEngine::is_view_only(std::uint64_t session) {
    return read([&](const session::HostMachine& m) { return m.is_view_only(session); });
}

std::optional<std::uint64_t> HostEngine::controlling_session() {
    return read([](const session::HostMachine& m) { return m.controlling_session(); });
}

// ---- Media submission: under the lock for the whole step, parity encoding included ----

model::FrameDecision HostEngine::frame_decision(std::uint64_t session, bool idle) {
    return step([&](session::HostMachine& m, std::uint64_t now) { return m.frame_decision(session, idle, now); });
}

std::optional<std::uint32_t> HostEngine::submit_video(std::uint64_t session, ByteView frame, bool is_keyframe) {
    return step([&](session::HostMachine& m, std::uint64_t now) { return m.submit_video(session, frame, is_keyframe, now); });
}

void HostEngine::submit_audio(std::uint64_t session, ByteView payload, std::uint8_t stream) {
    step([&](session::HostMachine& m, std::uint64_t now) { m.submit_audio(session, payload, stream, now); });
}

void HostEngine::submit_camera(std::uint64_t session, ByteView frame, bool is_keyframe) {
    step([&](session::HostMachine& m, std::uint64_t now) { m.submit_camera(session, frame, is_keyframe, now); });
}

}  // namespace orbenvaile::client::engine
