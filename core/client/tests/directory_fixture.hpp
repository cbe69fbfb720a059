// Hosts with real P-256 keys made from fixed scalars, so every run sees the same key ids.
#pragma once

#include <string>

#include "orbenvaile/client/directory/documents.hpp"
#include "orbenvaile/crypto/crypto.hpp"

namespace orbenvaile::client::testing {

inline Bytes p256_key(std::uint8_t n) {
    std::array<std::uint8_t, 32> scalar{};
    scalar[31] = n;
    scalar[0] = 0x11;
    auto key = crypto::P256PrivateKey::from_scalar(scalar);
    const auto pub = key->public_key();
    return Bytes(pub.begin(), pub.end());
}

inline DirectoryHost mac(std::uint8_t n, std::string owner, std::string name, std::optional<std::int64_t> updated_at) {
    DirectoryHost h;
    h.owner = std::move(owner);
    h.name = std::move(name);
    h.address = "192.168.1." + std::to_string(n);
    h.port = 47800;
    h.key = p256_key(n);
    h.updated_at = updated_at;
    return h;
}

}  // namespace orbenvaile::client::testing
