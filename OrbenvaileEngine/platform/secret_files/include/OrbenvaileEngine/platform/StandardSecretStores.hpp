// The secret store of a service as this program keeps it, for the parts that open their own
// stores by service (telemetry's identities and keys): what the program installed at start (the
// keyring or the secret files, chosen once), else the secret files at their standard place.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "OrbenvaileEngine/platform/SecretStore.hpp"

namespace OrbenvaileEngine::platform {

using SecretStoreMaker = std::function<std::shared_ptr<SecretStore>(const std::string& service)>;

// Installed once at start, before any part opens a store; thread-safe.
void installStandardSecretStores(SecretStoreMaker maker);

// The store of `service`; none when nothing is installed and no data folder is known
// ($XDG_DATA_HOME, else the home folder).
std::shared_ptr<SecretStore> standardSecretStore(const std::string& service);

}  // namespace OrbenvaileEngine::platform
