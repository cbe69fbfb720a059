// A platform secret store as the core's `SecretStore` callback: what the core keeps (password
// records, the session, the connection key) goes to this application's own store.
#pragma once

#include <memory>

#include "OrbenvaileEngine/CoreObjects.hpp"
#include "OrbenvaileEngine/platform/SecretStore.hpp"

namespace OrbenvaileEngine::platform {

class CoreSecretStore final : public OrbenvaileEngine::SecretStore {
public:
    explicit CoreSecretStore(std::shared_ptr<platform::SecretStore> store) : store_(std::move(store)) {}
    std::optional<Data> load(const std::string& name) override { return store_->load(name); }
    void save(const std::string& name, const Data& value) override { store_->save(name, value); }
    void remove(const std::string& name) override { store_->remove(name); }

private:
    const std::shared_ptr<platform::SecretStore> store_;
};

}  // namespace OrbenvaileEngine::platform
