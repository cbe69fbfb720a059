// The machines' view of a `Signer`: its public key as a fixed array and a signing function that
// gives the platform's reason as text.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include "orbenvaile/client/engine/callbacks.hpp"
#include "orbenvaile/model/result.hpp"

namespace orbenvaile::client::engine {

// `MachineSigner` is the host's or the viewer's signer record. Fails when the key is not 65 bytes.
template <class MachineSigner>
Result<MachineSigner, model::EngineError> machine_signer(std::shared_ptr<Signer> identity) {
    const Bytes public_key = identity->public_key();
    if (public_key.size() != 65)
        return Err(model::EngineError{model::EngineError::InvalidArgument{"the signer's public key is not 65 bytes"}});
    MachineSigner signer;
    std::copy(public_key.begin(), public_key.end(), signer.public_key.begin());
    signer.sign = [identity](ByteView message) -> Result<std::array<std::uint8_t, 64>, std::string> {
        auto signature = identity->sign(message);
        if (!signature.ok()) return Err(std::get<model::PlatformError::Failed>(signature.error().value).reason);
        if (signature.value().size() != 64) return Err(std::string("the signature is not 64 bytes"));
        std::array<std::uint8_t, 64> out{};
        std::copy(signature.value().begin(), signature.value().end(), out.begin());
        return out;
    };
    return signer;
}

}  // namespace orbenvaile::client::engine
