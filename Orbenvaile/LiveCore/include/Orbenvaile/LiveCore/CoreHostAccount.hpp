// The core's account engine as the host side and the viewer's credential step use it: the local
// access lists directly, the account check and the ID token as tasks waited for on `worker` and
// answered on `main`.
#pragma once

#include <memory>

#include "Orbenvaile/LiveCore/HostEngineApi.hpp"
#include "dispatch/Executor.hpp"
#include "dispatch/WeakOwner.hpp"
#include "orbenvaile/client/engine/account/account_engine.hpp"

namespace Orbenvaile::live {

class CoreHostAccount final : public AccountEngineApi {
public:
    using Engine = orbenvaile::client::engine::account::AccountEngine;
    // `engine` outlives this object.
    CoreHostAccount(Engine& engine, dispatch::Executor& main, dispatch::Executor& worker)
        : engine_(engine), main_(main), worker_(worker) {}

    // Anything that goes wrong refuses.
    void verifyAccount(const AccountCheck& check, std::optional<std::string> myUid,
                       std::function<void(AccountDecision)> done) override;
    void registerDevice(const DeviceRecord& device) override;
    bool isAllowedClient(const std::string& deviceId) override;
    void addAllowedClient(const AllowedClientRecord& client) override;
    void removeAllowedClient(const std::string& deviceId) override;
    std::vector<AllowedClientRecord> allowedClients() override;
    void allowedClientUsed(const std::string& deviceId, std::int64_t atMs) override;
    void idToken(std::function<void(std::optional<std::string>)> done) override;

    // The engine's answer as the host side's.
    static AccountDecision decision(const orbenvaile::model::AccountDecision& d);

private:
    Engine& engine_;
    dispatch::Executor& main_;
    dispatch::Executor& worker_;
    dispatch::WeakOwner owner_;
};

}  // namespace Orbenvaile::live
