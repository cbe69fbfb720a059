#include "Orbenvaile/LiveCore/AccountViewing.hpp"

#include <algorithm>

namespace Orbenvaile::live {

namespace {

dispatch::Async<> refreshThen(LiveAccount* account, std::function<void()> done) {
    co_await account->refreshDirectory();
    done();
}

std::optional<std::string> signedInUid(const LiveAccount& account) {
    if (!account.accountInfo()) return std::nullopt;
    return account.accountInfo()->uid;
}

}  // namespace

void viewFromAccount(LiveViewing::Deps& parts, LiveAccount& account, AccountEngineApi* hostAccount,
                     OrbenvaileEngine::platform::UserDefaults& defaults) {
    LiveAccount* a = &account;
    parts.directoryReadAt = [a] { return a->directoryReadAt(); };
    parts.refreshDirectory = [a](std::function<void()> done) { dispatch::spawn(refreshThen(a, std::move(done))); };
    parts.findMac = [a](const std::string& id) -> std::optional<MacRecord> {
        const auto it = a->macs().find(id);
        if (it == a->macs().end()) return std::nullopt;
        return it->second;
    };
    parts.findPerson = [a](const std::string& id) -> std::optional<Person> {
        const auto& people = a->people();
        const auto it = std::find_if(people.begin(), people.end(), [&](const Person& p) { return p.id == id; });
        if (it == people.end()) return std::nullopt;
        return *it;
    };
    parts.signedInUid = [a] { return signedInUid(*a); };
    auto* d = &defaults;
    parts.credential = [a, hostAccount, d](const MacRecord& mac,
                                           std::function<void(std::optional<ViewerCredential>)> done) {
        ensureRegistered(MacRef{mac.id, mac.owner}, signedInUid(*a), hostAccount, *d, std::move(done));
    };
}

}  // namespace Orbenvaile::live
