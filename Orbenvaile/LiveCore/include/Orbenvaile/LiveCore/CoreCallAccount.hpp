// The core's account engine as the call driver uses it: the call history in the local store, and
// ring pushes as a task waited for on `worker` and answered on `main`.
#pragma once

#include "Orbenvaile/calls/CallPorts.hpp"
#include "dispatch/Executor.hpp"
#include "orbenvaile/client/engine/account/account_engine.hpp"

namespace Orbenvaile::live {

class CoreCallAccount final : public calls::AccountApi {
public:
    using Engine = orbenvaile::client::engine::account::AccountEngine;
    // `engine` outlives this object.
    CoreCallAccount(Engine& engine, dispatch::Executor& main, dispatch::Executor& worker)
        : engine_(engine), main_(main), worker_(worker) {}

    void addCall(const OrbenvaileEngine::CallHistoryRecord& record) override;
    std::vector<OrbenvaileEngine::CallHistoryRecord> calls() override;
    dispatch::Async<std::uint32_t> requestRing(std::string pushURL, std::vector<std::string> uids,
                                               std::string callID) override;

private:
    Engine& engine_;
    dispatch::Executor& main_;
    dispatch::Executor& worker_;
};

}  // namespace Orbenvaile::live
