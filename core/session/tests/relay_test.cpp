#include "orbenvaile/session/relay.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace orbenvaile::session {
namespace {

using crypto::Secret;

// A host key, a relay key pair and a signer that can be made to fail.
struct RelayFixture : ::testing::Test {
    crypto::P256PrivateKey host_key = crypto::P256PrivateKey::generate();
    crypto::X25519KeyPair relay = crypto::x25519_generate();
    std::optional<std::string> sign_error;  // set: the signer fails with this reason
    Bytes last_signed;

    RegistrationSigner signer() {
        RegistrationSigner s;
        s.public_key = host_key.public_key();
        s.sign = [this](ByteView m) -> Result<Signature64, std::string> {
            if (sign_error) return Err{*sign_error};
            last_signed.assign(m.begin(), m.end());
            return host_key.sign(m);
        };
        return s;
    }
    Result<RegistrationMessage, std::string> build(std::optional<std::string> uid = std::string("u1"),
                                                   std::uint64_t ts = 1'700'000'000'000) {
        return build_registration(relay.public_key, signer(), uid, ts);
    }
};

TEST_F(RelayFixture, RegistrationLayoutAndRoundTrip) {
    auto msg = build();
    ASSERT_TRUE(msg.ok()) << msg.error();
    const Bytes& b = msg->bytes;
    // plaintext 32 + 8 + 65 + 64 + "uid:u1" = 175; n = 12 + 175 + 16 = 203
    ASSERT_EQ(b.size(), 4u + 32 + 2 + 203);
    EXPECT_EQ(as_text(ByteView(b).first(4)), "QLH3");
    EXPECT_EQ(be::u16(b.data() + 36), 203);
    EXPECT_EQ(msg->own_key_hash, crypto::sha256(host_key.public_key()));

    auto opened = open_registration(relay.secret, b);
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(opened->account_uid, "u1");
    EXPECT_EQ(opened->timestamp_ms, 1'700'000'000'000u);
    EXPECT_EQ(opened->public_key, host_key.public_key());
    EXPECT_EQ(opened->own_key_hash, msg->own_key_hash);
    EXPECT_TRUE(opened->seal_key == msg->seal_key);
}

// Opens the message with nothing but the primitives, to pin the layout apart from open_registration.
TEST_F(RelayFixture, RegistrationFieldsByHand) {
    auto msg = build(std::string("u1"), 0x0102030405060708);
    ASSERT_TRUE(msg.ok());
    const ByteView b = msg->bytes;
    const ByteView e = b.subspan(4, 32);
    const crypto::Hash32 hash = crypto::sha256(host_key.public_key());

    // The signature covers label || relay key || E || key hash || timestamp: 128 bytes.
    ASSERT_EQ(last_signed.size(), 128u);
    Bytes expected_signed(kRegistrationLabel.begin(), kRegistrationLabel.end());
    expected_signed.insert(expected_signed.end(), relay.public_key.begin(), relay.public_key.end());
    expected_signed.insert(expected_signed.end(), e.begin(), e.end());
    expected_signed.insert(expected_signed.end(), hash.begin(), hash.end());
    be::append<std::uint64_t>(expected_signed, 0x0102030405060708);
    EXPECT_EQ(last_signed, expected_signed);

    auto shared = crypto::x25519(relay.secret, e);
    ASSERT_TRUE(shared);
    const crypto::Hash32 k = crypto::sha256({as_bytes(kRegistrationLabel), shared->view(), e, relay.public_key});
    EXPECT_TRUE(Secret<32>(k) == msg->seal_key);
    Bytes aad(kRegistrationAadTag.begin(), kRegistrationAadTag.end());
    aad.insert(aad.end(), e.begin(), e.end());
    auto plain = crypto::aes256gcm_open(k, b.subspan(38, 12), aad, b.subspan(50));
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->size(), 175u);
    const ByteView p = *plain;
    EXPECT_TRUE(std::equal(hash.begin(), hash.end(), p.begin()));
    EXPECT_EQ(be::u64(p.data() + 32), 0x0102030405060708u);
    const auto pub = host_key.public_key();
    EXPECT_TRUE(std::equal(pub.begin(), pub.end(), p.begin() + 40));
    EXPECT_TRUE(crypto::p256_verify(pub, expected_signed, p.subspan(105, 64)));
    EXPECT_EQ(as_text(p.subspan(169)), "uid:u1");
}

TEST_F(RelayFixture, TwoRegistrationsDiffer) {
    auto a = build();
    auto b = build(std::string("u1"), 1'700'000'000'001);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(as_text(ByteView(b->bytes).first(4)), "QLH3");
    auto part = [](const Bytes& m, std::size_t at, std::size_t n) { return Bytes(m.begin() + at, m.begin() + at + n); };
    EXPECT_NE(part(a->bytes, 4, 32), part(b->bytes, 4, 32));    // E
    EXPECT_NE(part(a->bytes, 38, 12), part(b->bytes, 38, 12));  // N
    EXPECT_NE(part(a->bytes, 50, 16), part(b->bytes, 50, 16));  // ciphertext
    EXPECT_FALSE(a->seal_key == b->seal_key);
}

TEST_F(RelayFixture, BuildFailures) {
    EXPECT_EQ(build(std::nullopt).error(), "no account is signed in on this Mac");
    // A small-order point gives an all-zero shared value.
    const Bytes zero_key(32, 0);
    EXPECT_EQ(build_registration(zero_key, signer(), std::string("u1"), 1).error(), "invalid key exchange");
    EXPECT_EQ(build_registration(Bytes(31, 9), signer(), std::string("u1"), 1).error(), "invalid key exchange");
    sign_error = "the enclave is locked";
    EXPECT_EQ(build().error(), "signer: the enclave is locked");
    sign_error = "";
    EXPECT_EQ(build().error(), "the host identity could not be verified");
    sign_error.reset();
    // The sealed part may not pass 65 535 bytes: 28 + 169 + 4 + uid.
    EXPECT_TRUE(build(std::string(65'535 - 201, 'x')).ok());
    EXPECT_EQ(build(std::string(65'535 - 200, 'x')).error(), "invalid key exchange");
}

TEST_F(RelayFixture, OpenRefusesTamperedOrForeignMessages) {
    auto msg = build();
    ASSERT_TRUE(msg.ok());
    const Bytes good = msg->bytes;
    struct Case {
        const char* name;
        Bytes bytes;
        std::string error;
    };
    auto flip = [&](std::size_t at) {
        Bytes b = good;
        b[at] ^= 1;
        return b;
    };
    Bytes longer = good;
    longer.push_back(0);
    const std::vector<Case> cases = {
        {"magic", flip(3), "not a registration"},
        {"empty", {}, "not a registration"},
        {"cut header", Bytes(good.begin(), good.begin() + 20), "the registration is cut"},
        {"cut body", Bytes(good.begin(), good.end() - 1), "the registration's length is wrong"},
        {"extra byte", longer, "the registration's length is wrong"},
        {"E changed", flip(10), "the registration does not open"},
        {"nonce changed", flip(40), "the registration does not open"},
        {"tag changed", flip(good.size() - 1), "the registration does not open"},
    };
    for (const auto& c : cases) {
        auto r = open_registration(relay.secret, c.bytes);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name;
    }
    Bytes short_n = good;
    be::store<std::uint16_t>(short_n.data() + 36, 100);
    short_n.resize(38 + 100);
    EXPECT_EQ(open_registration(relay.secret, short_n).error(), "the registration is too short");

    const auto other_relay = crypto::x25519_generate();
    EXPECT_EQ(open_registration(other_relay.secret, good).error(), "the registration does not open");
}

TEST_F(RelayFixture, OpenChecksSignatureAndKeyHash) {
    // A registration signed with one key but naming another is sealed correctly yet refused.
    const auto other = crypto::P256PrivateKey::generate();
    RegistrationSigner lying = signer();
    lying.sign = [&](ByteView m) -> Result<Signature64, std::string> { return other.sign(m); };
    auto msg = build_registration(relay.public_key, lying, std::string("u1"), 5);
    ASSERT_TRUE(msg.ok());
    EXPECT_EQ(open_registration(relay.secret, msg->bytes).error(), "the registration's signature is not valid");
}

TEST_F(RelayFixture, AnswerOpensOnlyWithItsKeyAndHash) {
    auto msg = build();
    ASSERT_TRUE(msg.ok());
    auto opened = open_registration(relay.secret, msg->bytes);
    ASSERT_TRUE(opened.ok());
    const Secret<32> notice_key(crypto::random_array<32>());
    const auto answer =
        seal_registration_answer(opened->seal_key, opened->own_key_hash, notice_key, crypto::random_array<12>());
    EXPECT_EQ(answer[0], 1);

    auto key = open_registration_answer(msg->seal_key, msg->own_key_hash, answer);
    ASSERT_TRUE(key);
    EXPECT_TRUE(*key == notice_key);

    crypto::Hash32 other_hash = msg->own_key_hash;
    other_hash[0] ^= 1;
    EXPECT_FALSE(open_registration_answer(msg->seal_key, other_hash, answer));
    EXPECT_FALSE(open_registration_answer(msg->seal_key, msg->own_key_hash, ByteView(answer).first(60)));
    auto wrong_type = answer;
    wrong_type[0] = 3;
    EXPECT_FALSE(open_registration_answer(msg->seal_key, msg->own_key_hash, wrong_type));
}

TEST(RelayNotice, MacCoversTheFirst34Bytes) {
    const Secret<32> key(crypto::random_array<32>());
    std::array<std::uint8_t, kNoticeSize> notice{};
    notice[0] = 3;
    notice[17 + 15] = 7;  // address
    notice[33] = 1;       // flag
    const auto mac = notice_mac(key, ByteView(notice).first(34));
    std::copy(mac.begin(), mac.end(), notice.begin() + 34);
    EXPECT_TRUE(notice_is_authentic(key, notice));

    auto flipped = notice;
    flipped[33] = 0;
    EXPECT_FALSE(notice_is_authentic(key, flipped));
    EXPECT_FALSE(notice_is_authentic(Secret<32>(crypto::random_array<32>()), notice));
    EXPECT_FALSE(notice_is_authentic(key, ByteView(notice).first(49)));
}

TEST(RelayTicketTest, IssueAndOpen) {
    const Secret<32> notice_key(crypto::random_array<32>());
    const std::uint64_t issued = 1'700'000'000'000;
    const RelayTicket t = RelayTicket::issue(notice_key, 42, issued);
    EXPECT_EQ(t.ticket.size(), 68u);

    auto opened = open_relay_ticket(notice_key, 42, t.ticket, issued);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->expires_ms, issued + 300'000);
    EXPECT_TRUE(opened->bind_key == t.bind_key);

    struct Case {
        const char* name;
        std::uint64_t session;
        std::uint64_t now_ms;
        bool opens;
    };
    const Case cases[] = {
        {"last valid instant", 42, issued + 300'000, true},
        {"expired", 42, issued + 300'001, false},
        {"other session", 43, issued, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(open_relay_ticket(notice_key, c.session, t.ticket, c.now_ms).has_value(), c.opens) << c.name;

    EXPECT_FALSE(open_relay_ticket(Secret<32>(crypto::random_array<32>()), 42, t.ticket, issued));
    EXPECT_FALSE(open_relay_ticket(notice_key, 42, ByteView(t.ticket).first(67), issued));
    auto tampered = t.ticket;
    tampered[20] ^= 0x80;
    EXPECT_FALSE(open_relay_ticket(notice_key, 42, tampered, issued));
}

TEST(RelayTicketTest, FieldsByHand) {
    const Secret<32> notice_key(crypto::random_array<32>());
    const Secret<32> bind_key(crypto::random_array<32>());
    const Nonce12 nonce = crypto::random_array<12>();
    const RelayTicket t = RelayTicket::issue(notice_key, 0x1122334455667788, 1000, bind_key, nonce);
    EXPECT_TRUE(std::equal(nonce.begin(), nonce.end(), t.ticket.begin()));
    const crypto::Hash32 key = crypto::sha256({as_bytes(kTicketLabel), notice_key.view()});
    Bytes aad(kTicketLabel.begin(), kTicketLabel.end());
    be::append<std::uint64_t>(aad, 0x1122334455667788);
    auto plain = crypto::aes256gcm_open(key, ByteView(t.ticket).first(12), aad, ByteView(t.ticket).subspan(12));
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->size(), 40u);
    EXPECT_EQ(be::u64(plain->data()), 301'000u);
    EXPECT_TRUE(std::equal(plain->begin() + 8, plain->end(), bind_key.data()));
}

TEST(RelayTicketTest, FreshRandomPerIssue) {
    const Secret<32> notice_key(crypto::random_array<32>());
    const RelayTicket a = RelayTicket::issue(notice_key, 1, 0);
    const RelayTicket b = RelayTicket::issue(notice_key, 1, 0);
    EXPECT_NE(a.ticket, b.ticket);
    EXPECT_FALSE(a.bind_key == b.bind_key);
}

}  // namespace
}  // namespace orbenvaile::session
