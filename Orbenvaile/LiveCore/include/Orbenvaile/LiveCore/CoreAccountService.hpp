// The core's account engine behind the account side's narrow interface: each asynchronous call
// runs its task body on the core's runtime, waited for on `worker`, and resumes on `main`.
#pragma once

#include <memory>

#include "Orbenvaile/LiveCore/AccountService.hpp"
#include "Orbenvaile/LiveCore/LiveConfig.hpp"
#include "dispatch/Executor.hpp"
#include "orbenvaile/client/engine/account/account_engine.hpp"

namespace Orbenvaile::live {

// The account engine's settings from the backend file: the Google redirect address for installed
// applications from the client id, and the service addresses it overrides.
orbenvaile::model::BackendSettings backendSettings(const LiveConfig& config);
// The client id's labels in reverse order: the scheme Google sends the browser back with.
std::string googleCallbackScheme(const std::string& clientID);
// The engine's error as the account side's.
AccountFailure accountFailure(const orbenvaile::model::AccountError& error);

class CoreAccountService final : public AccountService {
public:
    using Engine = orbenvaile::client::engine::account::AccountEngine;
    CoreAccountService(Engine engine, dispatch::Executor& main, dispatch::Executor& worker);

    std::optional<AccountInfo> current() override;
    Async<AccountInfo> signIn(SignInProvider method, std::string idToken, std::optional<std::string> nonce) override;
    Async<AccountInfo> googleFinish(std::string callbackUrl) override;
    GoogleSignInStart googleStart() override;
    Async<> publishDevice(std::vector<std::uint8_t> publicKey, std::string name) override;
    Async<> removeMac(std::string id) override;
    void signOut() override;
    Async<> publishMac(MacPublication mac) override;
    Async<DirectorySnapshot> snapshot(std::optional<std::string> thisMacId) override;
    Async<> createTeam(std::string name) override;
    Async<> invite(std::string teamId, std::string email) override;
    Async<> setAdmin(std::string teamId, std::string uid, bool admin) override;
    Async<> acceptInvite(std::string group) override;
    Async<> declineInvite(std::string group) override;
    Async<std::vector<HandoverRecord>> handovers() override;
    Async<std::string> idToken() override;
    Async<> deleteAccount(bool handingOver) override;

    Engine& engine() { return engine_; }

private:
    template <class T, class Body>
    Async<T> run(const char* name, Body body);

    Engine engine_;
    dispatch::Executor& main_;
    dispatch::Executor& worker_;
};

}  // namespace Orbenvaile::live
