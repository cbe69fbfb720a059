// What a host says to the relay server when it registers, and the tickets it gives admitted
// viewers so that the relay forwards their datagrams. Both the host and a relay (the test relay)
// use these: the host builds and issues, the relay opens.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/model/result.hpp"

namespace orbenvaile::session {

// Fixed texts shared with the relay server.
inline constexpr std::string_view kRegistrationLabel = "orbenvaile relay host v1";
inline constexpr std::string_view kTicketLabel = "orbenvaile ticket v1.0";
inline constexpr std::string_view kNoticeLabel = "orbenvaile relay notice v1";
static_assert(kRegistrationLabel.size() == 24);
static_assert(kTicketLabel.size() == 22);
static_assert(kNoticeLabel.size() == 26);
// Keys the host's refresh packets of one session; only the host and the relay hold the notice key.
inline constexpr std::string_view kRefreshLabel = "orbenvaile relay refresh v1";

inline constexpr std::string_view kRegistrationMagic = "QLH3";
// The relay opens the registration and seals its answer with this older tag in the associated data.
inline constexpr std::string_view kRegistrationAadTag = "QLH2";

using PublicKey65 = std::array<std::uint8_t, 65>;
using Signature64 = std::array<std::uint8_t, 64>;
using Nonce12 = std::array<std::uint8_t, 12>;

// This Mac's key as the registration uses it. `sign` fails with the platform's reason, which may
// be empty when the platform gave none.
struct RegistrationSigner {
    PublicKey65 public_key{};
    std::function<Result<Signature64, std::string>(ByteView message)> sign;
};

// The random parts of one registration; drawn from the system source unless a test fixes them.
struct RegistrationRandom {
    crypto::Secret<32> ephemeral;  // e
    Nonce12 nonce{};               // N
    static RegistrationRandom draw();
};

struct RegistrationMessage {
    Bytes bytes;                  // "QLH3" || E || u16 n || N || ciphertext || tag
    crypto::Secret<32> seal_key;  // K, kept to open the relay's answer
    crypto::Hash32 own_key_hash{};
};

// label || relay key || E || own key hash || u64 timestamp: the 128 bytes the signature covers.
Bytes registration_signed_text(ByteView relay_key, const crypto::Hash32& ephemeral_public,
                               const crypto::Hash32& own_key_hash, std::uint64_t timestamp_ms);

// Builds and seals one registration. Fails with "no account is signed in on this Mac",
// "invalid key exchange", "signer: {reason}" or "the host identity could not be verified".
Result<RegistrationMessage, std::string> build_registration(ByteView relay_key, const RegistrationSigner& signer,
                                                            const std::optional<std::string>& account_uid,
                                                            std::uint64_t timestamp_ms,
                                                            const RegistrationRandom& random);
Result<RegistrationMessage, std::string> build_registration(ByteView relay_key, const RegistrationSigner& signer,
                                                            const std::optional<std::string>& account_uid,
                                                            std::uint64_t timestamp_ms);

// The relay's view of a registration whose seal and signature checked out. Whether the timestamp
// is fresh enough is the relay's decision.
struct OpenedRegistration {
    crypto::Hash32 own_key_hash{};
    std::uint64_t timestamp_ms = 0;
    PublicKey65 public_key{};
    std::string account_uid;
    crypto::Secret<32> seal_key;  // seals the answer
};

// Opens a registration with the relay's X25519 secret; the bytes are untrusted.
Result<OpenedRegistration, std::string> open_registration(const crypto::Secret<32>& relay_secret, ByteView message);

// The relay's answer: type 1 || nonce || sealed notice key (61 bytes). AAD "QLH2" || own key hash.
inline constexpr std::size_t kRegistrationAnswerSize = 61;
std::array<std::uint8_t, kRegistrationAnswerSize> seal_registration_answer(const crypto::Secret<32>& seal_key,
                                                                           const crypto::Hash32& own_key_hash,
                                                                           const crypto::Secret<32>& notice_key,
                                                                           const Nonce12& nonce);
// Nothing unless `answer` is exactly one answer that opens.
std::optional<crypto::Secret<32>> open_registration_answer(const crypto::Secret<32>& seal_key,
                                                           const crypto::Hash32& own_key_hash, ByteView answer);

// A notice's MAC: the first 16 bytes of HMAC-SHA256(notice key, notice label || first 34 bytes).
inline constexpr std::size_t kNoticeSize = 50;
inline constexpr std::size_t kNoticeMacOffset = 34;
std::array<std::uint8_t, 16> notice_mac(const crypto::Secret<32>& notice_key, ByteView notice_head);
// True when a 50-byte notice carries the right MAC (compared in constant time).
bool notice_is_authentic(const crypto::Secret<32>& notice_key, ByteView notice);

// The key of the host's refresh packets for `session`: HMAC-SHA256(notice key, label || u64 session).
// Not the ticket's bind key, which the viewer holds too and could forge them with.
crypto::Secret<32> relay_refresh_key(const crypto::Secret<32>& notice_key, std::uint64_t session);

// A ticket the host gives an admitted viewer: nonce || AES-256-GCM(expiry || bind key) || tag.
struct RelayTicket {
    static constexpr std::size_t kSize = 68;
    static constexpr std::uint64_t kLifetimeMs = 300'000;

    std::array<std::uint8_t, kSize> ticket{};
    crypto::Secret<32> bind_key;

    static RelayTicket issue(const crypto::Secret<32>& notice_key, std::uint64_t session, std::uint64_t issued_ms);
    // With the random bind key and nonce given.
    static RelayTicket issue(const crypto::Secret<32>& notice_key, std::uint64_t session, std::uint64_t issued_ms,
                             const crypto::Secret<32>& bind_key, const Nonce12& nonce);
};

struct OpenedTicket {
    std::uint64_t expires_ms = 0;
    crypto::Secret<32> bind_key;
};

// The relay's check: nothing unless the ticket is 68 bytes, opens for this notice key and
// session, and `now_ms` is not past its expiry.
std::optional<OpenedTicket> open_relay_ticket(const crypto::Secret<32>& notice_key, std::uint64_t session,
                                              ByteView ticket, std::uint64_t now_ms);

}  // namespace orbenvaile::session
