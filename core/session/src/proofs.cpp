#include "orbenvaile/session/proofs.hpp"

#include <algorithm>

#include "orbenvaile/session/cpace.hpp"
#include "orbenvaile/session/password_record.hpp"

namespace orbenvaile::session {

namespace {

// Both sides compute K, ISK and the confirmation the same way once the shares are known.
std::optional<crypto::Hash32> confirmation_for(const crypto::Secret<32>& scalar, ByteView peer_share, ByteView sid,
                                               ByteView host_share, ByteView viewer_share) {
    const std::optional<crypto::Secret<32>> k = cpace_key(scalar, peer_share);
    if (!k) return std::nullopt;
    const crypto::Secret<64> isk = cpace_isk(sid, *k, host_share, viewer_share);
    return own_devices_confirmation(isk, sid, host_share, viewer_share);
}

}  // namespace

std::optional<std::size_t> find_code(const SessionSecrets& secrets, ByteView proof,
                                     std::span<const std::string> codes) {
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const crypto::Hash32 expected = code_proof(secrets, as_bytes(codes[i]), Side::Viewer);
        // A proof of another length compares unequal; the loop still runs over every code.
        if (crypto::equal_ct(expected, proof) && !found) found = i;
    }
    return found;
}

bool welcome_proves_code(const SessionSecrets& secrets, std::string_view code, ByteView welcome_proof) {
    return crypto::equal_ct(code_proof(secrets, as_bytes(code), Side::Host), welcome_proof);
}

bool welcome_confirms_exchange(const SessionSecrets& secrets, ByteView welcome_proof) {
    return crypto::equal_ct(host_confirmation(secrets), welcome_proof);
}

bool device_signature_is_valid(const SessionSecrets& secrets, std::string_view uid, ByteView public_key,
                               ByteView signature) {
    if (public_key.size() != 65 || signature.size() != 64) return false;
    if (!crypto::p256_is_valid_public_key(public_key)) return false;
    return crypto::p256_verify(public_key, device_message(secrets, uid, public_key), signature);
}

std::optional<crypto::Secret<32>> derive_prs(ByteView password, ByteView salt, std::uint32_t memory_kib,
                                             std::uint32_t iterations) {
    const password::Cost cost{memory_kib, iterations};
    if (!password::cost_in_bounds(cost)) return std::nullopt;
    Result<crypto::SecretBytes, std::string> hash = password::hash(as_text(password), salt, cost);
    if (!hash || hash->size() != 32) return std::nullopt;
    crypto::Secret<32> prs;
    std::copy_n(hash->data(), 32, prs.data());
    return prs;
}

std::optional<OwnDevicesOffer> make_own_devices_offer(const crypto::Secret<32>& prs, ByteView host_key,
                                                      ByteView device_key, const SessionSecrets& secrets,
                                                      const crypto::Secret<32>& scalar) {
    const Bytes ci = own_devices_transcript(host_key, device_key);
    const std::optional<crypto::Hash32> share = cpace_share(prs.view(), ci, secrets.transcript_hash, scalar);
    if (!share) return std::nullopt;
    OwnDevicesOffer offer;
    offer.scalar = scalar;
    offer.share = *share;
    offer.sid = secrets.transcript_hash;
    return offer;
}

std::optional<OwnDevicesOffer> make_own_devices_offer(const crypto::Secret<32>& prs, ByteView host_key,
                                                      ByteView device_key, const SessionSecrets& secrets) {
    return make_own_devices_offer(prs, host_key, device_key, secrets, cpace_scalar_random());
}

std::optional<OwnDevicesAnswer> answer_own_devices_offer(const crypto::Secret<32>& prs, ByteView host_key,
                                                         ByteView device_key, const SessionSecrets& secrets,
                                                         ByteView host_share, const crypto::Secret<32>& scalar) {
    if (host_share.size() != 32) return std::nullopt;
    const Bytes ci = own_devices_transcript(host_key, device_key);
    const ByteView sid = secrets.transcript_hash;
    const std::optional<crypto::Hash32> share = cpace_share(prs.view(), ci, sid, scalar);
    if (!share) return std::nullopt;
    const std::optional<crypto::Hash32> confirm = confirmation_for(scalar, host_share, sid, host_share, *share);
    if (!confirm) return std::nullopt;
    return OwnDevicesAnswer{*share, *confirm};
}

std::optional<OwnDevicesAnswer> answer_own_devices_offer(const crypto::Secret<32>& prs, ByteView host_key,
                                                         ByteView device_key, const SessionSecrets& secrets,
                                                         ByteView host_share) {
    return answer_own_devices_offer(prs, host_key, device_key, secrets, host_share, cpace_scalar_random());
}

bool verify_own_devices_proof(const OwnDevicesOffer& offer, ByteView viewer_share, ByteView confirm) {
    if (viewer_share.size() != 32) return false;
    const std::optional<crypto::Hash32> expected =
        confirmation_for(offer.scalar, viewer_share, offer.sid, offer.share, viewer_share);
    return expected && crypto::equal_ct(*expected, confirm);
}

}  // namespace orbenvaile::session
