#include "orbenvaile/session/proofs.hpp"

#include <gtest/gtest.h>

#include "orbenvaile/session/cpace.hpp"

namespace orbenvaile::session {
namespace {

using crypto::Secret;

SessionSecrets random_session(Protocol protocol = Protocol::Ov1) {
    SessionSecrets s;
    s.protocol = protocol;
    s.traffic_secret = Secret<32>(crypto::random_array<32>());
    s.transcript_hash = crypto::random_array<32>();
    return s;
}

Bytes bytes_of(const crypto::Hash32& h) { return Bytes(h.begin(), h.end()); }

TEST(GuestCode, FindCodeMatchesOnlyAViewerProofOfThisSession) {
    const SessionSecrets session = random_session();
    const SessionSecrets other = random_session();
    const std::vector<std::string> codes = {"guest-4711", "invite-abc", "guest-4711"};
    auto proof = [&](const SessionSecrets& s, std::string_view code, Side side) {
        return bytes_of(code_proof(s, as_bytes(code), side));
    };
    Bytes cut = proof(session, "invite-abc", Side::Viewer);
    cut.pop_back();
    Bytes longer = proof(session, "invite-abc", Side::Viewer);
    longer.push_back(0);

    struct Case {
        const char* name;
        Bytes proof;
        std::optional<std::size_t> found;
    };
    const Case cases[] = {
        {"first code", proof(session, "guest-4711", Side::Viewer), 0},
        {"second code", proof(session, "invite-abc", Side::Viewer), 1},
        {"another session", proof(other, "invite-abc", Side::Viewer), std::nullopt},
        {"host side", proof(session, "invite-abc", Side::Host), std::nullopt},
        {"unknown code", proof(session, "guest-4712", Side::Viewer), std::nullopt},
        {"31 bytes", cut, std::nullopt},
        {"33 bytes", longer, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(find_code(session, c.proof, codes), c.found) << c.name;
    EXPECT_EQ(find_code(session, proof(session, "guest-4711", Side::Viewer), {}), std::nullopt);
}

TEST(GuestCode, ViewerChecksTheWelcome) {
    const SessionSecrets session = random_session(Protocol::V3);
    const auto host_proof = code_proof(session, as_bytes("guest-4711"), Side::Host);
    EXPECT_TRUE(welcome_proves_code(session, "guest-4711", host_proof));
    EXPECT_FALSE(welcome_proves_code(session, "guest-4711", code_proof(session, as_bytes("guest-4711"), Side::Viewer)));
    EXPECT_FALSE(welcome_proves_code(session, "guest-4712", host_proof));
    EXPECT_FALSE(welcome_proves_code(session, "guest-4711", ByteView(host_proof).first(31)));
    EXPECT_FALSE(welcome_proves_code(random_session(Protocol::V3), "guest-4711", host_proof));
}

TEST(AccountProof, ViewerChecksTheHostConfirmation) {
    const SessionSecrets session = random_session();
    const auto confirmation = host_confirmation(session);
    EXPECT_TRUE(welcome_confirms_exchange(session, confirmation));
    EXPECT_FALSE(welcome_confirms_exchange(random_session(), confirmation));
    EXPECT_FALSE(welcome_confirms_exchange(session, ByteView(confirmation).first(31)));
    EXPECT_FALSE(welcome_confirms_exchange(session, {}));
}

TEST(AccountProof, DeviceSignatureIsBoundToSessionUidAndKey) {
    const SessionSecrets session = random_session();
    const auto device = crypto::P256PrivateKey::generate();
    const auto key = device.public_key();
    const auto signature = device.sign(device_message(session, "uid-1", key));
    EXPECT_TRUE(device_signature_is_valid(session, "uid-1", key, signature));

    const auto other_key = crypto::P256PrivateKey::generate().public_key();
    auto bad_point = key;
    bad_point[64] ^= 1;
    struct Case {
        const char* name;
        SessionSecrets secrets;
        std::string uid;
        Bytes key;
        Bytes signature;
    };
    const Bytes k(key.begin(), key.end());
    const Bytes sig(signature.begin(), signature.end());
    const Case cases[] = {
        {"another session", random_session(), "uid-1", k, sig},
        {"another uid", session, "uid-2", k, sig},
        {"another key", session, "uid-1", Bytes(other_key.begin(), other_key.end()), sig},
        {"key not on the curve", session, "uid-1", Bytes(bad_point.begin(), bad_point.end()), sig},
        {"64-byte key", session, "uid-1", Bytes(k.begin() + 1, k.end()), sig},
        {"63-byte signature", session, "uid-1", k, Bytes(sig.begin(), sig.end() - 1)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(device_signature_is_valid(c.secrets, c.uid, c.key, c.signature)) << c.name;
}

TEST(OwnDevicesPassword, CostLimits) {
    const Bytes salt(16, 0x5A);
    EXPECT_TRUE(derive_prs(as_bytes("pw"), salt, 8, 1));
    EXPECT_TRUE(derive_prs(as_bytes("pw"), salt, 8, 10));
    EXPECT_FALSE(derive_prs(as_bytes("pw"), salt, 7, 1));
    EXPECT_FALSE(derive_prs(as_bytes("pw"), salt, 8, 11));
    EXPECT_FALSE(derive_prs(as_bytes("pw"), Bytes(7, 0x5A), 8, 1));  // the library wants 8 bytes of salt
    // Salts other than 16 bytes work and change the hash.
    auto a = derive_prs(as_bytes("pw"), Bytes(8, 0x5A), 8, 1);
    auto b = derive_prs(as_bytes("pw"), Bytes(32, 0x5A), 8, 1);
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(*a == *b);
}

// The host holds a record for "correct horse"; the viewer types a password.
class OwnDevicesExchange : public ::testing::Test {
protected:
    const SessionSecrets session = random_session();
    const Bytes salt = Bytes(16, 0x11);
    const crypto::P256PrivateKey host = crypto::P256PrivateKey::generate();
    const crypto::P256PrivateKey device = crypto::P256PrivateKey::generate();
    const std::array<std::uint8_t, 65> host_key = host.public_key();
    const std::array<std::uint8_t, 65> device_key = device.public_key();

    Secret<32> prs(std::string_view password) {
        auto h = derive_prs(as_bytes(password), salt, 8, 1);
        EXPECT_TRUE(h);
        return h ? *h : Secret<32>();
    }
    OwnDevicesOffer offer() {
        auto o = make_own_devices_offer(prs("correct horse"), host_key, device_key, session);
        EXPECT_TRUE(o);
        return o ? *o : OwnDevicesOffer{};
    }
};

TEST_F(OwnDevicesExchange, AgreesWithTheRightPasswordOnly) {
    const OwnDevicesOffer host_offer = offer();
    auto right = answer_own_devices_offer(prs("correct horse"), host_key, device_key, session, host_offer.share);
    ASSERT_TRUE(right);
    EXPECT_TRUE(verify_own_devices_proof(host_offer, right->share, right->confirm));

    auto wrong = answer_own_devices_offer(prs("correct horse!"), host_key, device_key, session, host_offer.share);
    ASSERT_TRUE(wrong);  // the viewer cannot tell; only the host can
    EXPECT_FALSE(verify_own_devices_proof(host_offer, wrong->share, wrong->confirm));
}

TEST_F(OwnDevicesExchange, BoundToKeysAndSession) {
    const OwnDevicesOffer host_offer = offer();
    const Secret<32> p = prs("correct horse");
    const auto other_key = crypto::P256PrivateKey::generate().public_key();
    struct Case {
        const char* name;
        std::optional<OwnDevicesAnswer> answer;
    };
    const Case cases[] = {
        {"another device key", answer_own_devices_offer(p, host_key, other_key, session, host_offer.share)},
        {"keys swapped", answer_own_devices_offer(p, device_key, host_key, session, host_offer.share)},
        {"another session", answer_own_devices_offer(p, host_key, device_key, random_session(), host_offer.share)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(c.answer) << c.name;
        EXPECT_FALSE(verify_own_devices_proof(host_offer, c.answer->share, c.answer->confirm)) << c.name;
    }
}

TEST_F(OwnDevicesExchange, RefusesBadSharesAndConfirmations) {
    const OwnDevicesOffer host_offer = offer();
    const Secret<32> p = prs("correct horse");
    // Viewer: a host share that is the identity, not a point, or the wrong size is not valid.
    EXPECT_FALSE(answer_own_devices_offer(p, host_key, device_key, session, Bytes(32, 0)));
    EXPECT_FALSE(answer_own_devices_offer(p, host_key, device_key, session, Bytes(32, 0xFF)));
    EXPECT_FALSE(answer_own_devices_offer(p, host_key, device_key, session, ByteView(host_offer.share).first(31)));

    auto good = answer_own_devices_offer(p, host_key, device_key, session, host_offer.share);
    ASSERT_TRUE(good);
    // Host: the identity share is refused whatever the confirmation.
    EXPECT_FALSE(verify_own_devices_proof(host_offer, Bytes(32, 0), good->confirm));
    EXPECT_FALSE(verify_own_devices_proof(host_offer, ByteView(good->share).first(31), good->confirm));
    EXPECT_FALSE(verify_own_devices_proof(host_offer, good->share, ByteView(good->confirm).first(31)));

    // A share whose last byte has its top bit set is no canonical encoding, though the group's
    // decoding reads it as the same point: both sides refuse it, also with a matching confirmation.
    crypto::Hash32 high_host = host_offer.share;
    high_host[31] |= 0x80;
    EXPECT_FALSE(answer_own_devices_offer(p, host_key, device_key, session, high_host));
    crypto::Hash32 high_viewer = good->share;
    high_viewer[31] |= 0x80;
    if (auto same_point = cpace_key(host_offer.scalar, good->share)) {
        const auto isk_high = cpace_isk(host_offer.sid, *same_point, host_offer.share, high_viewer);
        EXPECT_FALSE(verify_own_devices_proof(
            host_offer, high_viewer, own_devices_confirmation(isk_high, host_offer.sid, host_offer.share, high_viewer)));
    }

    // A confirmation over Yb || Ya (the viewer's share first) is not accepted.
    auto k = cpace_key(host_offer.scalar, good->share);
    ASSERT_TRUE(k);
    const auto isk = cpace_isk(host_offer.sid, *k, host_offer.share, good->share);
    EXPECT_FALSE(verify_own_devices_proof(host_offer, good->share,
                                          own_devices_confirmation(isk, host_offer.sid, good->share, host_offer.share)));
    EXPECT_TRUE(verify_own_devices_proof(host_offer, good->share,
                                         own_devices_confirmation(isk, host_offer.sid, host_offer.share, good->share)));
}

}  // namespace
}  // namespace orbenvaile::session
