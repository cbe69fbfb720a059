// The rule that decides what follows a viewer's close, on its own: no host, no clock; and the
// rule against the host's own registration back-off, over relay outages of several lengths.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "orbenvaile/client/engine/viewer_after_close.hpp"
#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/session/relay_registration.hpp"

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

// When a host whose relay stopped at 0 is registered there again, the relay being back at `back_us`:
// its registration's own back-off, each try before then failing to reach the relay. Never, when
// the host no longer shares.
std::optional<std::uint64_t> host_registered_at(std::uint64_t back_us, bool shares) {
    if (!shares) return std::nullopt;
    const auto key = crypto::P256PrivateKey::generate();
    session::RegistrationSigner signer;
    signer.public_key = key.public_key();
    signer.sign = [&key](ByteView m) -> Result<session::Signature64, std::string> { return key.sign(m); };
    const auto relay = crypto::x25519_generate();
    session::RelayRegistration reg("relay.example", 3478, relay.public_key, signer, 1'700'000'000'000);
    reg.start();
    reg.retry_later("the relay server closed the registration", 0);
    for (int tries = 0; tries < 100; ++tries) {
        const std::uint64_t at = reg.retry_at_us();
        if (at >= back_us) return at;
        reg.on_timer(at);
        reg.register_message(std::string("uid-host"), at);
        reg.dial_failed(reg.connection(), "connection refused", at);
    }
    return std::nullopt;
}

struct Outcome {
    bool back = false;
    std::uint64_t at_us = 0;                     // back, or ended
    std::optional<std::uint64_t> first_unknown;  // the relay's first "does not know"
};

// A viewer's session through the relay, up until the relay stopped at 0: each try waits out the
// direct path's 2 s, then meets the relay (down, or not knowing the host yet, or the host), and
// what follows each close is the rule's, with the facts the engine gives it.
Outcome viewer_through(std::uint64_t back_us, std::optional<std::uint64_t> registered_us) {
    constexpr std::uint64_t kDirectTryUs = 2'000'000;
    Outcome o;
    CloseFacts f;
    f.v3 = true;
    f.account = true;
    f.was_up = true;
    f.kind = model::CloseKind::Dropped;  // the relay closed the connection
    f.failures = 1;
    std::uint64_t now = 0;
    for (int tries = 0; tries < 1000; ++tries) {
        const AfterClose next = after_close(f);
        if (next != AfterClose::RetryLater) {
            o.at_us = now;
            return o;
        }
        now += 2'000'000 + kDirectTryUs;
        if (now < back_us) {
            f.kind = model::CloseKind::NoPath;
        } else if (!registered_us || now < *registered_us) {
            f.kind = model::CloseKind::HostUnknown;
            if (!o.first_unknown) o.first_unknown = now;
            f.unknown_for_us = now - *o.first_unknown;
        } else {
            o.back = true;
            o.at_us = now;
            return o;
        }
        ++f.failures;
    }
    return o;
}

std::string seconds(std::uint64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f s", static_cast<double>(us) / 1e6);
    return text;
}

// The relay stopped under a session and back after 5, 15, 40 and 70 s (and longer), answering at
// once: the session comes back once the host's back-off has brought it there again, each time. A
// host that no longer shares ends it once the bound has passed. Printed: the table, with what the
// old rule (the relay's "does not know" final at once) made of the same outage.
TEST(AfterClose, ASessionOutlastsARelayRestartOfAnyLength) {
    struct Row {
        std::uint64_t down_s;
        bool shares;
    };
    const Row rows[] = {{5, true}, {15, true}, {40, true}, {70, true}, {130, true}, {600, true}, {15, false}, {70, false}};
    std::printf("relay down | hold | host registered | new rule                 | old rule\n");
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.down_s) + " s" + (row.shares ? "" : ", host stopped"));
        const std::uint64_t back = row.down_s * 1'000'000;
        const auto registered = host_registered_at(back, row.shares);
        const Outcome o = viewer_through(back, registered);
        const std::string old = o.first_unknown && (!o.back || *o.first_unknown < o.at_us)
                                    ? "ended " + seconds(*o.first_unknown - back) + " after the relay was back"
                                    : "view back";
        std::printf("%7s    | 0    | %-15s | %-24s | %s\n", seconds(back).c_str(),
                    registered ? ("+" + seconds(*registered - back)).c_str() : "never",
                    ((o.back ? "view back +" : "ended +") + seconds(o.at_us - back)).c_str(), old.c_str());
        if (row.shares) {
            ASSERT_TRUE(registered);
            EXPECT_TRUE(o.back) << "ended " << seconds(o.at_us) << " after the relay stopped";
            EXPECT_GE(o.at_us, *registered);
            EXPECT_LE(o.at_us, *registered + 4'000'000);
        } else {
            EXPECT_FALSE(o.back);
            ASSERT_TRUE(o.first_unknown);
            // Not before the bound; at the first try after it.
            EXPECT_GE(o.at_us - *o.first_unknown, kHostUnknownAfterUpUs);
            EXPECT_LT(o.at_us - *o.first_unknown, kHostUnknownAfterUpUs + 4'000'000);
        }
    }
}

}  // namespace
}  // namespace orbenvaile::client::engine
