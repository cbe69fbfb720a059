#include "orbenvaile/client/engine/memory_secret_store.hpp"

namespace orbenvaile::client::engine {

Result<std::optional<Bytes>, model::PlatformError> MemorySecretStore::load(std::string_view name) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(name);
    if (it == values_.end()) return std::optional<Bytes>();
    const ByteView v = it->second.view();
    return std::optional<Bytes>(Bytes(v.begin(), v.end()));
}

Status<model::PlatformError> MemorySecretStore::save(std::string_view name, ByteView value) {
    std::lock_guard lock(mutex_);
    values_.insert_or_assign(std::string(name), crypto::SecretBytes(value));
    return Ok{};
}

Status<model::PlatformError> MemorySecretStore::remove(std::string_view name) {
    std::lock_guard lock(mutex_);
    auto it = values_.find(name);
    if (it != values_.end()) values_.erase(it);
    return Ok{};
}

}  // namespace orbenvaile::client::engine
