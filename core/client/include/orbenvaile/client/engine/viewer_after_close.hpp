// What a viewer session does when its connection closes, decided from the close's kind and the
// session's history alone: end for good, try again after a pause, at once or silently, or wait for
// the person's password.
#pragma once

#include <cstdint>

#include "orbenvaile/model/records.hpp"
#include "orbenvaile/session/relay_registration.hpp"

namespace orbenvaile::client::engine {

struct CloseFacts {
    model::CloseKind kind = model::CloseKind::Dropped;
    bool ending = false;            // stopped, or the person cancelled the password
    bool v3 = false;                // the host speaks version 3 (else ov/1)
    bool account = false;           // an account's session (else a guest's)
    bool call = false;
    bool phone_ring = false;        // ringing a phone through the relay, never up yet
    bool identity_retried = false;
    bool was_up = false;
    std::uint32_t failures = 0;     // closes since the last stream, this one counted
    std::uint64_t elapsed_us = 0;   // since the session began
    // Since the relay first said it did not know the host, in this run of closes after a stream.
    std::uint64_t unknown_for_us = 0;
};

// How long a session that was up takes "the relay server does not know" the host for a drop: the
// host's longest wait between two registrations, and time for the one after it to land. A relay
// that restarted knows the host again by then; a host that stopped sharing stays unknown.
inline constexpr std::uint64_t kHostUnknownAfterUpUs = session::RelayRegistration::kMaxBackoffUs + 30'000'000;

enum class AfterClose {
    End,          // final: `Closed`
    RetryLater,   // `Reconnecting`, then a new attempt after the pause
    RetryAtOnce,  // a new attempt now, without a word
    RingAgain,    // a new attempt a second later, without a word
    AskPassword,  // `Reconnecting` and `PasswordNeeded`; the person answers
};

AfterClose after_close(const CloseFacts& facts);

// Whether the kind is one a session that was up is tried again after.
bool transient(model::CloseKind kind);

}  // namespace orbenvaile::client::engine
