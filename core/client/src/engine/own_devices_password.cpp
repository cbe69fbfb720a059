#include "orbenvaile/client/engine/own_devices_password.hpp"

namespace orbenvaile::client::engine {

namespace {
model::EngineError platform(std::string reason) { return {model::EngineError::Platform{std::move(reason)}}; }
}  // namespace

Result<std::optional<session::password::Record>, model::EngineError> load_own_devices_password(SecretStore& secrets) {
    auto stored = secrets.load(kAccessPasswordName);
    if (!stored.ok()) {
        const auto& failed = std::get<model::PlatformError::Failed>(stored.error().value);
        return Err(platform("secret store: " + failed.reason));
    }
    std::optional<std::string_view> text;
    if (stored.value()) text = as_text(*stored.value());
    auto record = session::password::read_own_devices_record(text);
    // The stored bytes hold the hash; they go as soon as the record is read.
    if (stored.value()) crypto::wipe(stored.value()->data(), stored.value()->size());
    if (!record.ok()) return Err(platform("secret store: " + std::move(record.error())));
    return std::move(record.value());
}

}  // namespace orbenvaile::client::engine
