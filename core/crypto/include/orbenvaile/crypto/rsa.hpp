// RSA public keys given as modulus and exponent, and RS256 signature checks
// (RSASSA-PKCS1-v1_5 with SHA-256), as identity tokens are signed.
#pragma once

#include <memory>
#include <optional>

#include "orbenvaile/model/bytes.hpp"

namespace orbenvaile::crypto {

class RsaPublicKey {
public:
    // Modulus and public exponent as unsigned big-endian bytes. Nothing when OpenSSL refuses the key
    // (an even or tiny modulus, an exponent it does not take, sizes past its limits).
    static std::optional<RsaPublicKey> from_components(ByteView modulus, ByteView exponent);

    RsaPublicKey(RsaPublicKey&&) noexcept;
    RsaPublicKey& operator=(RsaPublicKey&&) noexcept;
    ~RsaPublicKey();

    // True when `signature` is a valid RSASSA-PKCS1-v1_5 SHA-256 signature of `message`.
    // Safe to call from several threads at once.
    bool verify_sha256(ByteView message, ByteView signature) const;

private:
    struct Impl;
    explicit RsaPublicKey(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// One-shot form of the above.
bool rsa_sha256_verify(ByteView modulus, ByteView exponent, ByteView message, ByteView signature);

}  // namespace orbenvaile::crypto
