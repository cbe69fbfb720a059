// The core's own `SecretStore`: keeps its secrets in memory for the life of the process, for tools
// and tests. Values are wiped when they are replaced, removed or the store goes.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "orbenvaile/client/engine/callbacks.hpp"
#include "orbenvaile/crypto/crypto.hpp"

namespace orbenvaile::client::engine {

class MemorySecretStore final : public SecretStore {
public:
    Result<std::optional<Bytes>, model::PlatformError> load(std::string_view name) override;
    Status<model::PlatformError> save(std::string_view name, ByteView value) override;
    Status<model::PlatformError> remove(std::string_view name) override;

private:
    std::mutex mutex_;
    std::map<std::string, crypto::SecretBytes, std::less<>> values_;  // names compared byte for byte
};

}  // namespace orbenvaile::client::engine
