#include "orbenvaile/crypto/p256_deterministic.hpp"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <memory>
#include <stdexcept>

#include "openssl_handles.hpp"
#include "orbenvaile/crypto/crypto.hpp"

namespace orbenvaile::crypto {
namespace {

using namespace detail;
using Bn = BnSecret;

[[noreturn]] void fail(const char* what) { throw std::runtime_error(what); }

const EC_GROUP* group() {
    static const EC_GROUP* g = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
    if (!g) fail("p256: no group");
    return g;
}

Bn bn_from(ByteView bytes) {
    Bn n(BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), nullptr));
    if (!n) fail("p256: out of memory");
    return n;
}

Bn bn_new() {
    Bn n(BN_new());
    if (!n) fail("p256: out of memory");
    return n;
}

bool in_range(const BIGNUM* v) { return !BN_is_zero(v) && BN_cmp(v, EC_GROUP_get0_order(group())) < 0; }

}  // namespace

bool p256_is_scalar(ByteView scalar) {
    if (scalar.size() < 24 || scalar.size() > 32) return false;
    return in_range(bn_from(scalar).get());
}

std::array<std::uint8_t, 32> p256_scalar32(ByteView scalar) {
    std::array<std::uint8_t, 32> out{};
    const std::size_t n = scalar.size() < 32 ? scalar.size() : 32;
    for (std::size_t i = 0; i < n; ++i) out[32 - n + i] = scalar[scalar.size() - n + i];
    return out;
}

std::array<std::uint8_t, 64> p256_sign_deterministic(ByteView scalar32, ByteView message) {
    if (scalar32.size() != 32) fail("p256: scalar is not 32 bytes");
    const EC_GROUP* g = group();
    const BIGNUM* n = EC_GROUP_get0_order(g);
    BnCtx ctx(BN_CTX_secure_new());
    if (!ctx) fail("p256: out of memory");

    Bn d = bn_from(scalar32);
    if (!in_range(d.get())) fail("p256: not a key");
    BN_set_flags(d.get(), BN_FLG_CONSTTIME);

    // The hash as an integer: the order is 256 bits long, so no bits are dropped; reduced once
    // for the nonce's input.
    const Hash32 h1 = sha256(message);
    Bn e = bn_from(h1);
    Secret<32> h1_reduced;
    {
        Bn reduced = bn_new();
        if (BN_nnmod(reduced.get(), e.get(), n, ctx.get()) != 1 || BN_bn2binpad(reduced.get(), h1_reduced.data(), 32) != 32)
            fail("p256: arithmetic failed");
    }

    // Nonce generation of RFC 6979, section 3.2, with HMAC-SHA-256 (hash and order both 256 bits).
    Secret<32> v, k;
    for (auto& b : v.span()) b = 0x01;
    const std::uint8_t zero = 0x00, one = 0x01;
    k = Secret<32>(hmac_sha256(k.view(), {v.view(), ByteView(&zero, 1), scalar32, h1_reduced.view()}));
    v = Secret<32>(hmac_sha256(k.view(), {v.view()}));
    k = Secret<32>(hmac_sha256(k.view(), {v.view(), ByteView(&one, 1), scalar32, h1_reduced.view()}));
    v = Secret<32>(hmac_sha256(k.view(), {v.view()}));

    EcPoint point(EC_POINT_new(g));
    Bn x = bn_new(), r = bn_new(), s = bn_new(), kinv = bn_new();
    if (!point) fail("p256: out of memory");
    for (;;) {
        v = Secret<32>(hmac_sha256(k.view(), {v.view()}));
        Bn nonce = bn_from(v.view());
        BN_set_flags(nonce.get(), BN_FLG_CONSTTIME);
        if (in_range(nonce.get())) {
            if (EC_POINT_mul(g, point.get(), nonce.get(), nullptr, nullptr, ctx.get()) != 1 ||
                EC_POINT_get_affine_coordinates(g, point.get(), x.get(), nullptr, ctx.get()) != 1 ||
                BN_nnmod(r.get(), x.get(), n, ctx.get()) != 1)
                fail("p256: arithmetic failed");
            if (!BN_is_zero(r.get())) {
                // s = k^-1 (e + r d) mod n
                if (BN_mod_inverse(kinv.get(), nonce.get(), n, ctx.get()) == nullptr ||
                    BN_mod_mul(s.get(), r.get(), d.get(), n, ctx.get()) != 1 ||
                    BN_mod_add(s.get(), s.get(), e.get(), n, ctx.get()) != 1 ||
                    BN_mod_mul(s.get(), s.get(), kinv.get(), n, ctx.get()) != 1)
                    fail("p256: arithmetic failed");
                if (!BN_is_zero(s.get())) break;
            }
        }
        k = Secret<32>(hmac_sha256(k.view(), {v.view(), ByteView(&zero, 1)}));
        v = Secret<32>(hmac_sha256(k.view(), {v.view()}));
    }

    std::array<std::uint8_t, 64> out{};
    if (BN_bn2binpad(r.get(), out.data(), 32) != 32 || BN_bn2binpad(s.get(), out.data() + 32, 32) != 32)
        fail("p256: arithmetic failed");
    return out;
}

}  // namespace orbenvaile::crypto
