// The rule that decides what follows a viewer's close, on its own: no host, no clock.
#include <gtest/gtest.h>

#include "orbenvaile/client/engine/viewer_after_close.hpp"

namespace orbenvaile::client::engine {
namespace {

using model::CloseKind;

// An account's session on a version-3 host, not a call, never up, first close.
CloseFacts account() {
    CloseFacts f;
    f.v3 = true;
    f.account = true;
    f.failures = 1;
    return f;
}

TEST(AfterClose, DecidesOnTheKind) {
    struct Row {
        const char* name;
        CloseFacts facts;
        AfterClose expected;
    };
    const auto with = [](CloseKind kind, auto change) {
        CloseFacts f = account();
        f.kind = kind;
        change(f);
        return f;
    };
    const auto same = [](CloseFacts&) {};
    const auto up = [](CloseFacts& f) { f.was_up = true; f.failures = 40; };
    const auto third = [](CloseFacts& f) { f.failures = 3; };
    const auto guest = [](CloseFacts& f) { f.account = false; };
    const auto call = [](CloseFacts& f) { f.call = true; };
    const auto ov1 = [](CloseFacts& f) { f.v3 = false; };
    const auto ending = [](CloseFacts& f) { f.ending = true; f.was_up = true; };
    const auto ring = [](CloseFacts& f) { f.call = true; f.phone_ring = true; };
    const auto ring_late = [](CloseFacts& f) { f.call = true; f.phone_ring = true; f.elapsed_us = 29'000'001; };
    const auto ring_last = [](CloseFacts& f) { f.call = true; f.phone_ring = true; f.elapsed_us = 29'000'000; };
    const auto retried = [](CloseFacts& f) { f.identity_retried = true; };
    const auto unknown_last = [&](CloseFacts& f) { up(f); f.unknown_for_us = kHostUnknownAfterUpUs - 1; };
    const auto unknown_over = [&](CloseFacts& f) { up(f); f.unknown_for_us = kHostUnknownAfterUpUs; };
    const Row rows[] = {
        {"a drop before the first stream is tried again", with(CloseKind::Dropped, same), AfterClose::RetryLater},
        {"an unreachable host likewise", with(CloseKind::Unreachable, same), AfterClose::RetryLater},
        {"a host gone silent likewise", with(CloseKind::HostGone, same), AfterClose::RetryLater},
        {"the third close before any stream is final", with(CloseKind::Dropped, third), AfterClose::End},
        {"once up, drops are tried again without limit", with(CloseKind::Dropped, up), AfterClose::RetryLater},
        {"once up, a host gone silent is tried again", with(CloseKind::HostGone, up), AfterClose::RetryLater},
        {"a refusal is final even after the session was up", with(CloseKind::Refused, up), AfterClose::End},
        {"the person at the host said no", with(CloseKind::Declined, same), AfterClose::End},
        {"nobody at the host answered", with(CloseKind::NoAnswer, same), AfterClose::End},
        {"the host stopped hosting", with(CloseKind::HostStopped, up), AfterClose::End},
        {"no path at all", with(CloseKind::NoPath, same), AfterClose::End},
        {"once up, losing every way through is a drop", with(CloseKind::NoPath, up), AfterClose::RetryLater},
        {"once up, a host the relay does not know is a drop at first", with(CloseKind::HostUnknown, up),
         AfterClose::RetryLater},
        {"and for as long as the host's back-off may keep it away", with(CloseKind::HostUnknown, unknown_last),
         AfterClose::RetryLater},
        {"but not after that", with(CloseKind::HostUnknown, unknown_over), AfterClose::End},
        {"the time only counts for a host the relay does not know", with(CloseKind::NoPath, unknown_over),
         AfterClose::RetryLater},
        {"a fault", with(CloseKind::Fault, up), AfterClose::End},
        {"a stop ends whatever the kind", with(CloseKind::Dropped, ending), AfterClose::End},
        {"a guest's drop is final", with(CloseKind::Dropped, guest), AfterClose::End},
        {"a call's drop is final", with(CloseKind::Dropped, call), AfterClose::End},
        {"a wrong password waits for the person", with(CloseKind::WrongPassword, same), AfterClose::AskPassword},
        {"a password asked for waits likewise, on ov/1 too", with(CloseKind::PasswordNeeded, ov1),
         AfterClose::AskPassword},
        {"and in a call", with(CloseKind::WrongPassword, call), AfterClose::AskPassword},
        {"a guest is not asked for the password", with(CloseKind::WrongPassword, guest), AfterClose::End},
        {"a lockout is final", with(CloseKind::PasswordLocked, up), AfterClose::End},
        {"a host without a password is final", with(CloseKind::NoPassword, same), AfterClose::End},
        {"an unverified host is tried once more at once", with(CloseKind::HostUnverified, same),
         AfterClose::RetryAtOnce},
        {"but only once", with(CloseKind::HostUnverified, retried), AfterClose::End},
        {"and not on ov/1", with(CloseKind::HostUnverified, ov1), AfterClose::End},
        {"nor for a guest", with(CloseKind::HostUnverified, guest), AfterClose::End},
        {"nor in a call", with(CloseKind::HostUnverified, call), AfterClose::End},
        {"a phone the relay does not know yet is rung again", with(CloseKind::HostUnknown, ring),
         AfterClose::RingAgain},
        {"up to the last try that still begins in the window", with(CloseKind::HostUnknown, ring_last),
         AfterClose::RingAgain},
        {"but not after it", with(CloseKind::HostUnknown, ring_late), AfterClose::End},
        {"a phone's other closes are final", with(CloseKind::Dropped, ring), AfterClose::End},
        {"a host the relay does not know, outside a ring, is final before the first stream",
         with(CloseKind::HostUnknown, same), AfterClose::End},
        {"and in a call that was up", with(CloseKind::HostUnknown, [&](CloseFacts& f) { up(f); call(f); }),
         AfterClose::End},
        {"and for a guest", with(CloseKind::HostUnknown, [&](CloseFacts& f) { up(f); guest(f); }), AfterClose::End},
        {"the bound outlasts the host's longest wait between registrations",
         with(CloseKind::HostUnknown,
              [&](CloseFacts& f) { up(f); f.unknown_for_us = session::RelayRegistration::kMaxBackoffUs + 5'000'000; }),
         AfterClose::RetryLater},
    };
    for (const auto& row : rows) EXPECT_EQ(after_close(row.facts), row.expected) << row.name;
}

}  // namespace
}  // namespace orbenvaile::client::engine
