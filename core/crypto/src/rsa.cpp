#include "orbenvaile/crypto/rsa.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/rsa.h>

#include "openssl_handles.hpp"

namespace orbenvaile::crypto {
namespace {

using namespace detail;

// Keys past this size cost seconds per check; OpenSSL's own cap for verification is the same.
constexpr int kMaxModulusBits = 16384;

PkeyPtr rsa_public_pkey(ByteView modulus, ByteView exponent) {
    if (modulus.empty() || exponent.empty()) return nullptr;
    BnPtr n(BN_bin2bn(modulus.data(), static_cast<int>(modulus.size()), nullptr));
    BnPtr e(BN_bin2bn(exponent.data(), static_cast<int>(exponent.size()), nullptr));
    if (!n || !e || BN_is_zero(n.get()) || BN_is_zero(e.get()) || BN_num_bits(n.get()) > kMaxModulusBits)
        return nullptr;
    ParamBld bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1)
        return nullptr;
    return checked_public_pkey("RSA", bld.get());
}

}  // namespace

struct RsaPublicKey::Impl {
    PkeyPtr key;
};

RsaPublicKey::RsaPublicKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RsaPublicKey::RsaPublicKey(RsaPublicKey&&) noexcept = default;
RsaPublicKey& RsaPublicKey::operator=(RsaPublicKey&&) noexcept = default;
RsaPublicKey::~RsaPublicKey() = default;

std::optional<RsaPublicKey> RsaPublicKey::from_components(ByteView modulus, ByteView exponent) {
    PkeyPtr key = rsa_public_pkey(modulus, exponent);
    if (!key) return std::nullopt;
    auto impl = std::make_unique<Impl>();
    impl->key = std::move(key);
    return RsaPublicKey(std::move(impl));
}

bool RsaPublicKey::verify_sha256(ByteView message, ByteView signature) const {
    if (!impl_ || signature.empty()) return false;
    // PKCS#1 v1.5 signatures are exactly as long as the modulus.
    if (static_cast<int>(signature.size()) != EVP_PKEY_get_size(impl_->key.get())) return false;
    MdCtx md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;  // owned by md
    if (!md || EVP_DigestVerifyInit_ex(md.get(), &pctx, "SHA256", nullptr, nullptr, impl_->key.get(), nullptr) != 1)
        return false;
    if (EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) != 1) return false;
    return EVP_DigestVerify(md.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

bool rsa_sha256_verify(ByteView modulus, ByteView exponent, ByteView message, ByteView signature) {
    const auto key = RsaPublicKey::from_components(modulus, exponent);
    return key && key->verify_sha256(message, signature);
}

}  // namespace orbenvaile::crypto
