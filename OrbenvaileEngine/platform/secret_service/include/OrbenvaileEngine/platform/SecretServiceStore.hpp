// The desktop's keyring (GNOME Keyring, KWallet, KeePassXC) as a secret store, over the Secret
// Service D-Bus interface through libsecret. One item per secret, in the keyring's default
// collection, found by two attributes of the program's schema: "service" and "name". Items carry
// a label that says in words what they are for ("Orbenvaile sign-in"), so a person recognises
// them in a keyring manager.
//
// All libsecret work runs on one thread of the connection's own, with its own GLib main context;
// callers on any thread wait for their call. A call that fails on the
// bus drops the keyring session, so a keyring that restarted is found again by the next call.
// Failures are PlatformError::Failed "secret service: ..." and never hold a secret.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "OrbenvaileEngine/platform/SecretStore.hpp"

namespace OrbenvaileEngine::platform {

class SecretServiceConnection {
public:
    // The attribute schema of every item of this program.
    static constexpr const char* schemaName = "com.quellmark.orbenvaile.Secret";
    // The label an item of `service` under `name` is stored with.
    static std::string itemLabel(std::string_view service, std::string_view name);

    // Opens a session with the Secret Service on this session's D-Bus bus. Throws PlatformError
    // when no bus or no Secret Service answers. A call that takes longer than `patience` (a keyring
    // prompt nobody answers, a keyring that hangs) is given up.
    static std::shared_ptr<SecretServiceConnection> connect(
        std::chrono::milliseconds patience = std::chrono::seconds(60));
    ~SecretServiceConnection();
    SecretServiceConnection(const SecretServiceConnection&) = delete;
    SecretServiceConnection& operator=(const SecretServiceConnection&) = delete;

    // Makes sure the default collection exists and is unlocked, asking the keyring to unlock it
    // (which may show its password prompt). Throws PlatformError with the reason when it is
    // missing or stays locked.
    void ensureUnlocked();

    std::optional<SecretBytes> load(const std::string& service, std::string_view name);
    void save(const std::string& service, std::string_view name, const SecretBytes& value);
    void remove(const std::string& service, std::string_view name);

    struct Worker;

private:
    explicit SecretServiceConnection(std::unique_ptr<Worker> worker);
    std::unique_ptr<Worker> worker_;
};

// The items of one service in the Secret Service.
class SecretServiceStore final : public SecretStore {
public:
    SecretServiceStore(std::shared_ptr<SecretServiceConnection> connection, std::string service)
        : connection_(std::move(connection)), service_(std::move(service)) {}

    std::optional<SecretBytes> load(std::string_view name) override { return connection_->load(service_, name); }
    void save(std::string_view name, const SecretBytes& value) override { connection_->save(service_, name, value); }
    void remove(std::string_view name) override { connection_->remove(service_, name); }

    const std::string& service() const { return service_; }

private:
    const std::shared_ptr<SecretServiceConnection> connection_;
    const std::string service_;
};

}  // namespace OrbenvaileEngine::platform
