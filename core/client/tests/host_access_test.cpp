// Host access from the access lists: by key, by verified token, by signature and by the
// directory's device entry.
#include <gtest/gtest.h>

#include "directory_fixture.hpp"
#include "orbenvaile/client/host_access/host_access.hpp"
#include "orbenvaile/session/text.hpp"

namespace orbenvaile::client {
namespace {

using host_access::AccessLists;
using host_access::Admission;
using host_access::SignatureCheck;
using model::DeviceRecord;

constexpr std::int64_t kNow = 1'700'000'000'000;

struct Keys {
    Bytes allowed = testing::p256_key(1);
    Bytes revoked = testing::p256_key(2);
    Bytes unknown = testing::p256_key(3);
};

AccessLists lists(const Keys& k) {
    AccessLists l;
    l.uids = {"listed"};
    l.team_uids = {"teammate"};
    l.emails = {"ann@example.test"};
    l.revoked = {session::sha256_hex(k.revoked)};
    l.devices[session::sha256_hex(k.allowed)] = DeviceRecord{"listed", std::nullopt, k.allowed};
    l.devices[session::sha256_hex(k.revoked)] = DeviceRecord{"listed", std::nullopt, k.revoked};
    return l;
}

TEST(HostAccess, LookupByKey) {
    const Keys k;
    const AccessLists l = lists(k);
    struct Case {
        const char* what;
        DeviceRecord record;
        Admission::Kind want;
    };
    const Case cases[] = {
        {"listed uid", {"listed", std::nullopt, k.unknown}, Admission::Kind::Admitted},
        {"team member", {"teammate", std::nullopt, k.unknown}, Admission::Kind::Admitted},
        {"allowed e-mail", {"stranger", "ann@example.test", k.unknown}, Admission::Kind::Admitted},
        {"e-mail compared exactly", {"stranger", "Ann@example.test", k.unknown}, Admission::Kind::NotAllowed},
        {"stranger", {"stranger", std::nullopt, k.unknown}, Admission::Kind::NotAllowed},
        {"revoked though allowed", {"listed", std::nullopt, k.revoked}, Admission::Kind::Revoked},
    };
    for (const Case& c : cases) {
        const Admission a = host_access::lookup_by_key(l, c.record);
        EXPECT_EQ(a.kind, c.want) << c.what;
        if (a.kind == Admission::Kind::Admitted) {
            EXPECT_EQ(a.device, c.record) << c.what;
        }
    }
    EXPECT_TRUE(host_access::in_vouched_sets(l, "teammate"));
    EXPECT_TRUE(host_access::in_vouched_sets(l, "listed"));
    EXPECT_FALSE(host_access::in_vouched_sets(l, "ann@example.test"));
}

TEST(HostAccess, VerdictByToken) {
    const Keys k;
    const AccessLists l = lists(k);
    const auto token = [](std::string uid, std::optional<std::string> email, bool verified, std::int64_t exp) {
        return verifier::VerifiedToken{std::move(uid), std::move(email), verified, exp};
    };
    struct Case {
        const char* what;
        std::string uid;
        verifier::VerifiedToken token;
        Admission want;
    };
    const Case cases[] = {
        {"expires now", "listed", token("listed", std::nullopt, false, kNow), Admission::not_allowed()},
        {"another uid", "listed", token("other", std::nullopt, false, kNow + 1), Admission::not_allowed()},
        {"listed uid", "listed", token("listed", std::nullopt, false, kNow + 1),
         Admission::admitted(DeviceRecord{"listed", std::nullopt, k.unknown})},
        {"verified e-mail, trimmed and lower-cased", "stranger",
         token("stranger", "  ANN@Example.TEST\t", true, kNow + 1),
         Admission::admitted(DeviceRecord{"stranger", "ann@example.test", k.unknown})},
        {"unverified e-mail counts for nothing", "stranger", token("stranger", "ann@example.test", false, kNow + 1),
         Admission::not_allowed()},
    };
    for (const Case& c : cases) EXPECT_EQ(host_access::verdict_by_token(l, c.uid, k.unknown, c.token, kNow), c.want) << c.what;
    EXPECT_EQ(host_access::verdict_by_token(l, "listed", k.revoked, token("listed", std::nullopt, false, kNow + 1), kNow),
              Admission::revoked());
}

TEST(HostAccess, VerdictBySignature) {
    const Keys k;
    AccessLists l = lists(k);
    const auto signer = [](std::uint8_t n) {
        std::array<std::uint8_t, 32> scalar{};
        scalar[31] = n;
        scalar[0] = 0x11;
        return std::move(*crypto::P256PrivateKey::from_scalar(scalar));
    };
    const Bytes message = {'c', 'h', 'a', 'l', 'l', 'e', 'n', 'g', 'e'};
    const auto sign = [&](std::uint8_t n, const Bytes& m) {
        const auto s = signer(n).sign(m);
        return Bytes(s.begin(), s.end());
    };
    Bytes zero_r = sign(1, message);
    std::fill(zero_r.begin(), zero_r.begin() + 32, 0);
    Bytes short_sig = sign(1, message);
    short_sig.pop_back();
    Bytes long_sig = sign(1, message);
    long_sig.push_back(0);
    const Bytes other_message = {'o', 't', 'h', 'e', 'r'};
    Bytes off_curve(65, 0);
    off_curve[0] = 0x04;
    // A device whose entry names another account.
    const Bytes borrowed = testing::p256_key(4);
    l.devices[session::sha256_hex(borrowed)] = DeviceRecord{"someone-else", std::nullopt, borrowed};
    // A registered device of an account no longer allowed.
    const Bytes lapsed = testing::p256_key(5);
    l.devices[session::sha256_hex(lapsed)] = DeviceRecord{"former", std::nullopt, lapsed};

    struct Case {
        const char* what;
        std::string uid;
        Bytes key;
        Bytes signature;
        SignatureCheck want;
    };
    const Case cases[] = {
        {"registered device", "listed", k.allowed, sign(1, message),
         SignatureCheck::of(Admission::admitted(l.devices.at(session::sha256_hex(k.allowed))))},
        {"63-byte signature", "listed", k.allowed, short_sig, SignatureCheck::not_proven()},
        {"65-byte signature", "listed", k.allowed, long_sig, SignatureCheck::not_proven()},
        {"r is zero", "listed", k.allowed, zero_r, SignatureCheck::not_proven()},
        {"signature over another message", "listed", k.allowed, sign(1, other_message), SignatureCheck::not_proven()},
        {"uid of 129 characters", std::string(129, 'u'), k.allowed, sign(1, message), SignatureCheck::not_proven()},
        {"empty uid", "", k.allowed, sign(1, message), SignatureCheck::not_proven()},
        {"key off the curve", "listed", off_curve, sign(1, message), SignatureCheck::not_proven()},
        {"revoked, though registered", "listed", k.revoked, sign(2, message), SignatureCheck::of(Admission::revoked())},
        {"unknown device", "listed", k.unknown, sign(3, message), SignatureCheck::unknown_device()},
        {"entry of another uid", "listed", borrowed, sign(4, message), SignatureCheck::of(Admission::not_allowed())},
        {"account no longer allowed", "former", lapsed, sign(5, message), SignatureCheck::of(Admission::not_allowed())},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(host_access::verdict_by_signature(l, c.uid, c.key, c.signature, message), c.want) << c.what;
    }
}

TEST(HostAccess, VerdictByDeviceEntryNeverTakesTheEntrysEmailAsVerified) {
    const Keys k;
    AccessLists l = lists(k);
    l.team_uids.insert("ann-uid");
    const host_access::DeviceEntry entry{k.unknown, "Ann's laptop", "ann@example.test"};
    struct Case {
        const char* what;
        std::string uid;
        Bytes key;
        std::optional<host_access::DeviceEntry> entry;
        Admission want;
    };
    const Case cases[] = {
        {"no entry", "ann-uid", k.unknown, std::nullopt, Admission::not_vouched()},
        {"entry for another key", "ann-uid", k.allowed, entry, Admission::not_vouched()},
        {"uid not vouched, even with an allowed e-mail", "stranger", k.unknown, entry, Admission::not_vouched()},
        {"vouched uid", "ann-uid", k.unknown, entry, Admission::admitted(DeviceRecord{"ann-uid", std::nullopt, k.unknown})},
    };
    for (const Case& c : cases) EXPECT_EQ(host_access::verdict_by_device_entry(l, c.uid, c.key, c.entry), c.want) << c.what;
    const host_access::DeviceEntry revoked{k.revoked, std::nullopt, std::nullopt};
    EXPECT_EQ(host_access::verdict_by_device_entry(l, "listed", k.revoked, revoked), Admission::revoked());
}

}  // namespace
}  // namespace orbenvaile::client
