#include "orbenvaile/session/host_machine.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "host_harness.hpp"
#include "orbenvaile/session/text.hpp"

namespace orbenvaile::session {
namespace {

using testing::HostHarness;
constexpr std::uint64_t kS = 1'000'000;

password::Record cheap_record(std::string_view pw, password::Cost cost = {8, 1}) {
    password::Record r;
    r.cost = cost;
    r.salt = Bytes(16, 3);
    auto h = password::hash(pw, r.salt, {8, 1});
    r.hash = std::move(*h);
    return r;
}

// A device key drawn from a fixed seed.
crypto::P256PrivateKey device_key(std::uint64_t seed = 7) {
    return testing::SeededRandom(seed).p256_key();
}

bool got_challenge(const testing::FakeViewer& v) { return v.last<wire::Challenge>() != nullptr; }
bool got_welcome(const testing::FakeViewer& v) { return v.last<wire::Welcome>() != nullptr; }


TEST(HostMachineHello, RateLimitVersionAndRelay) {
    // Guests are refused once they proved nothing acceptable, so the crowd rule makes room.
    HostHarness h;
    struct Step {
        const char* name;
        std::uint64_t advance_us = 1;
        std::int64_t version = kVersionV3;
        bool through_relay = false;
        bool names_relay = false;
        bool challenged = false;
        const char* failure = "";
        bool dropped_silently = false;
    };
    const Step steps[] = {
        {.name = "hello 1", .advance_us = 0, .challenged = true},
        {.name = "hello 2", .version = kVersionOv1, .challenged = true},
        {.name = "hello 3", .challenged = true},
        {.name = "hello 4", .challenged = true},
        {.name = "hello 5", .challenged = true},
        {.name = "hello 6", .challenged = true},
        {.name = "hello 7 has version 2", .version = 2, .failure = "protocol version 2 is not supported"},
        {.name = "hello 8", .challenged = true},
        {.name = "the ninth within a second", .dropped_silently = true},
        {.name = "a second later one more", .advance_us = kS, .challenged = true},
        {.name = "and then none", .dropped_silently = true},
        {.name = "through the relay without naming it",
         .advance_us = 0,
         .through_relay = true,
         .failure = "through the relay server the video must take the relay too"},
        {.name = "through the relay naming it",
         .advance_us = 0,
         .through_relay = true,
         .names_relay = true,
         .challenged = true},
    };
    for (const auto& s : steps) {
        h.advance(s.advance_us);
        ConnectionOrigin origin;
        origin.through_relay = s.through_relay;
        origin.relay_viewer_address = "192.168.1.9";
        const auto id = s.through_relay ? h.accept("", origin) : h.accept("192.168.1.9");
        auto hello = h.make_hello(Protocol::V3);
        hello.version = s.version;
        hello.guest = wire::Guest{"Ann"};
        if (s.names_relay) hello.relay = wire::RelayAddress{"relay.example", 3478};
        h.say_hello(id, hello);
        auto& v = h.viewer(id);
        EXPECT_EQ(got_challenge(v), s.challenged) << s.name;
        EXPECT_EQ(last_failure(v), s.failure) << s.name;
        EXPECT_EQ(v.dropped_silently(), s.dropped_silently) << s.name;
        if (s.challenged) h.send(id, wire::Auth{Bytes(32, 0), std::nullopt});  // refused: no guests here
    }
    const auto logs = h.logs();
    EXPECT_EQ(std::count(logs.begin(), logs.end(),
                         "closed a control connection from 192.168.1.9: its address said hello too often (said once per address)"),
              1);
}

// The hello limit counts an IPv6 /64 as one sender, so its line is said once for the group, not
// once for each address in it.
TEST(HostMachineHello, TooManyHellosSaidOncePerGroup) {
    HostHarness h;
    for (int i = 1; i <= 10; ++i) {
        const auto id = h.accept("fd00:1:2:3::" + std::to_string(i));
        auto hello = h.make_hello(Protocol::V3);
        hello.guest = wire::Guest{"Ann"};
        h.say_hello(id, hello);
        EXPECT_EQ(got_challenge(h.viewer(id)), i <= 8) << i;
        if (got_challenge(h.viewer(id))) h.send(id, wire::Auth{Bytes(32, 0), std::nullopt});  // refused
    }
    const auto logs = h.logs();
    EXPECT_EQ(std::count_if(logs.begin(), logs.end(),
                            [](const std::string& l) { return l.find("said hello too often") != std::string::npos; }),
              1);
}

TEST(HostMachineAdmission, OwnDevicesPasswordTextsAndWaits) {
    HostHarness h;
    h.host().set_password_record(cheap_record("right"));
    h.host().set_policy({true, false, true});  // unattended: a right password admits at once
    const auto device = device_key();
    const std::string a = "192.168.1.30";
    const std::string b = "192.168.1.31";
    struct Try {
        const char* name;
        std::uint64_t advance_us;
        std::string address;
        std::optional<std::string> password;
        const char* failure;  // "" admitted
    };
    const Try tries[] = {
        {"first wrong", 0, a, "wrong", "wrong Quorel password"},
        {"a second later, A waits 1 s more", kS, a, "right", "too many wrong Quorel passwords; try again in 1 s"},
        {"A after its 2 s", kS, a, "wrong", "wrong Quorel password"},  // A now waits 4 s, all 0.5 s
        {"B inside the all-addresses wait", 200'000, b, "right", "too many wrong Quorel passwords; try again in 1 s"},
        {"B after it", 400'000, b, "right", ""},                 // forgets the all-addresses entry
        {"A still inside its 4 s", 0, a, "right", "too many wrong Quorel passwords; try again in 4 s"},
        {"A after its 4 s", 3'400'000, a, "wrong", "wrong Quorel password"},  // 8 s now
        {"A rounded up", 1'200'000, a, "right", "too many wrong Quorel passwords; try again in 7 s"},
        {"no password sent", 0, b, std::nullopt, "this Mac's Quorel password is needed"},
        {"an empty password", 0, b, "", "this Mac's Quorel password is needed"},
    };
    for (const auto& t : tries) {
        h.advance(t.advance_us);
        const auto id = h.account(t.address, device, "uid-x", t.password);
        h.verify(id, device, /*is_owner=*/true);
        auto& v = h.viewer(id);
        EXPECT_EQ(last_failure(v), t.failure) << t.name;
        EXPECT_EQ(got_welcome(v), std::string(t.failure).empty()) << t.name;
        if (got_welcome(v)) h.host().close_viewer(*h.host().connection_for_testing(id)->session, "done", h.now());
        h.pump();
    }
}

TEST(HostMachineAdmission, OwnDevicesTriesSideBySideAreCountedAsTheyGoOut) {
    HostHarness h;
    h.host().set_password_record(cheap_record("right"));
    h.hold_derivations(true);
    const auto device = device_key();
    // Two tries from one address before the first derivation is back: the second already waits.
    const auto first = h.account("192.168.1.35", device, "uid", "wrong");
    h.verify(first, device, true);
    const auto second = h.account("192.168.1.35", device, "uid", "guess");
    h.verify(second, device, true);
    EXPECT_EQ(last_failure(h.viewer(second)), "too many wrong Quorel passwords; try again in 2 s");
    ASSERT_EQ(h.events_of<host_out::DerivePassword>().size(), 0u);  // held by the harness
    h.run_derivations();
    EXPECT_EQ(h.derivations(), 1);
    EXPECT_EQ(last_failure(h.viewer(first)), "wrong Quorel password");
    // The wrong result is not counted a second time: the address still waits 2 s, not 4 s.
    h.advance(2 * kS);
    const auto third = h.account("192.168.1.35", device, "uid", "right");
    h.verify(third, device, true);
    h.run_derivations();
    EXPECT_EQ(last_failure(h.viewer(third)), "");
    EXPECT_NE(h.viewer(third).last<wire::Pending>(), nullptr);
}

// A derivation that comes back after its connection was refused (the host stopped while it was out)
// admits nothing: the result takes the same liveness test as the account check's answer.
TEST(HostMachineAdmission, DerivationForARefusedConnectionAdmitsNothing) {
    HostHarness h;
    h.host().set_password_record(cheap_record("right"));
    h.host().set_policy({true, false, true});  // unattended: a right password would admit at once
    h.hold_derivations(true);
    const auto device = device_key();
    const auto id = h.account("192.168.1.37", device, "uid", "right");
    h.verify(id, device, /*is_owner=*/true);
    h.host().send_failure(id, CloseTag::Busy, "host stopped", h.now());
    h.pump();
    h.clear_events();
    h.run_derivations();
    EXPECT_EQ(h.derivations(), 1);
    EXPECT_EQ(h.host().viewer_count(), 0u);
    EXPECT_FALSE(got_welcome(h.viewer(id)));
    for (const auto& line : h.logs()) EXPECT_EQ(line.find("gave this Mac's"), std::string::npos) << line;
}

// The ten seconds a connection has to authenticate are the viewer's: a version-3 password that the
// host is still deriving when they end is judged by its result, while an ov/1 viewer that has not
// answered the offer by then is closed.
TEST(HostMachineAdmission, TheHostsOwnDerivationIsNotTheViewersTimeToAuthenticate) {
    const auto device = device_key();
    struct Row {
        const char* name;
        Protocol protocol;
        std::uint64_t advance_us;  // from the accept, with the password out
        bool asked;                // put to the person; else closed with no word
    };
    const Row rows[] = {
        {"version 3, derivation out at 10 s", Protocol::V3, kAuthTimeoutUs, true},
        {"version 3, derivation out for a minute", Protocol::V3, 60 * kS, true},
        {"ov/1, the viewer's proof still due at 10 s", Protocol::Ov1, kAuthTimeoutUs, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        HostHarness h;
        h.host().set_password_record(cheap_record("right"));
        h.hold_derivations(true);
        const std::uint64_t accepted = h.now();
        const auto id = h.account("192.168.1.38", device, "uid", "right", row.protocol);
        h.verify(id, device, /*is_owner=*/true);
        h.set_now(accepted + row.advance_us);
        h.host().on_timer(h.now());
        h.pump();
        h.run_derivations();
        h.pump();
        EXPECT_EQ(h.viewer(id).last<wire::Pending>() != nullptr, row.asked);
        EXPECT_EQ(h.viewer(id).closed, !row.asked);
        EXPECT_EQ(last_failure(h.viewer(id)), "");
    }
}

TEST(HostMachineAdmission, TypedPasswordNotKeptOffTheOwnDeviceRoad) {
    const auto device = device_key();
    for (const bool refused : {false, true}) {
        HostHarness h;
        const auto id = h.account("192.168.1.36", device, "uid", "secret");
        ASSERT_TRUE(h.host().connection_for_testing(id)->account.has_value());
        EXPECT_EQ(h.host().connection_for_testing(id)->account->password.size(), 6u);
        if (refused) {
            h.host().finish_account_check(id, AccountRefusal::Refused, h.now());
            h.pump();
        } else {
            h.verify(id, device, /*is_owner=*/false);
        }
        EXPECT_EQ(h.host().connection_for_testing(id)->account->password.size(), 0u) << refused;
    }
}

TEST(HostMachineAdmission, OwnDevicesRecordMissingOrOutOfBounds) {
    const auto device = device_key();
    struct Case {
        const char* name;
        std::optional<password::Record> record;
        Protocol protocol;
        const char* failure;
    };
    Case cases[] = {
        {"no record, version 3", std::nullopt, Protocol::V3,
         "choose a Quorel password at that Mac first: it takes no new device without one"},
        {"no record, ov/1", std::nullopt, Protocol::Ov1,
         "choose an own-devices password at that Mac first: it takes no new device without one"},
        {"memory above the bound", cheap_record("right", {262145, 1}), Protocol::V3,
         "choose a Quorel password at that Mac first: it takes no new device without one"},
        {"no passes", cheap_record("right", {8, 0}), Protocol::V3,
         "choose a Quorel password at that Mac first: it takes no new device without one"},
        {"eleven passes", cheap_record("right", {8, 11}), Protocol::Ov1,
         "choose an own-devices password at that Mac first: it takes no new device without one"},
    };
    for (auto& c : cases) {
        HostHarness h;
        h.host().set_password_record(std::move(c.record));
        const auto id = h.account("192.168.1.40", device, "uid", "right", c.protocol);
        h.verify(id, device, true);
        EXPECT_EQ(last_failure(h.viewer(id)), c.failure) << c.name;
        EXPECT_EQ(h.derivations(), 0) << c.name;
        EXPECT_TRUE(h.events_of<host_out::DerivePassword>().empty()) << c.name;
    }
}

TEST(HostMachineAdmission, GuestsInvitationsAndRefusedGroups) {
    HostHarness h;
    h.host().set_guest_code("tulip-42");
    h.host().set_invitations({Bytes{'i', 'n', 'v', '1'}});
    struct Step {
        const char* name;
        std::uint64_t advance_us = 0;
        std::string address;
        std::string code;
        const char* failure = "";
        bool welcomed = false;
        bool asked = false;
    };
    const Step steps[] = {
        {.name = "an invitation comes in watch-only", .address = "192.168.1.50", .code = "inv1", .welcomed = true},
        {.name = "the same invitation again", .address = "192.168.1.51", .code = "inv1", .failure = "wrong guest code"},
        {.name = "a wrong code from a /64", .address = "fd00:0:0:1::5", .code = "nope", .failure = "wrong guest code"},
        {.name = "the same /64, right code",
         .address = "fd00:0:0:1::9",
         .code = "tulip-42",
         .failure = "a guest from your address was refused a moment ago; try again in a minute"},
        {.name = "another /64 is asked about", .address = "fd00:0:0:2::5", .code = "tulip-42", .asked = true},
        {.name = "while asking, a second guest is busy",
         .address = "192.168.1.52",
         .code = "tulip-42",
         .failure = "the host is already being asked about someone else"},
        {.name = "59 s later still held",
         .advance_us = 59 * kS,
         .address = "fd00:0:0:1::7",
         .code = "tulip-42",
         .failure = "a guest from your address was refused a moment ago; try again in a minute"},
    };
    for (const auto& s : steps) {
        h.advance(s.advance_us);
        const auto id = h.guest(s.address, s.code);
        auto& v = h.viewer(id);
        EXPECT_EQ(last_failure(v), s.failure) << s.name;
        EXPECT_EQ(got_welcome(v), s.welcomed) << s.name;
        EXPECT_EQ(v.last<wire::Pending>() != nullptr, s.asked) << s.name;
    }
    EXPECT_EQ(h.events_of<host_out::InvitationUsed>().size(), 1u);
    EXPECT_TRUE(h.host().invitations_for_testing().empty());
    const auto viewer = h.host().viewer(*h.host().connection_for_testing(1)->session);
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(viewer->view_only);
    EXPECT_TRUE(viewer->info.invited);
    // The wrong code blocked the /64 for 60 s: at 60 s it is asked about again (after the open request ends).
    h.host().finish_approval(5, ApprovalOutcome::Denied, false, h.now());
    h.advance(kS);
    const auto id = h.guest("fd00:0:0:1::5", "tulip-42");
    EXPECT_EQ(last_failure(h.viewer(id)), "");
    EXPECT_NE(h.viewer(id).last<wire::Pending>(), nullptr);
}

TEST(HostMachineApprovals, EveryEndingOnceAndTheLimitAgain) {
    const auto device = device_key();
    enum class Act { Allow, AllowWatchOnly, Deny, DenyUnreached, Wait, ViewerLeaves, RevokeThenAllow, FillThenAllow };
    struct Case {
        const char* name;
        Act act;
        ApprovalOutcome reported;
        const char* failure = "";
        bool welcomed = false;
    };
    const Case cases[] = {
        {.name = "allowed", .act = Act::Allow, .reported = ApprovalOutcome::Allowed, .welcomed = true},
        {.name = "allowed to watch only",
         .act = Act::AllowWatchOnly,
         .reported = ApprovalOutcome::Allowed,
         .welcomed = true},
        {.name = "denied",
         .act = Act::Deny,
         .reported = ApprovalOutcome::Denied,
         .failure = "the person at the host said no"},
        {.name = "denied: the call it rang into was not reached",
         .act = Act::DenyUnreached,
         .reported = ApprovalOutcome::Denied,
         .failure = "they could not connect to the call"},
        {.name = "timed out",
         .act = Act::Wait,
         .reported = ApprovalOutcome::TimedOut,
         .failure = "nobody at the host answered"},
        {.name = "the viewer left", .act = Act::ViewerLeaves, .reported = ApprovalOutcome::Withdrawn},
        {.name = "revoked before the answer", .act = Act::RevokeThenAllow, .reported = ApprovalOutcome::Withdrawn},
        {.name = "the limit is checked again",
         .act = Act::FillThenAllow,
         .reported = ApprovalOutcome::Allowed,
         .failure = "this host already has 1 viewers"},
    };
    for (const auto& c : cases) {
        HostConfig config;
        config.max_viewers = 1;
        HostHarness h(config);
        const auto id = h.account("192.168.1.60", device, "uid", std::nullopt, Protocol::Ov1,
                                  [](wire::Hello& hello) { hello.control_status = true; });
        h.verify(id, device, /*is_owner=*/false, true, "ann@example.com");
        ASSERT_EQ(h.events_of<host_out::ApprovalRequested>().size(), 1u) << c.name;
        EXPECT_EQ(h.viewer(id).last<wire::Pending>()->timeout_seconds, 30) << c.name;
        const std::size_t before = h.viewer(id).received.size();
        switch (c.act) {
            case Act::Allow: h.host().finish_approval(id, ApprovalOutcome::Allowed, true, h.now()); break;
            case Act::AllowWatchOnly: h.host().finish_approval(id, ApprovalOutcome::Allowed, false, h.now()); break;
            case Act::Deny: h.host().finish_approval(id, ApprovalOutcome::Denied, false, h.now()); break;
            case Act::DenyUnreached: h.host().deny_unreached(id, h.now()); break;
            case Act::Wait:
                h.advance(30 * kS - 1);
                h.host().on_timer(h.now());
                EXPECT_TRUE(h.events_of<host_out::ApprovalResolved>().empty()) << c.name;
                h.advance(1);
                h.host().on_timer(h.now());
                break;
            case Act::ViewerLeaves: h.host().connection_closed(id, "the viewer left", h.now()); break;
            case Act::RevokeThenAllow: {
                const auto pk = device.public_key();
                std::string upper = sha256_hex(Bytes(pk.begin(), pk.end()));
                for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                EXPECT_TRUE(h.host().revoke_device(upper));  // kept in lower-case hex
                h.host().finish_approval(id, ApprovalOutcome::Allowed, true, h.now());
                break;
            }
            case Act::FillThenAllow: {
                h.host().set_invitations({Bytes{'i'}});
                h.guest("192.168.1.61", "i");
                h.host().finish_approval(id, ApprovalOutcome::Allowed, true, h.now());
                break;
            }
        }
        h.pump();
        // A late second answer changes nothing.
        h.host().finish_approval(id, ApprovalOutcome::Denied, false, h.now());
        h.pump();
        const auto resolved = h.events_of<host_out::ApprovalResolved>();
        ASSERT_EQ(resolved.size(), 1u) << c.name;
        EXPECT_EQ(resolved[0].outcome, c.reported) << c.name;
        auto& v = h.viewer(id);
        EXPECT_EQ(last_failure(v), c.failure) << c.name;
        EXPECT_EQ(got_welcome(v), c.welcomed) << c.name;
        if (c.act == Act::RevokeThenAllow || c.act == Act::ViewerLeaves) {
            EXPECT_EQ(v.received.size(), before) << c.name << ": nothing is sent";
        }
        if (c.act == Act::AllowWatchOnly) {
            ASSERT_NE(v.last<wire::ControlStatus>(), nullptr);
            EXPECT_EQ(v.last<wire::ControlStatus>()->view_only_by_host, true);
        }
        if (c.act == Act::Wait) {
            EXPECT_EQ(h.events_of<host_out::MissedCall>().size(), 0u) << c.name;
        }
    }
}

TEST(HostMachineApprovals, RingEndWhileRinging) {
    const auto device = device_key();
    struct Case {
        const char* name;
        Protocol protocol;
        bool answered_elsewhere = false;
        std::size_t remembered = 0;
        bool asked_with_ring_end = false;
    };
    const Case cases[] = {
        {.name = "answered on another device",
         .protocol = Protocol::Ov1,
         .answered_elsewhere = true,
         .remembered = 1,
         .asked_with_ring_end = true},
        {.name = "stopped ringing", .protocol = Protocol::Ov1, .asked_with_ring_end = true},
        {.name = "version 3 may not send it", .protocol = Protocol::V3, .answered_elsewhere = true},
    };
    for (const auto& c : cases) {
        HostHarness h;
        const auto id = h.account("192.168.1.65", device, "uid", std::nullopt, c.protocol,
                                  [](wire::Hello& hello) { hello.call = true; });
        h.verify(id, device, false);
        const auto* pending = h.viewer(id).last<wire::Pending>();
        ASSERT_NE(pending, nullptr) << c.name;
        EXPECT_EQ(pending->ring_end.has_value(), c.asked_with_ring_end) << c.name;
        h.send(id, wire::RingEnd{c.answered_elsewhere});
        EXPECT_EQ(h.host().answered_elsewhere_for_testing().size(), c.remembered) << c.name;
        const auto resolved = h.events_of<host_out::ApprovalResolved>();
        ASSERT_EQ(resolved.size(), 1u) << c.name;
        EXPECT_EQ(resolved[0].outcome, ApprovalOutcome::Withdrawn) << c.name;
        EXPECT_TRUE(h.viewer(id).closed) << c.name;
        EXPECT_EQ(last_failure(h.viewer(id)), "") << c.name;
        EXPECT_FALSE(h.host().asking_for_testing()) << c.name;
    }
}

TEST(HostMachineAccountRoad, KeysAndSignaturesCheckedBeforeAndAfterTheVerdict) {
    const auto device = device_key();
    const auto other = device_key(8);
    enum class Fault { None, BadKey, BadSignature, VerdictForAnotherKey, Refused, NeedsRegistration };
    struct Case {
        const char* name;
        Fault fault;
        bool asked_platform = false;
        const char* failure = "";
    };
    const Case cases[] = {
        {.name = "a sound proof is put to the person", .fault = Fault::None, .asked_platform = true},
        {.name = "a key off the curve", .fault = Fault::BadKey, .failure = "account access was refused"},
        {.name = "a signature over another message",
         .fault = Fault::BadSignature,
         .failure = "account access was refused"},
        {.name = "a verdict about another key",
         .fault = Fault::VerdictForAnotherKey,
         .asked_platform = true,
         .failure = "account access was refused"},
        {.name = "the platform refused",
         .fault = Fault::Refused,
         .asked_platform = true,
         .failure = "account access was refused"},
        {.name = "registration needed",
         .fault = Fault::NeedsRegistration,
         .asked_platform = true,
         .failure = "this device must sign in to register with the host"},
    };
    for (const auto& c : cases) {
        HostHarness h;
        const auto id = h.accept("192.168.1.70");
        auto hello = h.make_hello(Protocol::V3);
        hello.account_authentication = true;
        h.say_hello(id, hello);
        const auto& v = h.viewer(id);
        auto pk = device.public_key();
        Bytes key(pk.begin(), pk.end());
        auto sig = device.sign(device_message(v.secrets, "uid", key));
        if (c.fault == Fault::BadKey) key[64] ^= 1;
        if (c.fault == Fault::BadSignature) sig = device.sign(as_bytes("something else"));
        h.send(id, wire::Auth{Bytes(sig.begin(), sig.end()), wire::Account{"uid", key, "token", std::nullopt}});
        const auto checks = h.events_of<host_out::VerifyAccount>();
        EXPECT_EQ(checks.size(), c.asked_platform ? 1u : 0u) << c.name;
        if (c.asked_platform) {
            EXPECT_EQ(checks[0].check.id_token, std::optional<std::string>("token")) << c.name;
            EXPECT_FALSE(h.host().connection_for_testing(id)->account->password.size()) << c.name;
            if (c.fault == Fault::Refused || c.fault == Fault::NeedsRegistration) {
                h.host().finish_account_check(id,
                                              c.fault == Fault::Refused ? AccountRefusal::Refused
                                                                        : AccountRefusal::RegistrationRequired,
                                              h.now());
                h.pump();
            } else {
                h.verify(id, c.fault == Fault::VerdictForAnotherKey ? other : device, false);
            }
        }
        EXPECT_EQ(last_failure(h.viewer(id)), c.failure) << c.name;
        EXPECT_EQ(h.events_of<host_out::ApprovalRequested>().size(), std::string(c.failure).empty() ? 1u : 0u)
            << c.name;
    }
}

TEST(HostMachineCrowd, ConnectionAdmissionLimits) {
    struct Case {
        const char* name;
        std::vector<std::string> before{};  // connections already waiting, in accept order
        std::string address;
        bool relay = false;
        bool admitted = false;
        std::optional<std::uint64_t> dropped{};  // id among `before` (1-based) closed at once
        const char* log = "";
    };
    const Case cases[] = {
        {.name = "a public address",
         .address = "203.0.113.5",
         .log = "refused a control connection from 203.0.113.5: only this Mac and its local network may connect"},
        {.name = "through the relay from anywhere", .address = "203.0.113.5", .relay = true, .admitted = true},
        {.name = "the fifth of a group",
         .before = {"192.168.1.20", "192.168.1.20", "192.168.1.20", "192.168.1.20"},
         .address = "192.168.1.20",
         .admitted = true,
         .dropped = 1,
         .log =
             "192.168.1.20 had 4 control connections that had not authenticated: one not proving itself was dropped"},
        {.name = "a /64 is one group",
         .before = {"fd00::1:1", "fd00::1:2", "fd00::1:3", "fd00::1:4"},
         .address = "fd00::1:5",
         .admitted = true,
         .dropped = 1,
         .log = "fd00::1:5 had 4 control connections that had not authenticated: one not proving itself was dropped"},
        {.name = "the ninth in all",
         .before = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6", "10.0.0.7", "10.0.0.8"},
         .address = "10.0.0.9",
         .admitted = true,
         .dropped = 1,
         .log =
             "8 control connections had not authenticated when 10.0.0.9 connected: one not proving itself was dropped"},
    };
    for (const auto& c : cases) {
        HostHarness h;
        for (const auto& a : c.before) h.accept(a);
        ConnectionOrigin origin;
        origin.through_relay = c.relay;
        origin.relay_viewer_address = c.address;
        const auto id = h.accept(c.relay ? "" : c.address, origin);
        EXPECT_EQ(h.host().connection_for_testing(id) != nullptr, c.admitted) << c.name;
        if (c.dropped) {
            EXPECT_TRUE(h.viewer(*c.dropped).closed_now) << c.name;
            EXPECT_EQ(h.host().connection_for_testing(*c.dropped), nullptr) << c.name;
        }
        const auto logs = h.logs();
        if (std::string(c.log).empty()) {
            EXPECT_TRUE(logs.empty()) << c.name;
        } else {
            ASSERT_EQ(logs.size(), 1u) << c.name;
            EXPECT_EQ(logs[0], c.log) << c.name;
        }
        if (c.relay) {
            EXPECT_EQ(h.host().connection_for_testing(id)->address_group, c.address + " (relay)") << c.name;
        }
        // The same refusal again is not logged again.
        h.accept(c.relay ? "" : c.address, origin);
        EXPECT_EQ(h.logs().size(), logs.size()) << c.name;
    }
}

}  // namespace
}  // namespace orbenvaile::session

namespace orbenvaile::session {
namespace {

TEST(HostMachineAdmission, OwnDevicesPasswordByCPaceOnOv1) {
    HostHarness h;
    h.host().set_password_record(cheap_record("right"));
    h.host().set_policy({true, false, true});
    const auto device = device_key();
    const auto pk = device.public_key();
    const auto host_key = h.host_key();
    struct Try {
        const char* name;
        std::uint64_t advance_us;
        const char* typed;
        const char* failure;  // "" admitted
    };
    const Try tries[] = {
        {"right", 0, "right", ""},
        {"right again at once: the offer's count was forgotten", 0, "right", ""},
        {"wrong", 0, "wrong", "wrong own-devices password"},
        {"right too soon", 500'000, "right", "too many wrong own-devices passwords; try again in 2 s"},
        {"right after the wait", 2 * kS, "right", ""},
    };
    for (const auto& t : tries) {
        h.advance(t.advance_us);
        const auto id = h.account("192.168.1.33", device, "uid", std::nullopt, Protocol::Ov1);
        h.verify(id, device, /*is_owner=*/true);
        auto& v = h.viewer(id);
        if (const auto* offer = v.last<wire::AccessOffer>()) {
            const auto prs = derive_prs(as_bytes(t.typed), offer->salt, offer->memory_kib, offer->iterations);
            ASSERT_TRUE(prs.has_value()) << t.name;
            const auto answer = answer_own_devices_offer(*prs, host_key, pk, v.secrets, offer->share);
            ASSERT_TRUE(answer.has_value()) << t.name;
            h.send(id, wire::AccessProof{Bytes(answer->share.begin(), answer->share.end()),
                                         Bytes(answer->confirm.begin(), answer->confirm.end())});
            // A second proof for the same offer is not taken.
            if (!v.closed && !got_welcome(v)) h.send(id, wire::AccessProof{Bytes(32, 1), Bytes(32, 2)});
        }
        EXPECT_EQ(last_failure(v), t.failure) << t.name;
        EXPECT_EQ(got_welcome(v), std::string(t.failure).empty()) << t.name;
        if (got_welcome(v)) h.host().close_viewer(h.session_of(id), "done", h.now());
        h.pump();
    }
    EXPECT_EQ(h.derivations(), 0);  // ov/1 derives nothing on the host
}

// Under ov/1 both ends hash the bytes as typed: a record made from a decomposed typing admits a
// viewer that derives from the same typing, and a text in another spelling is another password.
TEST(HostMachineAdmission, OwnDevicesPasswordOnOv1IsTheBytesAsTyped) {
    const std::string composed = "caf\u00e9 noir";
    const std::string decomposed = "cafe\u0301 noir";
    const auto device = device_key();
    struct Try {
        const char* name;
        std::string set;
        std::string typed;
        const char* failure;  // "" admitted
    };
    const Try tries[] = {
        {"decomposed, typed the same", decomposed, decomposed, ""},
        {"NFC, typed the same", composed, composed, ""},
        {"NFC, typed decomposed", composed, decomposed, "wrong own-devices password"},
    };
    for (const auto& t : tries) {
        HostHarness h;
        auto record = password::make_record(t.set);
        ASSERT_TRUE(record.ok()) << t.name;
        h.host().set_password_record(std::move(*record));
        h.host().set_policy({true, false, true});
        const auto id = h.account("192.168.1.33", device, "uid", std::nullopt, Protocol::Ov1);
        h.verify(id, device, /*is_owner=*/true);
        auto& v = h.viewer(id);
        const auto* offer = v.last<wire::AccessOffer>();
        ASSERT_NE(offer, nullptr) << t.name;
        // The viewer's secret is the Argon2id hash of the typed bytes with the offered salt and cost.
        const auto prs = password::hash(t.typed, offer->salt, {offer->memory_kib, offer->iterations});
        ASSERT_TRUE(prs.ok() && prs->size() == 32) << t.name;
        crypto::Secret<32> secret;
        std::copy_n(prs->data(), 32, secret.data());
        const auto answer = answer_own_devices_offer(secret, h.host_key(), device.public_key(), v.secrets, offer->share);
        ASSERT_TRUE(answer.has_value()) << t.name;
        h.send(id, wire::AccessProof{Bytes(answer->share.begin(), answer->share.end()),
                                     Bytes(answer->confirm.begin(), answer->confirm.end())});
        EXPECT_EQ(last_failure(v), t.failure) << t.name;
        EXPECT_EQ(got_welcome(v), std::string(t.failure).empty()) << t.name;
    }
}

}  // namespace
}  // namespace orbenvaile::session
