#include "orbenvaile/client/call/call_machine.hpp"

#include <time.h>

#include <chrono>
#include <utility>

#include "orbenvaile/session/peer_failures.hpp"

namespace orbenvaile::client::call {

using model::CallDirection;
using model::CallEndReason;
using model::CallMachineEvent;
using model::CallPerson;
using Ev = CallMachineEvent;

namespace {

std::optional<std::uint64_t> monotonic_us() {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0 || ts.tv_sec < 0) return std::nullopt;
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

class UptimeClock final : public CallClock {
public:
    UptimeClock() : base_(monotonic_us()) {}
    std::optional<std::uint64_t> now_us() override {
        const auto now = monotonic_us();
        if (!now || !base_) return std::nullopt;
        return *now >= *base_ ? *now - *base_ : 0;
    }

private:
    std::optional<std::uint64_t> base_;
};

}  // namespace

std::unique_ptr<CallClock> uptime_clock() { return std::make_unique<UptimeClock>(); }

CallTime system_call_time() {
    CallTime time;
    time.clock = uptime_clock();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    time.started_unix_ms = ms > 0 ? static_cast<std::int64_t>(ms) : 0;
    return time;
}

CallEndReason refusal_reason(std::string_view failure_text) {
    if (failure_text == session::peer_failure::kDeclined) return CallEndReason::Declined;
    if (failure_text == session::peer_failure::kNoAnswer) return CallEndReason::NoAnswer;
    if (failure_text == session::peer_failure::kNotTakingCalls) return CallEndReason::NotDisturbed;
    return CallEndReason::Failed;
}

CallMachine::CallMachine(CallPerson peer, CallDirection direction, CallTime time)
    : clock_(std::move(time.clock)),
      started_unix_ms_(time.started_unix_ms),
      peer_(std::move(peer)),
      direction_(direction),
      phase_(Phase::Ringing) {}

std::uint64_t CallMachine::now() const {
    if (!clock_) return 0;
    return clock_->now_us().value_or(0);
}

std::shared_ptr<CallMachine> CallMachine::outgoing(std::string callee_id, std::string callee_name, CallTime time) {
    std::shared_ptr<CallMachine> m(
        new CallMachine(CallPerson{std::move(callee_id), std::move(callee_name)}, CallDirection::Outgoing, std::move(time)));
    m->deadline_us_ = m->now() + kOutgoingRingUs;
    return m;
}

std::shared_ptr<CallMachine> CallMachine::incoming(std::string caller_id, std::string caller_name, CallTime time) {
    std::shared_ptr<CallMachine> m(
        new CallMachine(CallPerson{std::move(caller_id), std::move(caller_name)}, CallDirection::Incoming, std::move(time)));
    m->deadline_us_ = m->now() + kIncomingRingUs;
    m->queue(Ev{Ev::Ring{m->peer_}});
    return m;
}

std::shared_ptr<CallMachine> CallMachine::ask_to_join(std::string call_peer_id, std::string name, CallTime time) {
    std::shared_ptr<CallMachine> m(
        new CallMachine(CallPerson{std::move(call_peer_id), std::move(name)}, CallDirection::Outgoing, std::move(time)));
    m->phase_ = Phase::Knocking;
    m->deadline_us_ = m->now() + kKnockUs;
    return m;
}

// --- Internal steps (lock held) -------------------------------------------------------------

void CallMachine::queue(CallMachineEvent event, std::uint64_t missed_at_us) {
    pending_.push_back(Pending{std::move(event), missed_at_us});
}

bool CallMachine::ringing_incoming() const {
    return phase_ == Phase::Ringing && direction_ == CallDirection::Incoming;
}

void CallMachine::connect() {
    phase_ = Phase::Connected;
    participants_.insert_or_assign(peer_.id, peer_);
    queue(Ev{Ev::Connected{}});
}

void CallMachine::end(CallEndReason reason) {
    if (phase_ == Phase::Ended) return;
    phase_ = Phase::Ended;
    end_reason_ = reason;
    // Invitations end as hung up whatever ends the call.
    for (auto& [id, invite] : invites_) queue(Ev{Ev::InviteEnded{invite.person, CallEndReason::HungUp}});
    invites_.clear();
    for (auto& [id, request] : join_requests_) queue(Ev{Ev::JoinRequestClosed{request.person}});
    join_requests_.clear();
    participants_.clear();
    queue(Ev{Ev::Ended{reason}});
}

void CallMachine::decline_ringing() {
    if (!ringing_incoming()) return;
    queue(Ev{Ev::StopRinging{}});
    queue(Ev{Ev::Decline{}});
    end(CallEndReason::Declined);
}

std::optional<CallPerson> CallMachine::take(std::map<std::string, Timed, std::less<>>& entries, std::string_view id) {
    const auto it = entries.find(id);
    if (it == entries.end()) return std::nullopt;
    CallPerson person = std::move(it->second.person);
    entries.erase(it);
    return person;
}

void CallMachine::close_invite(std::string_view id, CallEndReason reason) {
    if (auto person = take(invites_, id)) queue(Ev{Ev::InviteEnded{std::move(*person), reason}});
}

void CallMachine::keep_knock_out(std::string_view id) {
    if (auto person = take(join_requests_, id)) {
        queue(Ev{Ev::JoinRequestClosed{*person}});
        queue(Ev{Ev::KeepOut{std::move(*person)}});
    }
}

// --- Operations -----------------------------------------------------------------------------

void CallMachine::accept() {
    std::lock_guard lock(mutex_);
    if (!ringing_incoming()) return;
    queue(Ev{Ev::StopRinging{}});
    queue(Ev{Ev::Answer{}});
    connect();
}

void CallMachine::answered() {
    std::lock_guard lock(mutex_);
    if (direction_ != CallDirection::Outgoing) return;
    if (phase_ != Phase::Ringing && phase_ != Phase::Knocking) return;
    connect();
}

void CallMachine::decline() {
    std::lock_guard lock(mutex_);
    decline_ringing();
}

void CallMachine::hang_up() {
    std::lock_guard lock(mutex_);
    if (ringing_incoming()) {
        decline_ringing();
    } else {
        end(CallEndReason::HungUp);
    }
}

void CallMachine::refused(std::string_view reason) {
    std::lock_guard lock(mutex_);
    if (direction_ != CallDirection::Outgoing) return;
    if (phase_ != Phase::Ringing && phase_ != Phase::Knocking) return;
    end(refusal_reason(reason));
}

void CallMachine::remote_ended(bool answered_elsewhere) {
    const std::uint64_t at = now();
    std::lock_guard lock(mutex_);
    switch (phase_) {
        case Phase::Ringing:
            if (direction_ == CallDirection::Outgoing) {
                end(CallEndReason::Failed);
            } else {
                queue(Ev{Ev::StopRinging{}});
                if (answered_elsewhere) {
                    end(CallEndReason::AnsweredElsewhere);
                } else {
                    queue(Ev{Ev::Missed{peer_, 0}}, at);
                    end(CallEndReason::CallerGaveUp);
                }
            }
            break;
        case Phase::Knocking: end(CallEndReason::Failed); break;
        case Phase::Connected: end(CallEndReason::HungUp); break;
        case Phase::Ended: break;
    }
}

void CallMachine::add_person(std::string id, std::string name) {
    const std::uint64_t at = now();
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Connected || participants_.count(id) != 0 || invites_.count(id) != 0) return;
    CallPerson person{id, std::move(name)};
    queue(Ev{Ev::Invite{person}});
    invites_.emplace(std::move(id), Timed{std::move(person), at + kInviteUs});
}

void CallMachine::person_declined(std::string_view id, CallEndReason reason) {
    std::lock_guard lock(mutex_);
    close_invite(id, reason);
}

void CallMachine::person_joined(std::string id, std::string name) {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Connected || participants_.count(id) != 0) return;
    invites_.erase(id);
    CallPerson person{id, std::move(name)};
    participants_.emplace(std::move(id), person);
    queue(Ev{Ev::PersonJoined{std::move(person)}});
}

void CallMachine::person_left(std::string_view id) {
    std::lock_guard lock(mutex_);
    const auto it = participants_.find(id);
    if (it == participants_.end()) return;
    CallPerson person = std::move(it->second);
    participants_.erase(it);
    queue(Ev{Ev::PersonLeft{std::move(person)}});
    if (participants_.empty() && phase_ == Phase::Connected) end(CallEndReason::HungUp);
}

void CallMachine::join_requested(std::string id, std::string name) {
    const std::uint64_t at = now();
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::Connected || participants_.count(id) != 0 || join_requests_.count(id) != 0) return;
    CallPerson person{id, std::move(name)};
    queue(Ev{Ev::JoinRequested{person}});
    join_requests_.emplace(std::move(id), Timed{std::move(person), at + kJoinRequestUs});
}

void CallMachine::join_request_closed(std::string_view id) {
    std::lock_guard lock(mutex_);
    if (auto person = take(join_requests_, id)) queue(Ev{Ev::JoinRequestClosed{std::move(*person)}});
}

void CallMachine::let_in(std::string_view id) {
    std::lock_guard lock(mutex_);
    if (auto person = take(join_requests_, id)) {
        queue(Ev{Ev::JoinRequestClosed{*person}});
        queue(Ev{Ev::LetIn{std::move(*person)}});
    }
}

void CallMachine::keep_out(std::string_view id) {
    std::lock_guard lock(mutex_);
    keep_knock_out(id);
}

std::vector<CallMachineEvent> CallMachine::events() {
    const std::uint64_t at = now();
    std::vector<Pending> taken;
    {
        std::lock_guard lock(mutex_);
        if (phase_ == Phase::Ringing && at >= deadline_us_) {
            if (direction_ == CallDirection::Incoming) {
                queue(Ev{Ev::StopRinging{}});
                queue(Ev{Ev::Missed{peer_, 0}}, at);
            }
            end(CallEndReason::NoAnswer);
        } else if (phase_ == Phase::Knocking && at >= deadline_us_) {
            end(CallEndReason::NoAnswer);
        } else {
            std::vector<std::string> due;
            for (const auto& [id, invite] : invites_)
                if (invite.deadline_us <= at) due.push_back(id);
            for (const auto& id : due) close_invite(id, CallEndReason::NoAnswer);
            due.clear();
            for (const auto& [id, request] : join_requests_)
                if (request.deadline_us <= at) due.push_back(id);
            for (const auto& id : due) keep_knock_out(id);
        }
        taken.swap(pending_);
    }
    std::vector<CallMachineEvent> out;
    out.reserve(taken.size());
    for (auto& p : taken) {
        if (auto* missed = std::get_if<Ev::Missed>(&p.event.value))
            missed->at_unix_ms = started_unix_ms_ + static_cast<std::int64_t>(p.missed_at_us / 1000);
        out.push_back(std::move(p.event));
    }
    return out;
}

std::optional<std::uint64_t> CallMachine::next_timeout_ms() {
    const std::uint64_t at = now();
    std::optional<std::uint64_t> earliest;
    {
        std::lock_guard lock(mutex_);
        const auto consider = [&](std::uint64_t deadline) {
            if (!earliest || deadline < *earliest) earliest = deadline;
        };
        if (phase_ == Phase::Ringing || phase_ == Phase::Knocking) consider(deadline_us_);
        for (const auto& [id, invite] : invites_) consider(invite.deadline_us);
        for (const auto& [id, request] : join_requests_) consider(request.deadline_us);
    }
    if (!earliest) return std::nullopt;
    const std::uint64_t left = *earliest > at ? *earliest - at : 0;
    return left / 1000 + (left % 1000 != 0 ? 1 : 0);
}

std::vector<CallPerson> CallMachine::participants() const {
    std::lock_guard lock(mutex_);
    std::vector<CallPerson> out;
    out.reserve(participants_.size());
    for (const auto& [id, person] : participants_) out.push_back(person);
    return out;
}

CallPerson CallMachine::peer() const { return peer_; }

CallDirection CallMachine::direction() const { return direction_; }

model::CallMachineState CallMachine::state() const {
    using S = model::CallMachineState;
    std::lock_guard lock(mutex_);
    switch (phase_) {
        case Phase::Ringing: return S{S::Ringing{}};
        case Phase::Knocking: return S{S::Knocking{}};
        case Phase::Connected: return S{S::Connected{}};
        case Phase::Ended: break;
    }
    return S{S::Ended{end_reason_}};
}

}  // namespace orbenvaile::client::call
