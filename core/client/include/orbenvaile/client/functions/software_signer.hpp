// A P-256 signing key held in memory: for a computer without a hardware key store, for tools
// and for tests. Signatures are deterministic (one key and one message give one signature).
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/model/bytes.hpp"

namespace orbenvaile::client::functions {

class SoftwareSigner {
public:
    // Nothing when the bytes are not a P-256 secret scalar (32 bytes, or 24 to 31 read as if
    // left-padded with zeros, between 1 and the group order minus 1).
    static std::shared_ptr<SoftwareSigner> from_scalar(ByteView scalar);

    // X9.63 uncompressed: 0x04, x, y (65 bytes).
    Bytes public_key() const;
    // ECDSA P-256 over SHA-256 of the message, raw r || s (64 bytes). Never fails.
    Bytes sign(ByteView message) const;

private:
    SoftwareSigner(const std::array<std::uint8_t, 32>& scalar, const std::array<std::uint8_t, 65>& public_key);

    const crypto::Secret<32> scalar_;  // wiped when the signer goes away
    const std::array<std::uint8_t, 65> public_key_;
};

}  // namespace orbenvaile::client::functions
