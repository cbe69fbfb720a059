// Building the account side at launch, and the facade that carries it.
#include "Orbenvaile/LiveCore/AccountSetup.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "AccountFixture.hpp"
#include "Orbenvaile/LiveCore/LiveCore.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "orbenvaile/client/engine/memory_secret_store.hpp"
#include "testing/live/FakeSides.hpp"

namespace Orbenvaile {
namespace {

using orbenvaile::client::engine::MemorySecretStore;

TEST(AccountSetup, InstanceNames) {
    EXPECT_EQ(live::instanceNames(LiveOptions{}),
              (live::InstanceNames{"com.quellmark.orbenvaile.engine", "orbenvaile", "orbenvaile", std::nullopt}));
    LiveOptions test;
    test.instance = "test";
    EXPECT_EQ(live::instanceNames(test),
              (live::InstanceNames{"com.quellmark.orbenvaile.engine.test", "orbenvaile.test", "orbenvaile-test",
                                   "com.quellmark.orbenvaile.test"}));
}

TEST(AccountSetup, KeyAndEngineFailingKeepTheKeyFirstAndTheStoredBytes) {
    OrbenvaileEngine::platform::TempFolder temp("account-setup");
    auto secrets = std::make_shared<MemorySecretStore>();
    const std::vector<std::uint8_t> junk{1, 2, 3};
    ASSERT_TRUE(secrets->save("connection-key", junk).ok());
    std::ofstream(temp.path() / "not-a-folder") << "x";
    dispatch::ManualClock clock;
    auto main = clock.makeExecutor({"main", "main"});
    std::vector<std::string> logs;
    const auto setup = live::makeAccountSetup(LiveConfig{}, secrets, (temp.path() / "not-a-folder" / "store").string(),
                                              *main, *main, [&](const std::string& l) { logs.push_back(l); });
    ASSERT_TRUE(setup.startupProblem);
    EXPECT_EQ(setup.startupProblem->rfind("This Mac's key cannot be used: ", 0), 0u) << *setup.startupProblem;
    EXPECT_FALSE(setup.identityKey);
    EXPECT_FALSE(setup.thisMacID);
    EXPECT_FALSE(setup.service);
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(logs[0].rfind("identity: ", 0), 0u);
    EXPECT_EQ(logs[1].rfind("account engine: ", 0), 0u);
    EXPECT_EQ(secrets->load("connection-key").value(), std::optional(junk));  // never replaced

    // The engine alone failing: its own sentence.
    auto fresh = std::make_shared<MemorySecretStore>();
    const auto engineOnly = live::makeAccountSetup(LiveConfig{}, fresh, (temp.path() / "not-a-folder" / "s").string(),
                                                   *main, *main, {});
    ASSERT_TRUE(engineOnly.startupProblem);
    EXPECT_EQ(engineOnly.startupProblem->rfind("Orbenvaile's local data cannot be opened: ", 0), 0u);
    ASSERT_TRUE(engineOnly.thisMacID);
    EXPECT_EQ(engineOnly.thisMacID->size(), 64u);

    const auto good = live::makeAccountSetup(LiveConfig{}, fresh, (temp.path() / "store").string(), *main, *main, {});
    EXPECT_FALSE(good.startupProblem);
    EXPECT_TRUE(good.service);
    EXPECT_EQ(good.thisMacID, engineOnly.thisMacID);  // the key made before is kept
}

TEST(AccountSetup, StartupLine) {
    const std::string none = live::startupLine(LiveConfig{}, "1.2");
    EXPECT_EQ(none.rfind("live core ", 0), 0u);
    EXPECT_NE(none.find(", build 1.2, relay none key placeholder"), std::string::npos) << none;
    LiveConfig relay;
    relay.relayHost = "relay.example";
    relay.relayPublicKey = std::vector<std::uint8_t>(32, 1);
    EXPECT_NE(live::startupLine(relay, "1.2").find(", relay relay.example key set"), std::string::npos);
}

struct Recorder final : CoreEventListener {
    std::vector<CoreEvent> events;
    void post(CoreEvent event) override { events.push_back(std::move(event)); }
};

TEST(LiveCoreAccountSide, AccountEntriesGoToTheAccountSide) {
    testing::AccountFixture f;  // for its clock and fake engine
    dispatch::OnManualExecutor onMain(*f.main);
    OrbenvaileLiveTesting::FakeSides sides(*f.main, f.clock, {.accounts = &f.engine, .config = testing::fullConfig()});
    LiveCore facade(sides.facade());
    auto recorder = std::make_shared<Recorder>();
    facade.setListener(recorder);
    f.await(facade.start());
    std::vector<SessionSnapshot> sessions;
    for (const auto& e : recorder->events)
        if (const auto* s = std::get_if<events::Session>(&e)) sessions.push_back(s->snapshot);
    ASSERT_EQ(sessions.size(), 1u);  // the account side's session only
    EXPECT_EQ(sessions[0].notice, std::nullopt);
    SignInCredential google;
    google.provider = SignInProvider::google;
    google.callbackURL = "com.googleusercontent.apps.1:/oauthredirect?code=c";
    f.await(facade.signIn(google));
    EXPECT_EQ(facade.account().session().state, SessionState::noTeam);
    EXPECT_EQ(f.engine.count("googleFinish"), 1u);
    EXPECT_EQ(f.failure(facade.invite("bo@example.com")), CoreError::notAllowed("Create a team first."));
    f.await(facade.setAllowsBrowsers(true));
    EXPECT_TRUE(facade.allowsBrowsers());
    EXPECT_TRUE(facade.account().allowsBrowsers());
}

}  // namespace
}  // namespace Orbenvaile
