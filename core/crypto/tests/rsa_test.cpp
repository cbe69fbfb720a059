// RS256 checks against keys and signatures made by OpenSSL at test time.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>

#include "orbenvaile/crypto/rsa.hpp"

namespace orbenvaile::crypto {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Bytes bn_param(EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1);
    Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

Bytes sign(EVP_PKEY* key, std::string_view message, int padding = RSA_PKCS1_PADDING, const char* digest = "SHA256") {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    EXPECT_EQ(EVP_DigestSignInit_ex(md, &pctx, digest, nullptr, nullptr, key, nullptr), 1);
    EXPECT_EQ(EVP_PKEY_CTX_set_rsa_padding(pctx, padding), 1);
    std::size_t len = 0;
    const auto* m = reinterpret_cast<const unsigned char*>(message.data());
    EXPECT_EQ(EVP_DigestSign(md, nullptr, &len, m, message.size()), 1);
    Bytes sig(len);
    EXPECT_EQ(EVP_DigestSign(md, sig.data(), &len, m, message.size()), 1);
    sig.resize(len);
    EVP_MD_CTX_free(md);
    return sig;
}

class Rs256 : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        key_.reset(EVP_RSA_gen(2048));
        other_.reset(EVP_RSA_gen(2048));
    }
    static void TearDownTestSuite() {
        key_.reset();
        other_.reset();
    }
    static inline Pkey key_;
    static inline Pkey other_;
};

TEST_F(Rs256, AcceptsOnlyTheExactSignatureOfTheExactMessage) {
    const Bytes n = bn_param(key_.get(), OSSL_PKEY_PARAM_RSA_N);
    const Bytes e = bn_param(key_.get(), OSSL_PKEY_PARAM_RSA_E);
    const std::string message = "header.payload";
    const Bytes good = sign(key_.get(), message);
    Bytes flipped = good;
    flipped[17] ^= 0x01;
    Bytes shorter(good.begin(), good.end() - 1);
    Bytes longer = good;
    longer.push_back(0);

    struct Case {
        const char* what;
        std::string message;
        Bytes signature;
        bool ok;
    };
    const Case cases[] = {
        {"valid", message, good, true},
        {"other message", "header.payloaD", good, false},
        {"flipped bit", message, flipped, false},
        {"one byte short", message, shorter, false},
        {"one byte long", message, longer, false},
        {"empty", message, {}, false},
        {"other key", message, sign(other_.get(), message), false},
        {"PSS padding", message, sign(key_.get(), message, RSA_PKCS1_PSS_PADDING), false},
        {"SHA-384 digest", message, sign(key_.get(), message, RSA_PKCS1_PADDING, "SHA384"), false},
    };
    const auto parsed = RsaPublicKey::from_components(n, e);
    ASSERT_TRUE(parsed);
    for (const Case& c : cases) {
        EXPECT_EQ(parsed->verify_sha256(as_bytes(c.message), c.signature), c.ok) << c.what;
        EXPECT_EQ(rsa_sha256_verify(n, e, as_bytes(c.message), c.signature), c.ok) << c.what;
    }
}

TEST_F(Rs256, KeysOpenSslRefusesAreNotKeys) {
    const Bytes n = bn_param(key_.get(), OSSL_PKEY_PARAM_RSA_N);
    const Bytes e = bn_param(key_.get(), OSSL_PKEY_PARAM_RSA_E);
    Bytes even = n;
    even.back() &= 0xFE;
    EXPECT_FALSE(RsaPublicKey::from_components({}, e));
    EXPECT_FALSE(RsaPublicKey::from_components(n, {}));
    EXPECT_FALSE(RsaPublicKey::from_components(n, Bytes{0}));
    EXPECT_FALSE(RsaPublicKey::from_components(even, e));
    // Leading zero bytes are only a longer spelling of the same number.
    Bytes padded{0, 0};
    padded.insert(padded.end(), n.begin(), n.end());
    const auto key = RsaPublicKey::from_components(padded, e);
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->verify_sha256(as_bytes(std::string_view("m")), sign(key_.get(), "m")));
}

}  // namespace
}  // namespace orbenvaile::crypto
