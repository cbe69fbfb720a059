#include "orbenvaile/crypto/crypto.hpp"

#include <argon2.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/obj_mac.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <sodium.h>

#include "openssl_handles.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace orbenvaile::crypto {
namespace {

// libsodium must be initialised before any of its functions runs: until then it uses its portable
// code paths, and its random source and groups are not ready. Every entry of this module that
// reaches libsodium calls this first; the static makes it once and thread-safe. A failure means
// the system random source is unavailable, which is fatal.
void ensure_sodium() {
    static const bool ready = [] {
        if (sodium_init() < 0) {
            std::fputs("fatal: the system random generator is available\n", stderr);
            std::abort();
        }
        return true;
    }();
    (void)ready;
}

[[noreturn]] void fail(const char* what) { throw std::runtime_error(what); }

// OpenSSL takes a non-const pointer for buffers it only reads.
unsigned char* mut(ByteView b) { return const_cast<unsigned char*>(b.data()); }

using namespace detail;
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free>>;
using KdfPtr = std::unique_ptr<EVP_KDF, Deleter<EVP_KDF, EVP_KDF_free>>;
using KdfCtx = std::unique_ptr<EVP_KDF_CTX, Deleter<EVP_KDF_CTX, EVP_KDF_CTX_free>>;
using EcdsaSig = std::unique_ptr<ECDSA_SIG, Deleter<ECDSA_SIG, ECDSA_SIG_free>>;

constexpr std::size_t kKey = 32;
constexpr std::size_t kNonce = 12;
constexpr char kCurve[] = "prime256v1";

}  // namespace

void wipe(void* p, std::size_t n) noexcept {
    ensure_sodium();
    if (p != nullptr && n != 0) sodium_memzero(p, n);
}

bool equal_ct(ByteView a, ByteView b) noexcept {
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void release_thread_state() noexcept { OPENSSL_thread_stop(); }

void random_bytes(std::span<std::uint8_t> out) {
    ensure_sodium();
    // libsodium aborts when the system source fails; it never returns zeros.
    if (!out.empty()) randombytes_buf(out.data(), out.size());
}

// ---- Hashes and MACs ----

Hash32 sha256(ByteView data) { return sha256({data}); }

Hash32 sha256(std::initializer_list<ByteView> parts) {
    ensure_sodium();
    crypto_hash_sha256_state st;
    crypto_hash_sha256_init(&st);
    for (ByteView p : parts) crypto_hash_sha256_update(&st, p.data(), p.size());
    Hash32 out;
    crypto_hash_sha256_final(&st, out.data());
    return out;
}

Hash64 sha512(ByteView data) {
    ensure_sodium();
    Hash64 out;
    crypto_hash_sha512(out.data(), data.data(), data.size());
    return out;
}

Hash32 hmac_sha256(ByteView key, std::initializer_list<ByteView> parts) {
    ensure_sodium();
    // libsodium's streaming HMAC takes keys of any length (longer than a block: hashed first).
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, key.data(), key.size());
    for (ByteView p : parts) crypto_auth_hmacsha256_update(&st, p.data(), p.size());
    Hash32 out;
    crypto_auth_hmacsha256_final(&st, out.data());
    wipe(&st, sizeof st);
    return out;
}

void hkdf_sha256(ByteView salt, ByteView ikm, ByteView info, std::span<std::uint8_t> out) {
    if (out.empty() || out.size() > 255 * 32) fail("hkdf: output length out of range");
    KdfPtr kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    if (!kdf) fail("hkdf: not available");
    KdfCtx ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) fail("hkdf: out of memory");
    char digest[] = "SHA256";
    OSSL_PARAM params[5];
    std::size_t n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, mut(ikm), ikm.size());
    // No salt means a zero-filled one; leaving the parameter out gives exactly that.
    if (!salt.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mut(salt), salt.size());
    params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, mut(info), info.size());
    params[n] = OSSL_PARAM_construct_end();
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) fail("hkdf: derivation failed");
}

Secret<32> hkdf_sha256_32(ByteView salt, ByteView ikm, ByteView info) {
    Secret<32> out;
    hkdf_sha256(salt, ikm, info, out.span());
    return out;
}

// ---- X25519 ----

X25519KeyPair x25519_generate() {
    X25519KeyPair kp;
    random_bytes(kp.secret.span());
    kp.public_key = x25519_public(kp.secret);
    return kp;
}

Hash32 x25519_public(const Secret<32>& secret) {
    ensure_sodium();
    Hash32 pub;
    crypto_scalarmult_curve25519_base(pub.data(), secret.data());
    return pub;
}

std::optional<Secret<32>> x25519(const Secret<32>& secret, ByteView peer_public) {
    ensure_sodium();
    if (peer_public.size() != 32) return std::nullopt;
    Secret<32> shared;
    // libsodium returns -1 for an all-zero result.
    if (crypto_scalarmult_curve25519(shared.data(), secret.data(), peer_public.data()) != 0) return std::nullopt;
    if (sodium_is_zero(shared.data(), shared.size())) return std::nullopt;
    return shared;
}

// ---- AEADs ----

Bytes chacha20poly1305_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
    ensure_sodium();
    if (key.size() != kKey || nonce.size() != kNonce) fail("chacha20poly1305: bad key or nonce length");
    Bytes out(plaintext.size() + kAeadTag);
    unsigned long long len = 0;
    crypto_aead_chacha20poly1305_ietf_encrypt(out.data(), &len, plaintext.data(), plaintext.size(), aad.data(),
                                              aad.size(), nullptr, nonce.data(), key.data());
    out.resize(static_cast<std::size_t>(len));
    return out;
}

std::optional<Bytes> chacha20poly1305_open(ByteView key, ByteView nonce, ByteView aad, ByteView sealed) {
    ensure_sodium();
    if (key.size() != kKey || nonce.size() != kNonce || sealed.size() < kAeadTag) return std::nullopt;
    Bytes out(sealed.size() - kAeadTag);
    unsigned long long len = 0;
    if (crypto_aead_chacha20poly1305_ietf_decrypt(out.data(), &len, nullptr, sealed.data(), sealed.size(),
                                                  aad.data(), aad.size(), nonce.data(), key.data()) != 0)
        return std::nullopt;
    out.resize(static_cast<std::size_t>(len));
    return out;
}

void chacha20poly1305_seal_into(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext,
                                std::span<std::uint8_t> out) {
    ensure_sodium();
    if (key.size() != kKey || nonce.size() != kNonce || out.size() != plaintext.size() + kAeadTag)
        fail("chacha20poly1305: bad key, nonce or output length");
    crypto_aead_chacha20poly1305_ietf_encrypt_detached(out.data(), out.data() + plaintext.size(), nullptr,
                                                       plaintext.data(), plaintext.size(), aad.data(), aad.size(),
                                                       nullptr, nonce.data(), key.data());
}

bool chacha20poly1305_open_into(ByteView key, ByteView nonce, ByteView aad, ByteView sealed,
                                std::span<std::uint8_t> out) {
    ensure_sodium();
    if (key.size() != kKey || nonce.size() != kNonce || sealed.size() < kAeadTag ||
        out.size() != sealed.size() - kAeadTag)
        return false;
    // libsodium's detached open zeroes its output on a bad tag, which would wipe the sealed bytes of
    // an in-place open. So the tag is checked here first (the same construction: Poly1305 keyed by
    // the first block, over aad, ciphertext, their pads and lengths) and decryption starts only
    // once it holds.
    const ByteView ciphertext = sealed.first(out.size());
    const ByteView tag = sealed.subspan(out.size());
    std::array<std::uint8_t, 64> block0{};
    crypto_stream_chacha20_ietf(block0.data(), block0.size(), nonce.data(), key.data());
    crypto_onetimeauth_poly1305_state st;
    crypto_onetimeauth_poly1305_init(&st, block0.data());
    wipe(block0.data(), block0.size());
    static const std::uint8_t pad[16] = {};
    std::array<std::uint8_t, 8> len{};
    crypto_onetimeauth_poly1305_update(&st, aad.data(), aad.size());
    crypto_onetimeauth_poly1305_update(&st, pad, (0x10 - aad.size()) & 0xf);
    crypto_onetimeauth_poly1305_update(&st, ciphertext.data(), ciphertext.size());
    crypto_onetimeauth_poly1305_update(&st, pad, (0x10 - ciphertext.size()) & 0xf);
    for (std::uint64_t n : {static_cast<std::uint64_t>(aad.size()), static_cast<std::uint64_t>(ciphertext.size())}) {
        for (std::size_t i = 0; i < 8; ++i) len[i] = static_cast<std::uint8_t>(n >> (8 * i));  // little-endian
        crypto_onetimeauth_poly1305_update(&st, len.data(), len.size());
    }
    std::array<std::uint8_t, 16> computed{};
    crypto_onetimeauth_poly1305_final(&st, computed.data());
    wipe(&st, sizeof st);
    const bool ok = crypto_verify_16(computed.data(), tag.data()) == 0;
    wipe(computed.data(), computed.size());
    if (!ok) return false;
    if (!out.empty())
        crypto_stream_chacha20_ietf_xor_ic(out.data(), ciphertext.data(), ciphertext.size(), nonce.data(), 1,
                                           key.data());
    return true;
}

Bytes aes256gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
    if (key.size() != kKey || nonce.size() != kNonce) fail("aes256gcm: bad key or nonce length");
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) fail("aes256gcm: out of memory");
    Bytes out(plaintext.size() + kAeadTag);
    int len = 0;
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1 ||
        (!aad.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1))
        fail("aes256gcm: seal failed");
    int written = 0;
    if (!plaintext.empty()) {
        if (EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
            fail("aes256gcm: seal failed");
        written = len;
    }
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) fail("aes256gcm: seal failed");
    written += len;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kAeadTag, out.data() + written) != 1)
        fail("aes256gcm: seal failed");
    out.resize(static_cast<std::size_t>(written) + kAeadTag);
    return out;
}

std::optional<Bytes> aes256gcm_open(ByteView key, ByteView nonce, ByteView aad, ByteView sealed) {
    if (key.size() != kKey || nonce.size() != kNonce || sealed.size() < kAeadTag) return std::nullopt;
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) fail("aes256gcm: out of memory");
    const std::size_t ct_len = sealed.size() - kAeadTag;
    Bytes out(ct_len);
    int len = 0;
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), nonce.data()) != 1) return std::nullopt;
    if (!aad.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
        return std::nullopt;
    int written = 0;
    if (ct_len != 0) {
        if (EVP_DecryptUpdate(ctx.get(), out.data(), &len, sealed.data(), static_cast<int>(ct_len)) != 1)
            return std::nullopt;
        written = len;
    }
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kAeadTag, mut(sealed.subspan(ct_len))) != 1)
        return std::nullopt;
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &len) != 1) {
        wipe(out.data(), out.size());
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(written + len));
    return out;
}

// ---- ECDSA P-256 ----

namespace {

PkeyPtr p256_public_pkey(ByteView public_key) {
    if (public_key.size() != 65 || public_key[0] != 0x04) return nullptr;
    ParamBld bld(OSSL_PARAM_BLD_new());
    if (!bld) return nullptr;
    if (OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kCurve, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, public_key.data(), public_key.size()) != 1)
        return nullptr;
    return checked_public_pkey("EC", bld.get());
}

const EC_GROUP* p256_group() {
    static const EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    return group;
}

const BIGNUM* p256_order() { return EC_GROUP_get0_order(p256_group()); }

}  // namespace

bool p256_is_valid_public_key(ByteView public_key) { return p256_public_pkey(public_key) != nullptr; }

bool p256_verify(ByteView public_key, ByteView message, ByteView signature) {
    if (signature.size() != 64) return false;
    PkeyPtr key = p256_public_pkey(public_key);
    if (!key) return false;
    BnPtr r(BN_bin2bn(signature.data(), 32, nullptr));
    BnPtr s(BN_bin2bn(signature.data() + 32, 32, nullptr));
    if (!r || !s) return false;
    // r and s must lie in [1, n-1]; OpenSSL checks this too, but the raw form is ours to vouch for.
    const BIGNUM* n = p256_order();
    if (BN_is_zero(r.get()) || BN_is_zero(s.get()) || BN_cmp(r.get(), n) >= 0 || BN_cmp(s.get(), n) >= 0)
        return false;
    EcdsaSig sig(ECDSA_SIG_new());
    if (!sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return false;
    r.release();
    s.release();
    unsigned char* der = nullptr;
    const int der_len = i2d_ECDSA_SIG(sig.get(), &der);
    if (der_len <= 0) return false;
    MdCtx md(EVP_MD_CTX_new());
    bool ok = md && EVP_DigestVerifyInit(md.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
              EVP_DigestVerify(md.get(), der, static_cast<std::size_t>(der_len), message.data(), message.size()) == 1;
    OPENSSL_free(der);
    return ok;
}

std::optional<std::array<std::uint8_t, 65>> p256_uncompressed_key(ByteView sec1) {
    if (sec1.empty()) return std::nullopt;
    const std::uint8_t tag = sec1[0];
    if (tag == 0x04) {
        if (sec1.size() != 65 || !p256_is_valid_public_key(sec1)) return std::nullopt;
        std::array<std::uint8_t, 65> out{};
        std::copy(sec1.begin(), sec1.end(), out.begin());
        return out;
    }
    if ((tag != 0x02 && tag != 0x03 && tag != 0x05) || sec1.size() != 33) return std::nullopt;
    const EC_GROUP* group = p256_group();
    // 0x05 carries no parity: decode with the even root, then keep the smaller of y and p - y.
    std::array<std::uint8_t, 33> compressed{};
    std::copy(sec1.begin(), sec1.end(), compressed.begin());
    if (tag == 0x05) compressed[0] = 0x02;
    EcPoint point(EC_POINT_new(group));
    BnCtx ctx(BN_CTX_new());
    if (!point || !ctx ||
        EC_POINT_oct2point(group, point.get(), compressed.data(), compressed.size(), ctx.get()) != 1 ||
        EC_POINT_is_at_infinity(group, point.get()) == 1 || EC_POINT_is_on_curve(group, point.get(), ctx.get()) != 1)
        return std::nullopt;
    std::array<std::uint8_t, 65> out{};
    if (EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED, out.data(), out.size(), ctx.get()) != 65)
        return std::nullopt;
    if (tag == 0x05) {
        BnPtr p(BN_new());
        BnPtr y(BN_bin2bn(out.data() + 33, 32, nullptr));
        BnPtr other(BN_new());
        if (!p || !y || !other || EC_GROUP_get_curve(group, p.get(), nullptr, nullptr, ctx.get()) != 1 ||
            BN_sub(other.get(), p.get(), y.get()) != 1)
            return std::nullopt;
        if (BN_cmp(other.get(), y.get()) < 0 && BN_bn2binpad(other.get(), out.data() + 33, 32) != 32) return std::nullopt;
    }
    if (!p256_is_valid_public_key(out)) return std::nullopt;
    return out;
}

bool p256_verify_sec1(ByteView public_key, ByteView message, ByteView signature) {
    const auto key = p256_uncompressed_key(public_key);
    return key && p256_verify(*key, message, signature);
}

struct P256PrivateKey::Impl {
    PkeyPtr pkey;
    Secret<32> scalar;
    std::array<std::uint8_t, 65> public_key{};
};

P256PrivateKey::P256PrivateKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
P256PrivateKey::P256PrivateKey(P256PrivateKey&&) noexcept = default;
P256PrivateKey& P256PrivateKey::operator=(P256PrivateKey&&) noexcept = default;
P256PrivateKey::~P256PrivateKey() = default;

P256PrivateKey P256PrivateKey::generate() {
    for (;;) {
        auto scalar = random_array<32>();
        auto key = from_scalar(scalar);
        wipe(scalar.data(), scalar.size());
        if (key) return std::move(*key);
    }
}

std::optional<P256PrivateKey> P256PrivateKey::from_scalar(ByteView scalar32) {
    if (scalar32.size() != 32) return std::nullopt;
    EcGroup group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    BnSecret d(BN_secure_new());
    if (!group || !d || BN_bin2bn(scalar32.data(), 32, d.get()) == nullptr) fail("p256: out of memory");
    if (BN_is_zero(d.get()) || BN_cmp(d.get(), EC_GROUP_get0_order(group.get())) >= 0) return std::nullopt;
    EcPoint pub(EC_POINT_new(group.get()));
    if (!pub || EC_POINT_mul(group.get(), pub.get(), d.get(), nullptr, nullptr, nullptr) != 1)
        fail("p256: public key failed");
    auto impl = std::make_unique<Impl>();
    if (EC_POINT_point2oct(group.get(), pub.get(), POINT_CONVERSION_UNCOMPRESSED, impl->public_key.data(), 65,
                           nullptr) != 65)
        fail("p256: public key failed");
    std::memcpy(impl->scalar.data(), scalar32.data(), 32);

    ParamBld bld(OSSL_PARAM_BLD_new());
    if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, kCurve, 0) != 1 ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, impl->public_key.data(), 65) != 1 ||
        OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d.get()) != 1)
        fail("p256: key import failed");
    impl->pkey = pkey_from_params("EC", bld.get(), EVP_PKEY_KEYPAIR);
    if (!impl->pkey) fail("p256: key import failed");
    return P256PrivateKey(std::move(impl));
}

std::array<std::uint8_t, 65> P256PrivateKey::public_key() const { return impl_->public_key; }

Secret<32> P256PrivateKey::scalar() const { return impl_->scalar; }

std::array<std::uint8_t, 64> P256PrivateKey::sign(ByteView message) const {
    MdCtx md(EVP_MD_CTX_new());
    std::size_t der_len = 0;
    if (!md || EVP_DigestSignInit(md.get(), nullptr, EVP_sha256(), nullptr, impl_->pkey.get()) != 1 ||
        EVP_DigestSign(md.get(), nullptr, &der_len, message.data(), message.size()) != 1)
        fail("p256: signing failed");
    Bytes der(der_len);
    if (EVP_DigestSign(md.get(), der.data(), &der_len, message.data(), message.size()) != 1) fail("p256: signing failed");
    const unsigned char* p = der.data();
    EcdsaSig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_len)));
    if (!sig) fail("p256: signing failed");
    std::array<std::uint8_t, 64> out{};
    if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), out.data(), 32) != 32 ||
        BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), out.data() + 32, 32) != 32)
        fail("p256: signing failed");
    return out;
}

// ---- Ristretto255 ----

Hash32 ristretto_from_hash(const Hash64& uniform) {
    ensure_sodium();
    Hash32 p;
    crypto_core_ristretto255_from_hash(p.data(), uniform.data());
    return p;
}

Secret<32> ristretto_scalar_reduce(const Hash64& wide) {
    ensure_sodium();
    Secret<32> s;
    crypto_core_ristretto255_scalar_reduce(s.data(), wide.data());
    return s;
}

Secret<32> ristretto_scalar_random() {
    ensure_sodium();
    Secret<32> s;
    crypto_core_ristretto255_scalar_random(s.data());
    return s;
}

std::optional<Hash32> ristretto_scalar_mul(const Secret<32>& scalar, ByteView point) {
    ensure_sodium();
    // A canonical encoding has the top bit of its last byte clear; libsodium's decoding ignores
    // that bit, so two encodings would name one point.
    if (point.size() != 32 || (point[31] & 0x80) != 0) return std::nullopt;
    Hash32 out;
    // Fails for a point that does not decode and for an identity result.
    if (crypto_scalarmult_ristretto255(out.data(), scalar.data(), point.data()) != 0) return std::nullopt;
    return out;
}

std::optional<Hash32> ristretto_scalar_mul_base(const Secret<32>& scalar) {
    ensure_sodium();
    Hash32 out;
    if (crypto_scalarmult_ristretto255_base(out.data(), scalar.data()) != 0) return std::nullopt;
    return out;
}

// ---- Argon2id ----

Result<SecretBytes, std::string> argon2id(ByteView password, ByteView salt, const Argon2Params& params,
                                          std::size_t out_len) {
    SecretBytes out(out_len);
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<std::uint32_t>(out_len);
    ctx.pwd = mut(password);
    ctx.pwdlen = static_cast<std::uint32_t>(password.size());
    ctx.salt = mut(salt);
    ctx.saltlen = static_cast<std::uint32_t>(salt.size());
    ctx.t_cost = params.iterations;
    ctx.m_cost = params.memory_kib;
    ctx.lanes = params.parallelism;
    ctx.threads = params.parallelism;
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    if (out_len > 0xFFFFFFFFu || password.size() > 0xFFFFFFFFu || salt.size() > 0xFFFFFFFFu)
        return Err<std::string>{"argon2: input too long"};
    const int rc = argon2_ctx(&ctx, Argon2_id);
    if (rc != ARGON2_OK) return Err<std::string>{argon2_error_message(rc)};
    return out;
}

}  // namespace orbenvaile::crypto
