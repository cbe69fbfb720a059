#include "orbenvaile/client/functions/software_signer.hpp"

#include "orbenvaile/crypto/p256_deterministic.hpp"

namespace orbenvaile::client::functions {

SoftwareSigner::SoftwareSigner(const std::array<std::uint8_t, 32>& scalar, const std::array<std::uint8_t, 65>& public_key)
    : scalar_(scalar), public_key_(public_key) {}

std::shared_ptr<SoftwareSigner> SoftwareSigner::from_scalar(ByteView scalar) {
    if (!crypto::p256_is_scalar(scalar)) return nullptr;
    auto raw = crypto::p256_scalar32(scalar);
    crypto::Secret<32> padded(raw);
    crypto::wipe(raw.data(), raw.size());
    auto key = crypto::P256PrivateKey::from_scalar(padded.view());
    if (!key) return nullptr;
    return std::shared_ptr<SoftwareSigner>(new SoftwareSigner(padded.array(), key->public_key()));
}

Bytes SoftwareSigner::public_key() const { return Bytes(public_key_.begin(), public_key_.end()); }

Bytes SoftwareSigner::sign(ByteView message) const {
    const auto signature = crypto::p256_sign_deterministic(scalar_.view(), message);
    return Bytes(signature.begin(), signature.end());
}

}  // namespace orbenvaile::client::functions
