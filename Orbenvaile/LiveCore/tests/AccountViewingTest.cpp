// Viewing over the account side: the Macs and people of its directory read, its signed-in account
// and the ID token of a first connection to an own Mac.
#include <gtest/gtest.h>

#include "AccountFixture.hpp"
#include "Orbenvaile/LiveCore/AccountDirectory.hpp"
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
    live::LiveViewing::Deps parts{.main = *f.main, .clock = f.clock, .engines = engines, .screens = screens};
    live::viewFromAccount(parts, *f.account, &hostAccount, defaults);
    EXPECT_EQ(parts.signedInUid(), std::optional<std::string>("u1"));
    live::LiveViewing viewing(std::move(parts), {});
    // Opens `id`; the error the job ended with, if any.
    const auto view = [&](const std::string& id) {
        std::optional<CoreError> failed;
        bool finished = false;
        viewing.viewMac(id, [&](std::optional<CoreError> e) {
            failed = std::move(e);
            finished = true;
        });
        f.clock.runPending();
        EXPECT_TRUE(finished) << id;
        return failed;
    };

    // A Mac that is not online, or not in the directory at all, is refused without a connection.
    for (const char* id : {"mac-off", "mac-nobody"}) {
        const auto failed = view(id);
        ASSERT_TRUE(failed) << id;
        EXPECT_EQ(failed->message(), live::LiveViewing::notOnline) << id;
    }
    EXPECT_TRUE(engines.attempts.empty());

    // A team member's Mac: the account's uid, no token.
    EXPECT_FALSE(view("mac-ann"));
    ASSERT_EQ(engines.attempts.size(), 1u);
    EXPECT_EQ(engines.attempts[0].host, "10.0.0.6");
    using Account = OrbenvaileEngine::ViewerCredential::account;
    EXPECT_EQ(std::get<Account>(engines.attempts[0].credential.value).uid, "u1");
    EXPECT_FALSE(std::get<Account>(engines.attempts[0].credential.value).idToken);
    EXPECT_EQ(hostAccount.tokenFetches, 0);

    // The first connection to an own Mac carries the account engine's ID token.
    EXPECT_FALSE(view("mac-own"));
    ASSERT_EQ(engines.attempts.size(), 2u);
    EXPECT_EQ(engines.attempts[1].host, "10.0.0.5");
    EXPECT_EQ(std::get<Account>(engines.attempts[1].credential.value).idToken, std::optional<std::string>("id-token"));
    EXPECT_EQ(hostAccount.tokenFetches, 1);
    viewing.endAll();
}

// The call driver reads the same directory: Macs by person, the account's Macs, phones by owner,
// the account, and the credential with its one ID token.
TEST(AccountViewing, TheCallDriversDirectoryIsTheAccountSidesRead) {
    AccountFixture f;
    f.signIn();
    live::DirectorySnapshot read;
    read.people = {macPerson("mac-own", "u1", "10.0.0.5", true), macPerson("mac-ann", "u2", "10.0.0.6", true)};
    read.people[0].mac->usable = true;
    read.myMacs = {*read.people[0].mac};
    read.teamMacs = {*read.people[1].mac};
    read.phones = {live::PhoneRecord{"phone-1", "u2", "Ann's phone", 47900, {4, 7}, "2.0"}};
    f.account->applyDirectory(read, "u1", std::string(64, 'a'));

    OrbenvaileLiveTesting::FakeAccountEngine hostAccount;
    hostAccount.token = "id-token";
    OrbenvaileEngine::platform::UserDefaults defaults;
    live::AccountDirectory directory(*f.account, &hostAccount, defaults, [] { return 29.5; });

    ASSERT_TRUE(directory.mac("mac-own"));
    EXPECT_EQ(directory.mac("mac-own")->address, "10.0.0.5");
    EXPECT_TRUE(directory.mac("mac-own")->usable);
    EXPECT_FALSE(directory.mac("nobody"));
    ASSERT_EQ(directory.macs().size(), 2u);
    EXPECT_EQ(directory.macs()[0].id, "mac-ann");  // the team's first, then the account's own
    ASSERT_EQ(directory.phones("u2").size(), 1u);
    EXPECT_EQ(directory.phones("u2")[0].port, 47900);
    EXPECT_TRUE(directory.phones("u1").empty());
    EXPECT_EQ(directory.people().size(), 2u);
    EXPECT_EQ(directory.readAtMs(), f.clock.wallMs());
    EXPECT_EQ(directory.accountUid(), std::optional<std::string>("u1"));
    EXPECT_EQ(directory.identityKey(), std::optional<calls::Bytes>(calls::Bytes(65, 4)));
    EXPECT_EQ(directory.framesPerSecond(), 29.5);

    const auto own = f.await(directory.ensureRegistered(*directory.mac("mac-own")));
    EXPECT_EQ(own, (std::optional<calls::AccountCredential>{{"u1", "id-token"}}));
    const auto again = f.await(directory.ensureRegistered(*directory.mac("mac-own")));
    EXPECT_EQ(again, (std::optional<calls::AccountCredential>{{"u1", std::nullopt}}));
    EXPECT_EQ(hostAccount.tokenFetches, 1);
}

}  // namespace
}  // namespace Orbenvaile::testing
