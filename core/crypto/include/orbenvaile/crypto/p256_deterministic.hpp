// ECDSA P-256 over SHA-256 with deterministic nonces (RFC 6979, HMAC-SHA-256), so that one key
// and one message always give one signature. OpenSSL 3.0 draws its nonces at random; this takes
// the nonce itself and does the signing arithmetic on OpenSSL's group.
#pragma once

#include <array>
#include <cstdint>

#include "orbenvaile/model/bytes.hpp"

namespace orbenvaile::crypto {

// Whether the bytes are a P-256 secret scalar: 32 bytes, or 24 to 31 read as if left-padded with
// zeros, giving a value from 1 to the group order minus 1.
bool p256_is_scalar(ByteView scalar);

// The scalar left-padded to 32 bytes; only for bytes that `p256_is_scalar` accepts.
std::array<std::uint8_t, 32> p256_scalar32(ByteView scalar);

// Raw r || s, each 32 bytes big-endian. `scalar32` must be a valid 32-byte scalar.
std::array<std::uint8_t, 64> p256_sign_deterministic(ByteView scalar32, ByteView message);

}  // namespace orbenvaile::crypto
