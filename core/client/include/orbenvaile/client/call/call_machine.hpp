// The state of one call as this device sees it. No input or output: the owner tells the machine
// what happened, takes the events it queues with `events()` and asks `next_timeout_ms()` when to
// look again. Ringing, knocking, invitations and join requests run out on the machine's clock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "orbenvaile/model/records.hpp"

namespace orbenvaile::client::call {

inline constexpr std::uint64_t kOutgoingRingUs = 35'000'000;
inline constexpr std::uint64_t kIncomingRingUs = 30'000'000;
inline constexpr std::uint64_t kKnockUs = 30'000'000;
inline constexpr std::uint64_t kInviteUs = 30'000'000;
inline constexpr std::uint64_t kJoinRequestUs = 30'000'000;

// Microseconds since the machine was made. A reading that fails gives nothing and counts as 0.
class CallClock {
public:
    virtual ~CallClock() = default;
    virtual std::optional<std::uint64_t> now_us() = 0;
};

// The system's uptime clock (it stands still while the computer sleeps), zero when made.
std::unique_ptr<CallClock> uptime_clock();

// Where a machine's time comes from: its clock and the wall-clock time it was made at.
struct CallTime {
    std::unique_ptr<CallClock> clock;
    std::int64_t started_unix_ms = 0;
};

// Starts the uptime clock, then reads the wall clock (0 before 1970).
CallTime system_call_time();

// Maps the host's refusal text to why the call ended; the whole text is compared exactly.
model::CallEndReason refusal_reason(std::string_view failure_text);

class CallMachine {
public:
    static std::shared_ptr<CallMachine> outgoing(std::string callee_id, std::string callee_name,
                                                 CallTime time = system_call_time());
    static std::shared_ptr<CallMachine> incoming(std::string caller_id, std::string caller_name,
                                                 CallTime time = system_call_time());
    static std::shared_ptr<CallMachine> ask_to_join(std::string call_peer_id, std::string name,
                                                    CallTime time = system_call_time());

    void accept();
    void answered();
    void decline();
    void hang_up();
    void refused(std::string_view reason);
    void remote_ended(bool answered_elsewhere);
    void add_person(std::string id, std::string name);
    void person_declined(std::string_view id, model::CallEndReason reason);
    void person_joined(std::string id, std::string name);
    void person_left(std::string_view id);
    void join_requested(std::string id, std::string name);
    void join_request_closed(std::string_view id);
    void let_in(std::string_view id);
    void keep_out(std::string_view id);

    // Runs the timers that are due, then hands out every waiting event, oldest first.
    std::vector<model::CallMachineEvent> events();
    // Milliseconds until `events()` should run again (rounded up); none when no timer runs.
    std::optional<std::uint64_t> next_timeout_ms();

    std::vector<model::CallPerson> participants() const;
    model::CallPerson peer() const;
    model::CallDirection direction() const;
    model::CallMachineState state() const;

private:
    enum class Phase { Ringing, Knocking, Connected, Ended };
    struct Timed {
        model::CallPerson person;
        std::uint64_t deadline_us = 0;
    };
    struct Pending {
        model::CallMachineEvent event;
        std::uint64_t missed_at_us = 0;  // for Missed: the clock reading it happened at
    };

    CallMachine(model::CallPerson peer, model::CallDirection direction, CallTime time);
    std::uint64_t now() const;

    // All of these run with the lock held.
    void queue(model::CallMachineEvent event, std::uint64_t missed_at_us = 0);
    void connect();
    void end(model::CallEndReason reason);
    void decline_ringing();
    static std::optional<model::CallPerson> take(std::map<std::string, Timed, std::less<>>& entries, std::string_view id);
    void close_invite(std::string_view id, model::CallEndReason reason);
    void keep_knock_out(std::string_view id);
    bool ringing_incoming() const;

    const std::unique_ptr<CallClock> clock_;
    const std::int64_t started_unix_ms_;

    mutable std::mutex mutex_;
    const model::CallPerson peer_;
    const model::CallDirection direction_;
    Phase phase_;
    std::uint64_t deadline_us_ = 0;  // while ringing or knocking
    model::CallEndReason end_reason_ = model::CallEndReason::HungUp;
    std::vector<Pending> pending_;
    // Ordered by id, byte by byte.
    std::map<std::string, Timed, std::less<>> invites_;
    std::map<std::string, model::CallPerson, std::less<>> participants_;
    std::map<std::string, Timed, std::less<>> join_requests_;
};

}  // namespace orbenvaile::client::call
