// What a viewer session does when its machine closes: end for good, try again after a pause, at
// once or silently, or wait for the person's password. The close reasons are compared exactly:
// their wording is what the host and the machine say.
#include <string_view>
#include <utility>

#include "viewer_shared.hpp"

namespace orbenvaile::client::engine {

namespace {

using model::ViewerEvent;
using model::ViewerState;

constexpr std::string_view kIdentityNotVerified = "the host identity could not be verified";
constexpr std::string_view kRelayDoesNotKnow = "the relay server does not know this Mac: it is not sharing, or not reachable that way";

bool transient(const std::string& r) {
    return r.starts_with("cannot reach the other side:") || r.starts_with("connection failed:") ||
           r.starts_with("connection lost:") || r == "viewer went silent" || r == "the video path did not come up" ||
           r == "the other side closed the connection";
}

// Reasons that end a session whatever its history; every reason that is not transient does too.
bool never_retried(const std::string& r) {
    return r.starts_with("the host refused your address") || r.starts_with("the host is already being asked") ||
           r == "wrong secret" || r == "nobody at the host answered" || r == "the person at the host said no" ||
           r == "nobody at the host can be asked right now";
}

ViewerEvent state_event(ViewerState state) { return ViewerEvent{ViewerEvent::State{std::move(state)}}; }

}  // namespace

std::string ViewerShared::password_needed_reason() const {
    return is_ov1() ? "this Mac's own-devices password is needed" : "this Mac's Quorel password is needed";
}

void ViewerShared::close_machine(const std::string& reason, std::uint64_t now) {
    if (!machine || machine->closing()) return;
    machine->set_time(now);
    machine->close(reason);
}

void ViewerShared::start_attempt(std::uint64_t now) {
    ++attempt;
    session::ViewerSettings settings = config;
    if (identity_retried) {
        settings.options.camera = false;
        settings.options.draw = false;
    }
    retired = std::move(machine);
    machine = std::make_unique<session::ViewerMachine>(std::move(settings));
    // A version-3 host takes the password in the handshake; an ov/1 host asks for it later.
    if (password && is_account() && !is_ov1()) machine->set_password(*password);
    per_attempt = {};
    up = false;
    machine->start(now);
}

void ViewerShared::end(const std::string& reason) {
    prompt = {};
    ended = true;
    outgoing_files.session_ended();
    report_files();
    pending_events.push_back(state_event(ViewerState{ViewerState::Closed{reason}}));
}

void ViewerShared::stop(std::uint64_t now) {
    if (stopped || ended) return;
    stopped = true;
    const bool retry_pending = std::exchange(retry_at, std::nullopt).has_value();
    // No connection is live while a retry waits or the session waits for a password.
    if (retry_pending || prompt.kind == PasswordPrompt::Kind::Waiting) {
        end("stopped");
    } else {
        close_machine("stopped", now);
    }
}

void ViewerShared::handle_close(const std::string& reason, std::uint64_t now) {
    ++attempt;
    up = false;
    if (failures != UINT32_MAX) ++failures;
    if (stopped || password_cancelled) return end(reason);
    const std::uint64_t elapsed = now > attempt_started ? now - attempt_started : 0;
    const auto& o = config.options;

    if (!is_ov1() && reason == kIdentityNotVerified && !identity_retried && !o.call && is_account()) {
        identity_retried = true;
        start_attempt(now);
        return;
    }

    if (is_account()) {
        const bool v3 = !is_ov1();
        const std::string wrong = v3 ? "wrong Quorel password" : "wrong own-devices password";
        const std::string lockout =
            v3 ? "too many wrong Quorel passwords; try again in " : "too many wrong own-devices passwords; try again in ";
        const std::string none_chosen =
            v3 ? "choose a Quorel password at that Mac first: it takes no new device without one"
               : "choose an own-devices password at that Mac first: it takes no new device without one";
        if (reason == wrong || reason == password_needed_reason()) {
            forget_password();
            prompt = PasswordPrompt{PasswordPrompt::Kind::Waiting, {}};
            pending_events.push_back(state_event(ViewerState{ViewerState::Reconnecting{reason, 0}}));
            pending_events.push_back(ViewerEvent{ViewerEvent::PasswordNeeded{reason == wrong}});
            return;
        }
        if (reason.starts_with(lockout) || reason == none_chosen) return end(reason);
    }

    if (o.fallback && o.host.empty() && !was_up && o.call) {
        if (reason.ends_with(kRelayDoesNotKnow) && elapsed + kRingRetryUs < kRingWindowUs) {
            retry_at = now + kRingRetryUs;
            return;
        }
        return end(reason);
    }
    if (o.call || !is_account()) return end(reason);
    if ((failures < kTriesBeforeFirstStream || was_up) && transient(reason) && !never_retried(reason)) {
        retry_at = now + kRetryAfterUs;
        pending_events.push_back(state_event(ViewerState{ViewerState::Reconnecting{reason, kRetryAfterUs / 1000}}));
        return;
    }
    end(reason);
}

}  // namespace orbenvaile::client::engine
