#include "orbenvaile/client/boundary/bound.hpp"

#include "orbenvaile/client/engine/memory_secret_store.hpp"
#include "orbenvaile/client/functions/free_functions.hpp"

namespace orbenvaile::client::boundary::bound {
namespace {
std::shared_ptr<Signer> signer_object(std::shared_ptr<functions::SoftwareSigner> signer) {
    if (!signer) return nullptr;
    return std::make_shared<SoftwareSignerObject>(std::move(signer));
}
}  // namespace

std::string core_version() { return functions::core_version(); }

Result<std::uint32_t, model::EngineError> decode_heartbeat(Bytes datagram) { return functions::decode_heartbeat(datagram); }

Result<std::uint32_t, model::EngineError> heartbeat_round_trip(std::uint32_t highest_frame_id) {
    return functions::heartbeat_round_trip(highest_frame_id);
}

Result<bool, model::EngineError> curtain_password_is_set(std::shared_ptr<SecretStore> store) {
    return functions::curtain_password_is_set(*store);
}

bool curtain_password_matches(std::shared_ptr<SecretStore> store, std::string_view password) {
    return functions::curtain_password_matches(*store, password);
}

Status<model::EngineError> set_curtain_password(std::shared_ptr<SecretStore> store, std::string_view password) {
    return functions::set_curtain_password(*store, password);
}

Result<bool, model::EngineError> own_devices_password_is_set(std::shared_ptr<SecretStore> store) {
    return functions::own_devices_password_is_set(*store);
}

Status<model::EngineError> set_own_devices_password(std::shared_ptr<SecretStore> store, std::string_view password) {
    return functions::set_own_devices_password(*store, password);
}

std::string device_id(Bytes public_key) { return functions::device_id(public_key); }
std::string new_call_id() { return functions::new_call_id(); }
std::string new_guest_code() { return functions::new_guest_code(); }
model::GuestCodeParts parse_guest_code(std::string text) { return functions::parse_guest_code(text); }
std::optional<model::LinkTarget> parse_link(std::string url) { return functions::parse_link(url); }
std::int64_t recent_sign_in_ms() { return functions::recent_sign_in_ms(); }

Result<std::shared_ptr<Signer>, model::PlatformError> connection_identity(std::shared_ptr<SecretStore> store) {
    auto signer = functions::connection_identity(*store);
    if (!signer) return Err(std::move(signer).error());
    return signer_object(std::move(signer).value());
}

std::shared_ptr<SecretStore> memory_secret_store() { return std::make_shared<engine::MemorySecretStore>(); }
std::shared_ptr<Signer> software_signer() { return signer_object(functions::software_signer()); }
std::shared_ptr<Signer> software_signer_from_scalar(ByteView scalar) {
    return signer_object(functions::software_signer_from_scalar(scalar));
}

}  // namespace orbenvaile::client::boundary::bound
