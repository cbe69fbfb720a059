// Known answers where this module composes primitives itself; the libraries are not re-tested.
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "orbenvaile/crypto/crypto.hpp"

namespace orbenvaile::crypto {
namespace {

Bytes hex(std::string_view h) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> hex_array(std::string_view h) {
    Bytes b = hex(h);
    std::array<std::uint8_t, N> a{};
    EXPECT_EQ(b.size(), N);
    std::copy_n(b.begin(), std::min(N, b.size()), a.begin());
    return a;
}

TEST(Hkdf, Rfc5869CaseOne) {
    const Bytes ikm(22, 0x0b);
    const Bytes salt = hex("000102030405060708090a0b0c");
    const Bytes info = hex("f0f1f2f3f4f5f6f7f8f9");
    Bytes okm(42);
    hkdf_sha256(salt, ikm, info, okm);
    EXPECT_EQ(okm, hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
    // The 32-byte form is the first block of the same output.
    EXPECT_TRUE(equal_ct(hkdf_sha256_32(salt, ikm, info).view(), ByteView(okm).first(32)));
}

// Case three: no salt and no info.
TEST(Hkdf, Rfc5869CaseThreeEmptySalt) {
    const Bytes ikm(22, 0x0b);
    Bytes okm(42);
    hkdf_sha256({}, ikm, {}, okm);
    EXPECT_EQ(okm, hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"));
}

TEST(Hmac, LongKeyIsHashedFirst) {
    const Bytes long_key(100, 0x5a);
    const Hash32 key_hash = sha256(long_key);
    EXPECT_EQ(hmac_sha256(long_key, {as_bytes("ab"), as_bytes("c")}), hmac_sha256(key_hash, {as_bytes("abc")}));
}

TEST(X25519, AllZeroResultRefused) {
    const auto kp = x25519_generate();
    const Hash32 zero{};
    EXPECT_FALSE(x25519(kp.secret, zero).has_value());
    EXPECT_FALSE(x25519(kp.secret, ByteView(kp.public_key).first(31)).has_value());
    const auto other = x25519_generate();
    auto ab = x25519(kp.secret, other.public_key);
    auto ba = x25519(other.secret, kp.public_key);
    ASSERT_TRUE(ab && ba);
    EXPECT_TRUE(*ab == *ba);
}

// Every primitive that runs on libsodium must find it initialised, whichever is called first: an
// uninitialised libsodium silently runs its slow portable code. Each row runs in a fresh process.
TEST(SodiumInit, AnyPrimitiveFirstInitialises) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Bytes key(32, 7), nonce(12, 9);
    struct Row {
        const char* name;
        void (*call)(const Bytes& key, const Bytes& nonce);
    };
    const Row rows[] = {
        {"sha256", [](const Bytes&, const Bytes&) { (void)sha256(as_bytes("x")); }},
        {"sha512", [](const Bytes&, const Bytes&) { (void)sha512(as_bytes("x")); }},
        {"hmac_sha256", [](const Bytes& k, const Bytes&) { (void)hmac_sha256(k, {as_bytes("x")}); }},
        {"x25519_public", [](const Bytes&, const Bytes&) { (void)x25519_public(Secret<32>()); }},
        {"x25519", [](const Bytes& k, const Bytes&) { (void)x25519(Secret<32>(), k); }},
        {"chacha20poly1305_seal", [](const Bytes& k, const Bytes& n) { (void)chacha20poly1305_seal(k, n, {}, k); }},
        {"chacha20poly1305_open", [](const Bytes& k, const Bytes& n) { (void)chacha20poly1305_open(k, n, {}, k); }},
        {"chacha20poly1305_seal_into",
         [](const Bytes& k, const Bytes& n) {
             Bytes out(k.size() + kAeadTag);
             chacha20poly1305_seal_into(k, n, {}, k, out);
         }},
        {"chacha20poly1305_open_into",
         [](const Bytes& k, const Bytes& n) {
             Bytes out(k.size() - kAeadTag);
             (void)chacha20poly1305_open_into(k, n, {}, k, out);
         }},
        {"wipe",
         [](const Bytes&, const Bytes&) {
             std::uint8_t b[4] = {1, 2, 3, 4};
             wipe(b, sizeof b);
         }},
    };
    for (const Row& r : rows) {
        // sodium_init() answers 1 when libsodium was already initialised.
        EXPECT_EXIT(
            {
                r.call(key, nonce);
                std::_Exit(sodium_init() == 1 ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "")
            << r.name;
    }
}

// The open writes nothing unless the tag is right: in place, a forged datagram keeps its bytes.
TEST(ChaCha20Poly1305, OpenIntoWritesNothingOnFailure) {
    const Bytes key(32, 0x42), nonce(12, 0x24);
    const ByteView header = as_bytes("header");
    const Bytes aad(header.begin(), header.end());
    for (std::size_t len : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 1200u}) {
        SCOPED_TRACE(len);
        Bytes plain(len);
        for (std::size_t i = 0; i < len; ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + 1);
        const Bytes sealed = chacha20poly1305_seal(key, nonce, aad, plain);

        Bytes in_place = sealed;
        ASSERT_TRUE(chacha20poly1305_open_into(key, nonce, aad, in_place, std::span(in_place).first(len)));
        EXPECT_EQ(Bytes(in_place.begin(), in_place.begin() + static_cast<std::ptrdiff_t>(len)), plain);

        struct Case {
            const char* name;
            std::size_t flip;  // byte of the sealed bytes to change
            bool aad;          // change the additional data instead
        };
        const Case cases[] = {{"tag", sealed.size() - 1, false}, {"ciphertext", 0, false}, {"aad", 0, true}};
        for (const Case& c : cases) {
            if (!c.aad && c.flip == 0 && len == 0) continue;  // no ciphertext to change
            SCOPED_TRACE(c.name);
            Bytes forged = sealed;
            Bytes other_aad = aad;
            if (c.aad) other_aad[0] ^= 1;
            else forged[c.flip] ^= 0x80;
            const Bytes before = forged;
            EXPECT_FALSE(chacha20poly1305_open_into(key, nonce, other_aad, forged, std::span(forged).first(len)));
            EXPECT_EQ(forged, before);
            Bytes out(len, 0xEE);
            EXPECT_FALSE(chacha20poly1305_open_into(key, nonce, other_aad, before, out));
            EXPECT_EQ(out, Bytes(len, 0xEE));
        }
    }
}

// A Ristretto255 encoding is canonical only with the top bit of its last byte clear; the library's
// decoding ignores that bit, so a set bit must be refused before it decodes.
TEST(Ristretto, TopBitOfLastByteRefused) {
    const Secret<32> s = ristretto_scalar_random();
    auto p = ristretto_scalar_mul_base(s);
    ASSERT_TRUE(p);
    ASSERT_TRUE(ristretto_scalar_mul(s, *p).has_value());
    Hash32 high = *p;
    high[31] |= 0x80;
    EXPECT_FALSE(ristretto_scalar_mul(s, high).has_value());
}

// RFC 9496 Appendix A.3: the one-way map from 64 uniform bytes.
TEST(Ristretto, OneWayMapVectors) {
    struct Row {
        const char* in;
        const char* out;
    };
    const Row rows[] = {
        {"5d1be09e3d0c82fc538112490e35701979d99e06ca3e2b5b54bffe8b4dc772c14d98b696a1bbfb5ca32c436cc61c16563790306c79eaca7705668b47dffe5bb6",
         "3066f82a1a747d45120d1740f14358531a8f04bbffe6a819f86dfe50f44a0a46"},
        {"f116b34b8f17ceb56e8732a60d913dd10cce47a6d53bee9204be8b44f6678b270102a56902e2488c46120e9276cfe54638286b9e4b3cdb470b542d46c2068d38",
         "f26e5b6f7d362d2d2a94c5d0e7602cb4773c95a2e5c31a64f133189fa76ed61b"},
        {"8422e1bbdaab52938b81fd602effb6f89110e1e57208ad12d9ad767e2e25510c27140775f9337088b982d83d7fcf0b2fa1edffe51952cbe7365e95c86eaf325c",
         "006ccd2a9e6867e6a2c5cea83d3302cc9de128dd2a9a57dd8ee7b9d7ffe02826"},
        {"ac22415129b61427bf464e17baee8db65940c233b98afce8d17c57beeb7876c2150d15af1cb1fb824bbd14955f2b57d08d388aab431a391cfc33d5bafb5dbbaf",
         "f8f0c87cf237953c5890aec3998169005dae3eca1fbb04548c635953c817f92a"},
        {"165d697a1ef3d5cf3c38565beefcf88c0f282b8e7dbd28544c483432f1cec7675debea8ebb4e5fe7d6f6e5db15f15587ac4d4d4a1de7191e0c1ca6664abcc413",
         "ae81e7dedf20a497e10c304a765c1767a42d6e06029758d2d7e8ef7cc4c41179"},
        {"a836e6c9a9ca9f1e8d486273ad56a78c70cf18f0ce10abb1c7172ddd605d7fd2979854f47ae1ccf204a33102095b4200e5befc0465accc263175485f0e17ea5c",
         "e2705652ff9f5e44d3e841bf1c251cf7dddb77d140870d1ab2ed64f1a9ce8628"},
        {"2cdc11eaeb95daf01189417cdddbf95952993aa9cb9c640eb5058d09702c74622c9965a697a3b345ec24ee56335b556e677b30e6f90ac77d781064f866a3c982",
         "80bd07262511cdde4863f8a7434cef696750681cb9510eea557088f76d9e5065"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(ristretto_from_hash(hex_array<64>(r.in)), hex_array<32>(r.out));
    }
}

TEST(Ristretto, IdentityRefused) {
    const Secret<32> zero;
    EXPECT_FALSE(ristretto_scalar_mul_base(zero).has_value());
    const Secret<32> s = ristretto_scalar_random();
    const Hash32 identity{};
    EXPECT_FALSE(ristretto_scalar_mul(s, identity).has_value());
    auto p = ristretto_scalar_mul_base(s);
    ASSERT_TRUE(p);
    EXPECT_FALSE(ristretto_scalar_mul(zero, *p).has_value());
    EXPECT_TRUE(ristretto_scalar_mul(s, *p).has_value());
}

// The wrapper must map memory, passes and version as libsodium's own Argon2id does.
TEST(Argon2id, MatchesLibsodiumPwhash) {
    const std::string password = "correct horse";
    const auto salt = hex_array<16>("0f1e2d3c4b5a69788796a5b4c3d2e1f0");
    auto ours = argon2id(as_bytes(password), salt, {.memory_kib = 64, .iterations = 3, .parallelism = 1}, 32);
    ASSERT_TRUE(ours.ok()) << ours.error();
    std::array<std::uint8_t, 32> theirs{};
    ASSERT_EQ(crypto_pwhash(theirs.data(), theirs.size(), password.data(), password.size(), salt.data(), 3, 64 * 1024,
                            crypto_pwhash_ALG_ARGON2ID13),
              0);
    EXPECT_TRUE(equal_ct(ours->view(), theirs));

    auto refused = argon2id(as_bytes(password), ByteView(salt).first(4), {64, 3, 1}, 32);
    ASSERT_FALSE(refused.ok());
    EXPECT_FALSE(refused.error().empty());
}

TEST(P256, SignVerifyTable) {
    const auto key = P256PrivateKey::generate();
    const auto pub = key.public_key();
    const Bytes message = hex("48656c6c6f");
    const auto sig = key.sign(message);
    auto flipped = sig;
    flipped[63] ^= 1;
    auto bad_key = pub;
    bad_key[64] ^= 1;  // off the curve
    const std::array<std::uint8_t, 64> zero_sig{};
    struct Row {
        const char* name;
        ByteView key;
        ByteView message;
        ByteView signature;
        bool ok;
    };
    const Row rows[] = {
        {"good", pub, message, sig, true},
        {"wrong signature", pub, message, flipped, false},
        {"other message", pub, as_bytes("Hellp"), sig, false},
        {"zero r and s", pub, message, zero_sig, false},
        {"short signature", pub, message, ByteView(sig).first(63), false},
        {"off-curve key", bad_key, message, sig, false},
    };
    for (const Row& r : rows) EXPECT_EQ(p256_verify(r.key, r.message, r.signature), r.ok) << r.name;
    EXPECT_TRUE(p256_is_valid_public_key(pub));
    EXPECT_FALSE(p256_is_valid_public_key(bad_key));

    auto again = P256PrivateKey::from_scalar(key.scalar().view());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->public_key(), pub);
    EXPECT_FALSE(P256PrivateKey::from_scalar(Bytes(32, 0)).has_value());
    EXPECT_FALSE(P256PrivateKey::from_scalar(Bytes(32, 0xff)).has_value());
}

}  // namespace
}  // namespace orbenvaile::crypto

TEST(P256, CompressedKeysDecodeToTheSamePoint) {
    for (std::uint8_t n = 1; n <= 8; ++n) {
        std::array<std::uint8_t, 32> scalar{};
        scalar[31] = n;
        const auto key = orbenvaile::crypto::P256PrivateKey::from_scalar(scalar);
        ASSERT_TRUE(key);
        const auto full = key->public_key();
        const std::uint8_t message[] = {'m'};
        const auto sig = key->sign(message);
        std::array<std::uint8_t, 33> compressed{};
        std::copy(full.begin(), full.begin() + 33, compressed.begin());
        compressed[0] = (full[64] & 1) ? 0x03 : 0x02;
        EXPECT_EQ(orbenvaile::crypto::p256_uncompressed_key(compressed), full);
        EXPECT_TRUE(orbenvaile::crypto::p256_verify_sec1(compressed, message, sig));
        // 0x05 carries x alone: the point whose y is the smaller of y and p - y.
        compressed[0] = 0x05;
        const auto hybrid = orbenvaile::crypto::p256_uncompressed_key(compressed);
        ASSERT_TRUE(hybrid);
        EXPECT_TRUE(std::equal(full.begin() + 1, full.begin() + 33, hybrid->begin() + 1));
        const bool same_y = std::equal(full.begin() + 33, full.end(), hybrid->begin() + 33);
        EXPECT_EQ(orbenvaile::crypto::p256_verify_sec1(compressed, message, sig), same_y);
        // y and p - y: the one kept is below the other.
        std::array<std::uint8_t, 33> other_parity{};
        std::copy(full.begin(), full.begin() + 33, other_parity.begin());
        other_parity[0] = (full[64] & 1) ? 0x02 : 0x03;
        const auto flipped = orbenvaile::crypto::p256_uncompressed_key(other_parity);
        ASSERT_TRUE(flipped);
        const auto& smaller = std::lexicographical_compare(full.begin() + 33, full.end(), flipped->begin() + 33,
                                                           flipped->end())
                                  ? full
                                  : *flipped;
        EXPECT_EQ(*hybrid, smaller);
    }
    const std::array<std::uint8_t, 33> off_curve = {0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(orbenvaile::crypto::p256_uncompressed_key(off_curve));
    std::array<std::uint8_t, 33> bad_tag{};
    bad_tag[0] = 0x04;
    EXPECT_FALSE(orbenvaile::crypto::p256_uncompressed_key(bad_tag));
    EXPECT_FALSE(orbenvaile::crypto::p256_uncompressed_key(std::array<std::uint8_t, 1>{0x00}));
}
