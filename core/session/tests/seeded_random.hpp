// Randomness fixed by a seed, so that every run of a test draws the same bytes and a failure
// replays. Keys and key-share secrets are drawn from it too.
#pragma once

#include <cstdint>
#include <random>
#include <span>

#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/session/keys.hpp"

namespace orbenvaile::session::testing {

class SeededRandom {
public:
    explicit SeededRandom(std::uint64_t seed) : rng_(seed) {}

    void fill(std::span<std::uint8_t> out) {
        for (auto& b : out) b = static_cast<std::uint8_t>(rng_());
    }
    // A source for a machine; the machine must not outlive this object.
    std::function<void(std::span<std::uint8_t>)> source() {
        return [this](std::span<std::uint8_t> out) { fill(out); };
    }
    crypto::Secret<32> secret() {
        crypto::Secret<32> s;
        fill(s.span());
        return s;
    }
    crypto::P256PrivateKey p256_key() {
        for (;;) {
            const auto scalar = secret();
            if (auto key = crypto::P256PrivateKey::from_scalar(scalar.view())) return std::move(*key);
        }
    }
    EphemeralShare share(Protocol protocol) { return EphemeralShare::from_secret(protocol, secret()); }

private:
    std::mt19937_64 rng_;
};

}  // namespace orbenvaile::session::testing
