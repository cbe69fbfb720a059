// What the generated entries call: the core's objects and callback interfaces by their interface
// names, and the free functions with the argument and result types of the boundary.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "orbenvaile/client/boundary/account_object.hpp"
#include "orbenvaile/client/boundary/awaited.hpp"
#include "orbenvaile/client/boundary/runtime.hpp"
#include "orbenvaile/client/call/call_machine.hpp"
#include "orbenvaile/client/engine/callbacks.hpp"
#include "orbenvaile/client/engine/host_engine.hpp"
#include "orbenvaile/client/engine/viewer_engine.hpp"
#include "orbenvaile/client/functions/software_signer.hpp"

namespace orbenvaile::client::boundary {

// A software signer as the engines and the boundary take a signer.
class SoftwareSignerObject final : public engine::Signer {
public:
    explicit SoftwareSignerObject(std::shared_ptr<functions::SoftwareSigner> signer) : signer_(std::move(signer)) {}
    Bytes public_key() override { return signer_->public_key(); }
    Result<Bytes, model::PlatformError> sign(ByteView message) override { return signer_->sign(message); }

private:
    const std::shared_ptr<functions::SoftwareSigner> signer_;
};

namespace bound {

using AccountEngine = AccountEngineObject;
using CallMachine = call::CallMachine;
using HostEngine = engine::HostEngine;
using HostListener = engine::HostListener;
using MediaSink = engine::MediaSink;
using SecretStore = engine::SecretStore;
using Signer = engine::Signer;
using ViewerListener = engine::ViewerListener;
using ViewerEngine = engine::ViewerEngine;

std::string core_version();
Result<std::uint32_t, model::EngineError> decode_heartbeat(Bytes datagram);
Result<std::uint32_t, model::EngineError> heartbeat_round_trip(std::uint32_t highest_frame_id);
Result<bool, model::EngineError> curtain_password_is_set(std::shared_ptr<SecretStore> store);
bool curtain_password_matches(std::shared_ptr<SecretStore> store, std::string_view password);
Status<model::EngineError> set_curtain_password(std::shared_ptr<SecretStore> store, std::string_view password);
Result<bool, model::EngineError> own_devices_password_is_set(std::shared_ptr<SecretStore> store);
Status<model::EngineError> set_own_devices_password(std::shared_ptr<SecretStore> store, std::string_view password);
std::string device_id(Bytes public_key);
std::string new_call_id();
std::string new_guest_code();
model::GuestCodeParts parse_guest_code(std::string text);
std::optional<model::LinkTarget> parse_link(std::string url);
std::int64_t recent_sign_in_ms();
Result<std::shared_ptr<Signer>, model::PlatformError> connection_identity(std::shared_ptr<SecretStore> store);
std::shared_ptr<SecretStore> memory_secret_store();
std::shared_ptr<Signer> software_signer();
// Null when the bytes are not a key.
std::shared_ptr<Signer> software_signer_from_scalar(ByteView scalar);

}  // namespace bound
}  // namespace orbenvaile::client::boundary
