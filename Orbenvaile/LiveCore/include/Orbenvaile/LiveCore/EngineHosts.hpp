// The host side's real engine: host engines through the core interface.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Orbenvaile/LiveCore/HostEngineApi.hpp"
#include "OrbenvaileEngine/CoreObjects.hpp"

namespace Orbenvaile::live {

class EngineHostFactory final : public HostEngineFactory {
public:
    // This device's key and the secret store, asked for at each start.
    EngineHostFactory(std::function<std::shared_ptr<OrbenvaileEngine::Signer>()> identity,
                      std::function<std::shared_ptr<OrbenvaileEngine::SecretStore>()> secrets)
        : identity_(std::move(identity)), secrets_(std::move(secrets)) {}

    // Throws std::runtime_error with the engine's reason.
    std::shared_ptr<HostEngine> start(const HostOptions& options, std::shared_ptr<HostListener> listener) override;

private:
    std::function<std::shared_ptr<OrbenvaileEngine::Signer>()> identity_;
    std::function<std::shared_ptr<OrbenvaileEngine::SecretStore>()> secrets_;
};

// The core's password records in the secret store; failures throw std::runtime_error.
class EnginePasswords final : public PasswordStore {
public:
    explicit EnginePasswords(std::function<std::shared_ptr<OrbenvaileEngine::SecretStore>()> secrets)
        : secrets_(std::move(secrets)) {}
    void setOwnDevicesPassword(const std::string& password) override;
    void setCurtainPassword(const std::string& password) override;
    bool curtainPasswordMatches(const std::string& password) override;
    bool curtainPasswordIsSet() override;
    std::string newGuestCode() override;
    bool ownDevicesPasswordIsSet();

private:
    std::shared_ptr<OrbenvaileEngine::SecretStore> store() const;
    std::function<std::shared_ptr<OrbenvaileEngine::SecretStore>()> secrets_;
};

}  // namespace Orbenvaile::live
