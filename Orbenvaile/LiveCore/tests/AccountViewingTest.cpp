// Viewing over the account side: the Macs and people of its directory read, its signed-in account
// and the ID token of a first connection to an own Mac.
#include <gtest/gtest.h>

#include "AccountFixture.hpp"
#include "Orbenvaile/LiveCore/AccountViewing.hpp"
#include "testing/live/FakeHostEngine.hpp"
#include "testing/live/FakeViewerEngine.hpp"

namespace Orbenvaile::testing {
namespace {

live::PersonRecord macPerson(std::string id, std::string uid, std::string address, bool online) {
    live::PersonRecord r;
    r.id = id;
    r.uid = uid;
    r.name = "Person " + uid;
    r.online = online;
    r.mac = live::MacRecord{id, uid, "Desk", std::move(address), 47800, {4, 1, 2}, online};
    return r;
}

TEST(AccountViewing, ViewMacUsesTheAccountSidesDirectoryAndCredential) {
    AccountFixture f;
    f.signIn();
    live::DirectorySnapshot read;
    read.people = {macPerson("mac-own", "u1", "10.0.0.5", true), macPerson("mac-ann", "u2", "10.0.0.6", true),
                   macPerson("mac-off", "u2", "10.0.0.7", false)};
    f.account->applyDirectory(read, "u1", std::string(64, 'a'));

    OrbenvaileLiveTesting::FakeViewerEngineFactory engines;
    OrbenvaileLiveTesting::FakeViewerScreens screens{f.clock};
    OrbenvaileLiveTesting::FakeAccountEngine hostAccount;
    hostAccount.token = "id-token";
    OrbenvaileEngine::platform::UserDefaults defaults;
    LiveCore facade("");
    LiveCore::ViewingParts parts{.main = *f.main, .clock = f.clock, .engines = engines, .screens = screens};
    live::viewFromAccount(parts, *f.account, &hostAccount, defaults);
    EXPECT_EQ(parts.signedInUid(), std::optional<std::string>("u1"));
    facade.startViewing(std::move(parts));

    // A Mac that is not online, or not in the directory at all, is refused without a connection.
    for (const char* id : {"mac-off", "mac-nobody"}) {
        EXPECT_EQ(f.failure(facade.viewMac(id)).message(), live::LiveViewing::notOnline) << id;
    }
    EXPECT_TRUE(engines.attempts.empty());

    // A team member's Mac: the account's uid, no token.
    f.await(facade.viewMac("mac-ann"));
    ASSERT_EQ(engines.attempts.size(), 1u);
    EXPECT_EQ(engines.attempts[0].host, "10.0.0.6");
    using Account = OrbenvaileEngine::ViewerCredential::account;
    EXPECT_EQ(std::get<Account>(engines.attempts[0].credential.value).uid, "u1");
    EXPECT_FALSE(std::get<Account>(engines.attempts[0].credential.value).idToken);
    EXPECT_EQ(hostAccount.tokenFetches, 0);

    // The first connection to an own Mac carries the account engine's ID token.
    f.await(facade.viewMac("mac-own"));
    ASSERT_EQ(engines.attempts.size(), 2u);
    EXPECT_EQ(engines.attempts[1].host, "10.0.0.5");
    EXPECT_EQ(std::get<Account>(engines.attempts[1].credential.value).idToken, std::optional<std::string>("id-token"));
    EXPECT_EQ(hostAccount.tokenFetches, 1);
    facade.endLive();
}

}  // namespace
}  // namespace Orbenvaile::testing
