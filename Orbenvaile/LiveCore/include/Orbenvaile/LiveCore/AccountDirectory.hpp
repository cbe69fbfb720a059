// The account side's directory as the call driver reads it: the people, Macs and phones of the
// last read, reading again, the signed-in account, the credential of a connection to a Mac, this
// computer's key and the frames per second of a shared screen.
#pragma once

#include <functional>

#include "Orbenvaile/LiveCore/AccountCredential.hpp"
#include "Orbenvaile/LiveCore/LiveAccount.hpp"
#include "Orbenvaile/calls/CallPorts.hpp"

namespace Orbenvaile::live {

class AccountDirectory final : public calls::Directory {
public:
    // All three outlive this object; `hostAccount` may be none (no account engine), and
    // `framesPerSecond` gives the host side's share settings' rate.
    AccountDirectory(LiveAccount& account, AccountEngineApi* hostAccount,
                     OrbenvaileEngine::platform::UserDefaults& defaults, std::function<double()> framesPerSecond)
        : account_(account), hostAccount_(hostAccount), defaults_(defaults), fps_(std::move(framesPerSecond)) {}

    const std::vector<Person>& people() const override { return account_.people(); }
    std::optional<OrbenvaileEngine::MacRecord> mac(const std::string& personID) const override;
    std::vector<OrbenvaileEngine::PhoneRecord> phones(const std::string& uid) const override;
    std::vector<OrbenvaileEngine::MacRecord> macs() const override;
    std::optional<std::int64_t> readAtMs() const override { return account_.directoryReadAt(); }
    dispatch::Async<> refresh() override { return account_.refreshDirectory(); }
    dispatch::Async<std::optional<calls::AccountCredential>> ensureRegistered(
        const OrbenvaileEngine::MacRecord& mac) override;
    std::optional<std::string> accountUid() const override;
    std::optional<std::string> accountName() const override;
    dispatch::Async<> publishThisMac(bool force) override { return account_.publishThisMac(force); }
    std::optional<calls::Bytes> identityKey() const override { return account_.identityKey(); }
    double framesPerSecond() const override { return fps_(); }

    static OrbenvaileEngine::MacRecord callMac(const MacRecord& m);

private:
    LiveAccount& account_;
    AccountEngineApi* hostAccount_;
    OrbenvaileEngine::platform::UserDefaults& defaults_;
    std::function<double()> fps_;
};

}  // namespace Orbenvaile::live
