// What a viewer session does when its machine closes. The decision reads the close's kind, never
// its wording: the text goes to the person unchanged.
#include <string_view>
#include <utility>

#include "orbenvaile/client/engine/viewer_after_close.hpp"
#include "orbenvaile/session/peer_failures.hpp"
#include "viewer_shared.hpp"

namespace orbenvaile::client::engine {

namespace {

using model::CloseKind;
using model::ViewerEvent;
using model::ViewerState;

// Filled in place: GCC's optimiser takes the moved state for uninitialised otherwise.
ViewerEvent state_event(ViewerState state) {
    ViewerEvent event{ViewerEvent::State{}};
    std::get<ViewerEvent::State>(event.value).state = std::move(state);
    return event;
}

}  // namespace

bool transient(CloseKind kind) {
    return kind == CloseKind::Dropped || kind == CloseKind::Unreachable || kind == CloseKind::HostGone;
}

AfterClose after_close(const CloseFacts& f) {
    if (f.ending) return AfterClose::End;
    if (f.v3 && f.kind == CloseKind::HostUnverified && !f.identity_retried && !f.call && f.account)
        return AfterClose::RetryAtOnce;
    if (f.account) {
        if (f.kind == CloseKind::WrongPassword || f.kind == CloseKind::PasswordNeeded) return AfterClose::AskPassword;
        if (f.kind == CloseKind::PasswordLocked || f.kind == CloseKind::NoPassword) return AfterClose::End;
    }
    if (f.phone_ring) {
        // The next try must still begin within the ring's window from the session's start.
        const bool in_window = f.elapsed_us + kRingRetryUs < kRingWindowUs;
        return f.kind == CloseKind::HostUnknown && in_window ? AfterClose::RingAgain : AfterClose::End;
    }
    if (f.call || !f.account) return AfterClose::End;
    if ((f.failures < kTriesBeforeFirstStream || f.was_up) && transient(f.kind)) return AfterClose::RetryLater;
    // A session that was up and now finds no way through (the relay down or gone silent while the
    // direct path has no answer, as for every relayed session) has dropped like any other: the
    // relay that comes back brings it back. Before the first stream no way through stays final.
    if (f.was_up && f.kind == CloseKind::NoPath) return AfterClose::RetryLater;
    // A relay that restarted does not know the host until the host's back-off brings it there
    // again: for a bounded time, that is a drop too.
    if (f.was_up && f.kind == CloseKind::HostUnknown && f.unknown_for_us < kHostUnknownAfterUpUs)
        return AfterClose::RetryLater;
    return AfterClose::End;
}

std::string ViewerShared::password_needed_reason() const {
    return is_ov1() ? session::peer_failure::kOwnDevicesPasswordNeeded : session::peer_failure::kPasswordNeeded;
}

void ViewerShared::close_machine(CloseKind kind, const std::string& reason, std::uint64_t now) {
    if (!machine || machine->closing()) return;
    machine->set_time(now);
    machine->close(kind, reason);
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

void ViewerShared::end(CloseKind kind, const std::string& reason) {
    prompt = {};
    ended = true;
    outgoing_files.session_ended();
    report_files();
    pending_events.push_back(state_event(ViewerState{ViewerState::Closed{reason, kind}}));
}

void ViewerShared::stop(std::uint64_t now) {
    if (stopped || ended) return;
    stopped = true;
    const bool retry_pending = std::exchange(retry_at, std::nullopt).has_value();
    // No connection is live while a retry waits or the session waits for a password.
    if (retry_pending || prompt.kind == PasswordPrompt::Kind::Waiting) {
        end(CloseKind::Stopped, "stopped");
    } else {
        close_machine(CloseKind::Stopped, "stopped", now);
    }
}

void ViewerShared::handle_close(CloseKind kind, const std::string& reason, std::uint64_t now) {
    ++attempt;
    up = false;
    if (failures != UINT32_MAX) ++failures;
    const auto& o = config.options;
    CloseFacts facts;
    facts.kind = kind;
    facts.ending = stopped || password_cancelled;
    facts.v3 = !is_ov1();
    facts.account = is_account();
    facts.call = o.call;
    facts.phone_ring = o.fallback && o.host.empty() && !was_up && o.call;
    facts.identity_retried = identity_retried;
    facts.was_up = was_up;
    facts.failures = failures;
    facts.elapsed_us = now > attempt_started ? now - attempt_started : 0;
    if (kind == CloseKind::HostUnknown) {
        if (!host_unknown_since) host_unknown_since = now;
        facts.unknown_for_us = now > *host_unknown_since ? now - *host_unknown_since : 0;
    }

    switch (after_close(facts)) {
        case AfterClose::End: return end(kind, reason);
        case AfterClose::RetryAtOnce:
            identity_retried = true;
            start_attempt(now);
            return;
        case AfterClose::AskPassword:
            forget_password();
            prompt = PasswordPrompt{PasswordPrompt::Kind::Waiting, {}};
            pending_events.push_back(state_event(ViewerState{ViewerState::Reconnecting{reason, 0, kind}}));
            pending_events.push_back(ViewerEvent{ViewerEvent::PasswordNeeded{kind == CloseKind::WrongPassword}});
            return;
        case AfterClose::RingAgain: retry_at = now + kRingRetryUs; return;
        case AfterClose::RetryLater:
            retry_at = now + kRetryAfterUs;
            pending_events.push_back(
                state_event(ViewerState{ViewerState::Reconnecting{reason, kRetryAfterUs / 1000, kind}}));
            return;
    }
}

}  // namespace orbenvaile::client::engine
