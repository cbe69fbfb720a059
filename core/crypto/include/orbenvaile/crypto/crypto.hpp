// The core's one crypto module: thin, checked wrappers over libsodium, OpenSSL 3 and libargon2.
// Every other component calls these and never a crypto library directly.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/model/result.hpp"

namespace orbenvaile::crypto {

using Hash32 = std::array<std::uint8_t, 32>;
using Hash64 = std::array<std::uint8_t, 64>;

// Overwrites memory so that the compiler cannot drop the write.
void wipe(void* p, std::size_t n) noexcept;

// Constant-time comparison; different lengths compare unequal (the length is not secret).
bool equal_ct(ByteView a, ByteView b) noexcept;

// Fixed-size secret, zeroed when dropped or replaced.
template <std::size_t N>
class Secret {
public:
    Secret() { bytes_.fill(0); }
    explicit Secret(const std::array<std::uint8_t, N>& b) : bytes_(b) {}
    Secret(const Secret& o) : bytes_(o.bytes_) {}
    Secret& operator=(const Secret& o) { if (this != &o) { wipe(bytes_.data(), N); bytes_ = o.bytes_; } return *this; }
    ~Secret() { wipe(bytes_.data(), N); }
    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    static constexpr std::size_t size() { return N; }
    ByteView view() const { return {bytes_.data(), N}; }
    std::span<std::uint8_t, N> span() { return std::span<std::uint8_t, N>(bytes_); }
    const std::array<std::uint8_t, N>& array() const { return bytes_; }
    bool operator==(const Secret& o) const { return equal_ct(view(), o.view()); }

private:
    std::array<std::uint8_t, N> bytes_;
};

// Variable-length secret, zeroed when dropped.
class SecretBytes {
public:
    SecretBytes() = default;
    explicit SecretBytes(ByteView b) : bytes_(b.begin(), b.end()) {}
    explicit SecretBytes(std::size_t n) : bytes_(n, 0) {}
    SecretBytes(const SecretBytes& o) : bytes_(o.bytes_) {}
    SecretBytes(SecretBytes&& o) noexcept : bytes_(std::move(o.bytes_)) { o.bytes_.clear(); }
    SecretBytes& operator=(SecretBytes o) noexcept { clear(); bytes_.swap(o.bytes_); return *this; }
    ~SecretBytes() { clear(); }
    void clear() noexcept { wipe(bytes_.data(), bytes_.size()); bytes_.clear(); }
    std::uint8_t* data() { return bytes_.data(); }
    const std::uint8_t* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }
    ByteView view() const { return {bytes_.data(), bytes_.size()}; }

private:
    Bytes bytes_;
};

// Frees what the libraries keep for the calling thread (OpenSSL's per-thread state). A thread the
// core started calls it as it ends; otherwise a thread that ends after the process began to exit
// leaves that state behind.
void release_thread_state() noexcept;

// The system random source. A failure is fatal: never silently zero.
void random_bytes(std::span<std::uint8_t> out);
template <std::size_t N>
std::array<std::uint8_t, N> random_array() {
    std::array<std::uint8_t, N> a;
    random_bytes(a);
    return a;
}

// Hashes and MACs. Several parts are hashed as their concatenation.
Hash32 sha256(ByteView data);
Hash32 sha256(std::initializer_list<ByteView> parts);
Hash64 sha512(ByteView data);
Hash32 hmac_sha256(ByteView key, std::initializer_list<ByteView> parts);  // keys of any length
// HKDF-SHA256 extract then expand to out.size() bytes (1..8160).
void hkdf_sha256(ByteView salt, ByteView ikm, ByteView info, std::span<std::uint8_t> out);
Secret<32> hkdf_sha256_32(ByteView salt, ByteView ikm, ByteView info);

// X25519.
struct X25519KeyPair {
    Secret<32> secret;
    Hash32 public_key;
};
X25519KeyPair x25519_generate();
Hash32 x25519_public(const Secret<32>& secret);
// Nothing when the peer share is not 32 bytes or the result is all zero (non-contributory).
std::optional<Secret<32>> x25519(const Secret<32>& secret, ByteView peer_public);

// AEADs: sealed output is ciphertext followed by the 16-byte tag. Nonce 12 bytes, key 32 bytes.
constexpr std::size_t kAeadTag = 16;
Bytes chacha20poly1305_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);
std::optional<Bytes> chacha20poly1305_open(ByteView key, ByteView nonce, ByteView aad, ByteView sealed);
// The same without allocating: out is exactly plaintext.size() + kAeadTag bytes (seal) or
// sealed.size() - kAeadTag bytes (open). Opening checks the tag before writing anything to out;
// out may be the sealed bytes themselves (in place).
void chacha20poly1305_seal_into(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext,
                                std::span<std::uint8_t> out);
bool chacha20poly1305_open_into(ByteView key, ByteView nonce, ByteView aad, ByteView sealed,
                                std::span<std::uint8_t> out);
Bytes aes256gcm_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext);
std::optional<Bytes> aes256gcm_open(ByteView key, ByteView nonce, ByteView aad, ByteView sealed);

// ECDSA P-256 with SHA-256: 65-byte X9.63 uncompressed keys, raw 64-byte r||s signatures.
bool p256_is_valid_public_key(ByteView public_key);
bool p256_verify(ByteView public_key, ByteView message, ByteView signature);
// A SEC1 point as its 65-byte X9.63 form: 65 bytes after 0x04, or 33 bytes after 0x02/0x03
// (y of that parity) or 0x05 (x alone: y is the smaller of the two roots y and p - y). Nothing for
// any other length or first byte, the point at infinity or a point off the curve.
std::optional<std::array<std::uint8_t, 65>> p256_uncompressed_key(ByteView sec1);
// p256_verify for a key in any encoding p256_uncompressed_key takes.
bool p256_verify_sec1(ByteView public_key, ByteView message, ByteView signature);

// A P-256 key held in memory (tests and tools; the platform signer comes later).
class P256PrivateKey {
public:
    static P256PrivateKey generate();
    static std::optional<P256PrivateKey> from_scalar(ByteView scalar32);
    P256PrivateKey(P256PrivateKey&&) noexcept;
    P256PrivateKey& operator=(P256PrivateKey&&) noexcept;
    ~P256PrivateKey();
    std::array<std::uint8_t, 65> public_key() const;
    Secret<32> scalar() const;
    std::array<std::uint8_t, 64> sign(ByteView message) const;

private:
    struct Impl;
    explicit P256PrivateKey(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Ristretto255.
Hash32 ristretto_from_hash(const Hash64& uniform);         // one-way map of 64 uniform bytes
Secret<32> ristretto_scalar_reduce(const Hash64& wide);    // wide reduction mod l
Secret<32> ristretto_scalar_random();
// Nothing when the point is invalid or the product is the identity.
std::optional<Hash32> ristretto_scalar_mul(const Secret<32>& scalar, ByteView point);
std::optional<Hash32> ristretto_scalar_mul_base(const Secret<32>& scalar);

// Argon2id, version 0x13. Fails with libargon2's message for parameters it refuses.
struct Argon2Params {
    std::uint32_t memory_kib;
    std::uint32_t iterations;
    std::uint32_t parallelism;
};
Result<SecretBytes, std::string> argon2id(ByteView password, ByteView salt, const Argon2Params& params,
                                          std::size_t out_len);

}  // namespace orbenvaile::crypto
