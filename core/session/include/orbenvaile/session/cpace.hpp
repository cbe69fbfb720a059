// CPace over Ristretto255 with SHA-512, as the own-devices password check of ov/1 uses it.
// The host initiates: its share is always Ya and the viewer's Yb; both associated-data fields
// are empty.
#pragma once

#include <optional>
#include <string_view>

#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/model/bytes.hpp"

namespace orbenvaile::session {

// Domain separation strings of the published construction.
inline constexpr std::string_view kCpaceDsi = "CPaceRistretto255";
inline constexpr std::string_view kCpaceIskDsi = "CPaceRistretto255_ISK";

// Own-devices labels; both ends must hold the same bytes.
inline constexpr std::string_view kOwnDevicesTranscriptLabel = "orbenvaile ov/1 own devices";
inline constexpr std::string_view kOwnDevicesConfirmationLabel = "orbenvaile ov/1 own devices password check";
static_assert(kOwnDevicesTranscriptLabel.size() == 27);
static_assert(kOwnDevicesConfirmationLabel.size() == 42);

// lv(x): x preceded by its length as unsigned LEB128.
void append_lv(Bytes& out, ByteView x);

// CI: u32 27 || transcript label || u32 |host key| || host key || u32 |device key| || device key.
Bytes own_devices_transcript(ByteView host_key, ByteView device_key);

// The password-bound generator: SHA-512 of lv(DSI) || lv(PRS) || lv(zero pad) || lv(CI) || lv(sid)
// through the one-way map. Secret: it depends on the password.
crypto::Secret<32> cpace_generator(ByteView prs, ByteView ci, ByteView sid);

// A party's scalar from 64 uniform bytes (wide reduction).
crypto::Secret<32> cpace_scalar(const crypto::Hash64& uniform);
crypto::Secret<32> cpace_scalar_random();

// The party's share y * G; nothing only for a zero scalar.
std::optional<crypto::Hash32> cpace_share(ByteView prs, ByteView ci, ByteView sid, const crypto::Secret<32>& scalar);

// K = y * peer share. Nothing when the share is not 32 bytes, does not decode, is the identity,
// or K is the identity.
std::optional<crypto::Secret<32>> cpace_key(const crypto::Secret<32>& scalar, ByteView peer_share);

// ISK = SHA-512(lv(DSI_ISK) || lv(sid) || lv(K) || lv(Ya) || lv("") || lv(Yb) || lv("")).
crypto::Secret<64> cpace_isk(ByteView sid, const crypto::Secret<32>& k, ByteView host_share, ByteView viewer_share);

// HMAC-SHA256 over Ya || Yb under HKDF-SHA256(salt sid, ISK, confirmation label).
crypto::Hash32 own_devices_confirmation(const crypto::Secret<64>& isk, ByteView sid, ByteView host_share,
                                        ByteView viewer_share);

}  // namespace orbenvaile::session
