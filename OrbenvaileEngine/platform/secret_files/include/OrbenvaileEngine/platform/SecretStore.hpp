// Small named secrets of this application: load, save and delete of bytes by name. Failures are
// PlatformError::Failed whose reason never holds a secret. Implementations are safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "OrbenvaileEngine/Records.hpp"

namespace OrbenvaileEngine::platform {

using SecretBytes = std::vector<std::uint8_t>;

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The bytes last saved under `name`; none when nothing is. Throws PlatformError.
    virtual std::optional<SecretBytes> load(std::string_view name) = 0;
    // Keeps `value` under `name`, replacing what was there. Throws PlatformError.
    virtual void save(std::string_view name, const SecretBytes& value) = 0;
    // Removes what is kept under `name`; nothing kept is no failure. Throws PlatformError.
    virtual void remove(std::string_view name) = 0;
};

}  // namespace OrbenvaileEngine::platform
