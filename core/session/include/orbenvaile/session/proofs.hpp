// The values a viewer proves itself with after the handshake, and the host's answers: guest and
// invitation codes, a device's signature, and the own-devices password (CPace on ov/1, the
// password itself inside the sealed channel on version 3). Every value is bound to the session's
// transcript hash, so a proof from one session is worthless in another.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/session/keys.hpp"

namespace orbenvaile::session {

// ---- Guest and invitation codes ----

// The first code whose viewer-side proof equals `proof`. Every code is computed even after a
// match or when the proof is not 32 bytes, so the time taken says nothing about which matched.
std::optional<std::size_t> find_code(const SessionSecrets& secrets, ByteView proof,
                                     std::span<const std::string> codes);

// Viewer: the welcome's proof must be the host-side proof of its own code.
bool welcome_proves_code(const SessionSecrets& secrets, std::string_view code, ByteView welcome_proof);

// Viewer with an account: the welcome's proof must be the host confirmation.
bool welcome_confirms_exchange(const SessionSecrets& secrets, ByteView welcome_proof);

// ---- Account devices ----

// True when `signature` (raw r || s) is the device key's signature over this session's device
// message for `uid`; false for a key that is not a valid 65-byte P-256 point.
bool device_signature_is_valid(const SessionSecrets& secrets, std::string_view uid, ByteView public_key,
                               ByteView signature);

// ---- Own-devices password ----

// PRS: the password record's Argon2id hash. Nothing for costs outside password::cost_in_bounds
// or parameters the library refuses (such as a salt under 8 bytes).
std::optional<crypto::Secret<32>> derive_prs(ByteView password, ByteView salt, std::uint32_t memory_kib,
                                             std::uint32_t iterations);

// The host's side of one exchange, kept between its `access` and the viewer's `accessProof`.
struct OwnDevicesOffer {
    crypto::Secret<32> scalar;
    crypto::Hash32 share{};  // Ya, sent in the `access` message
    crypto::Hash32 sid{};
};

// Host: its share for PRS, CI = own-devices transcript(host key, device key), sid = transcript hash.
// Nothing only when the scalar is zero.
std::optional<OwnDevicesOffer> make_own_devices_offer(const crypto::Secret<32>& prs, ByteView host_key,
                                                      ByteView device_key, const SessionSecrets& secrets,
                                                      const crypto::Secret<32>& scalar);
std::optional<OwnDevicesOffer> make_own_devices_offer(const crypto::Secret<32>& prs, ByteView host_key,
                                                      ByteView device_key, const SessionSecrets& secrets);

// What the viewer sends in its `accessProof`.
struct OwnDevicesAnswer {
    crypto::Hash32 share{};    // Yb
    crypto::Hash32 confirm{};
};

// Viewer: nothing when the host's share is not a valid, non-identity element (the session then
// closes with "the host's password check is not valid").
std::optional<OwnDevicesAnswer> answer_own_devices_offer(const crypto::Secret<32>& prs, ByteView host_key,
                                                         ByteView device_key, const SessionSecrets& secrets,
                                                         ByteView host_share, const crypto::Secret<32>& scalar);
std::optional<OwnDevicesAnswer> answer_own_devices_offer(const crypto::Secret<32>& prs, ByteView host_key,
                                                         ByteView device_key, const SessionSecrets& secrets,
                                                         ByteView host_share);

// Host: true only when the viewer's share is valid and its confirmation, 32 bytes, is the expected one.
bool verify_own_devices_proof(const OwnDevicesOffer& offer, ByteView viewer_share, ByteView confirm);

}  // namespace orbenvaile::session
