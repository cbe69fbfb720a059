// The account side over the core's own account engine, against the stand-in on loopback.
#include "Orbenvaile/LiveCore/CoreAccountService.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "Orbenvaile/LiveCore/CoreCallAccount.hpp"
#include "Orbenvaile/LiveCore/CoreHostAccount.hpp"
#include "Orbenvaile/LiveCore/LiveAccount.hpp"
#include "Orbenvaile/LiveCore/LiveSignInSheets.hpp"
#include "OrbenvaileEngine/platform/WebAuthenticator.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "dispatch/Clock.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "orbenvaile/client/engine/memory_secret_store.hpp"
#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/session/text.hpp"
#include "orbenvaile/standin/standin.hpp"

namespace Orbenvaile {
namespace {

namespace model = orbenvaile::model;
using live::AccountFailure;

TEST(CoreAccountService, BackendSettingsFromTheFile) {
    LiveConfig config = LiveConfig::parse(R"({"ProjectID":"p1","ProjectNumber":"12","FirebaseAPIKey":"k",
        "GoogleClientID":"1234-abcd.apps.googleusercontent.com",
        "Endpoints":{"IdentityToolkit":"http://127.0.0.1:9","Firestore":"http://127.0.0.1:9/v1"}})");
    const model::BackendSettings s = live::backendSettings(config);
    EXPECT_EQ(s.project_id, "p1");
    EXPECT_EQ(s.project_number, "12");
    EXPECT_EQ(s.api_key, "k");
    EXPECT_EQ(s.google_client_id, "1234-abcd.apps.googleusercontent.com");
    EXPECT_EQ(s.google_redirect_uri, "com.googleusercontent.apps.1234-abcd:/oauthredirect");
    ASSERT_TRUE(s.endpoints);
    EXPECT_EQ(s.endpoints->identity_toolkit, "http://127.0.0.1:9");
    EXPECT_EQ(s.endpoints->firestore, "http://127.0.0.1:9/v1");
    EXPECT_FALSE(s.endpoints->secure_token);
    EXPECT_FALSE(live::backendSettings(LiveConfig{}).endpoints);
    EXPECT_EQ(live::backendSettings(LiveConfig{}).google_redirect_uri, "");

    using E = model::AccountError;
    EXPECT_EQ(live::accountFailure(E{E::SoleAdmin{{"A", "B"}}}).teams(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(live::accountFailure(E{E::Refused{"no"}}).kind(), AccountFailure::Kind::refused);
    EXPECT_EQ(live::accountFailure(E{E::RecentSignInRequired{}}).kind(), AccountFailure::Kind::recentSignInRequired);
}

// Runs a task on the loop until it ends (at most 30 s).
template <class T>
T runOn(dispatch::MainLoop& loop, dispatch::Async<T> task) {
    std::optional<T> value;
    std::exception_ptr error;
    loop.post([&] {
        dispatch::spawn([](dispatch::Async<T> t, std::optional<T>* v, std::exception_ptr* e,
                           dispatch::MainLoop* l) -> dispatch::Async<> {
            try {
                *v = co_await std::move(t);
            } catch (...) {
                *e = std::current_exception();
            }
            l->quit();
        }(std::move(task), &value, &error, &loop));
    });
    auto guard = loop.after(30'000'000, [&] { loop.quit(); });
    loop.run();
    if (error) std::rethrow_exception(error);
    if (!value) throw std::runtime_error("no answer within 30 s");
    return *value;
}

void runOn(dispatch::MainLoop& loop, dispatch::Async<> task) {
    runOn(loop, [](dispatch::Async<> t) -> dispatch::Async<bool> {
        co_await std::move(t);
        co_return true;
    }(std::move(task)));
}

// The backend file of a build that meets the stand-in.
LiveConfig standInConfig(const orbenvaile::standin::StandIn& standin, std::string googleClientID = {}) {
    LiveConfig config;
    config.projectID = standin.options().project_id;
    config.projectNumber = standin.options().project_number;
    config.apiKey = standin.options().api_key;
    config.googleClientID = std::move(googleClientID);
    const std::string base = standin.base_url();
    config.endpoints = EndpointOverrides{base, base, base, base + "/auth", base + "/token", standin.key_set_url()};
    return config;
}

// The core's engine over `secrets` and a store in `folder`, behind the account side's interface.
std::unique_ptr<live::CoreAccountService> service(const LiveConfig& config,
                                                  std::shared_ptr<orbenvaile::client::engine::MemorySecretStore> secrets,
                                                  const std::filesystem::path& folder, dispatch::Executor& main,
                                                  dispatch::Executor& worker) {
    auto made = live::CoreAccountService::Engine::create(live::backendSettings(config), std::move(secrets),
                                                         (folder / "store").string());
    if (!made.ok()) return nullptr;
    return std::make_unique<live::CoreAccountService>(std::move(made).value(), main, worker);
}

TEST(CoreAccountService, SignInPublishTeamInviteAndSignOut) {
    orbenvaile::standin::StandIn standin;
    const orbenvaile::standin::User ann{"u-ann", "ann@example.com", "Ann", true};
    standin.add_provider_token("apple.com", "apple-token", ann, "raw-nonce");
    const LiveConfig config = standInConfig(standin);
    OrbenvaileEngine::platform::TempFolder temp("core-account");
    auto secrets = std::make_shared<orbenvaile::client::engine::MemorySecretStore>();
    dispatch::MainLoop main;
    dispatch::SerialExecutor worker(dispatch::QueueName::fromLabel("orbenvaile.test.account"));
    const auto engine = service(config, secrets, temp.path(), main, worker);
    ASSERT_TRUE(engine);

    std::array<std::uint8_t, 32> scalar{};
    scalar[31] = 7;
    const auto publicKey = orbenvaile::crypto::P256PrivateKey::from_scalar(scalar)->public_key();
    const std::vector<std::uint8_t> key(publicKey.begin(), publicKey.end());
    const std::string deviceID = orbenvaile::session::sha256_hex(key);

    std::vector<CoreEvent> events;
    live::LiveAccount::Deps deps{main, dispatch::systemClock()};
    deps.account = engine.get();
    deps.config = config;
    deps.identityKey = key;
    deps.thisMacID = deviceID;
    deps.post = [&](CoreEvent e) { events.push_back(std::move(e)); };
    deps.computerName = [] { return std::string("Ann's Desk"); };
    deps.localAddress = [] { return std::optional<std::string>("192.168.1.20"); };
    deps.hooks.hostControlPort = [] { return std::optional<std::uint16_t>(47800); };
    live::LiveAccount account(std::move(deps));

    runOn(main, account.start());
    EXPECT_EQ(account.session().state, SessionState::signedOut);
    SignInCredential credential{SignInProvider::apple, "apple-token", "raw-nonce", std::nullopt,
                                "com.quellmark.orbenvaile.signin", std::nullopt};
    runOn(main, account.signIn(credential));
    EXPECT_EQ(account.session().state, SessionState::noTeam);
    EXPECT_EQ(account.session().connection, ConnectionState::online);
    EXPECT_EQ(account.session().account->name, "Ann");

    runOn(main, account.publishThisMac(true));
    EXPECT_TRUE(standin.document("users/u-ann/hosts/" + deviceID));
    EXPECT_EQ(account.lastPublished()->port, 47800);

    runOn(main, account.createTeam("Design"));
    ASSERT_TRUE(account.session().team);
    EXPECT_EQ(account.session().state, SessionState::ready);
    EXPECT_EQ(account.session().role, TeamRole::admin);
    runOn(main, account.invite("bo@example.com"));
    EXPECT_TRUE(standin.document("invites/bo@example.com/groups/" + account.session().team->id));
    EXPECT_EQ(account.session().pendingInvites, std::vector<std::string>{"bo@example.com"});

    ASSERT_TRUE(secrets->load("identity.session").value());

    // A restart while signed in: the stored session comes back, restoring then online, with no
    // sign-in page in between.
    {
        const auto restarted = service(config, secrets, temp.path(), main, worker);
        ASSERT_TRUE(restarted);
        std::vector<SessionSnapshot> sessions;
        live::LiveAccount::Deps next{main, dispatch::systemClock()};
        next.account = restarted.get();
        next.config = config;
        next.post = [&](CoreEvent e) {
            if (auto* s = std::get_if<events::Session>(&e)) sessions.push_back(s->snapshot);
        };
        live::LiveAccount restored(std::move(next));
        runOn(main, restored.start());
        ASSERT_GE(sessions.size(), 2u);
        EXPECT_EQ(sessions.front().state, SessionState::restoring);
        EXPECT_EQ(sessions.front().connection, ConnectionState::connecting);
        EXPECT_EQ(sessions.back().state, SessionState::ready);
        EXPECT_EQ(sessions.back().connection, ConnectionState::online);
        EXPECT_EQ(standin.count("POST", "/v1/accounts:signInWithIdp"), 1u);  // only the first sign-in
        restored.stopDirectoryTasks();
    }

    runOn(main, account.signOut());
    EXPECT_FALSE(secrets->load("identity.session").value());
    EXPECT_FALSE(standin.document("users/u-ann/hosts/" + deviceID));
    EXPECT_EQ(account.session().state, SessionState::signedOut);
    EXPECT_FALSE(engine->current());
}

// Google sign-in the whole way: the sheets open the authorisation page through an xdg-open that
// plays the browser (it follows the stand-in's page to its 302 and hands the callback over, as the
// scheme handler's copy would), the callback resumes the sheet, and the engine exchanges it.
TEST(CoreAccountService, GoogleSignInThroughTheBrowserAndTheStandInsPage) {
    orbenvaile::standin::StandIn standin;
    const orbenvaile::standin::User ann{"u-ann", "ann@example.com", "Ann", true};
    standin.add_provider_token("google.com", "google-id-token", ann);
    standin.set_authorization_id_token("google-id-token");
    const LiveConfig config = standInConfig(standin, "1234-abcd.apps.googleusercontent.com");

    OrbenvaileEngine::platform::TempFolder temp("google-sign-in");
    const auto callbackFile = temp.path() / "callback";
    const auto browser = temp.path() / "xdg-open";
    std::ofstream(browser) << "#!/bin/sh\n"
                           << "curl -s -D - -o /dev/null \"$1\" | sed -n 's/^[Ll]ocation: //p' | tr -d '\\r' > '"
                           << callbackFile.string() << ".part' && mv '" << callbackFile.string() << ".part' '"
                           << callbackFile.string() << "'\n";
    ::chmod(browser.c_str(), 0700);

    dispatch::MainLoop main;
    dispatch::SerialExecutor worker(dispatch::QueueName::fromLabel("orbenvaile.test.account"));
    const auto engine =
        service(config, std::make_shared<orbenvaile::client::engine::MemorySecretStore>(), temp.path(), main, worker);
    ASSERT_TRUE(engine);
    live::LiveAccount::Deps deps{main, dispatch::systemClock()};
    deps.account = engine.get();
    deps.config = config;
    live::LiveAccount account(std::move(deps));

    OrbenvaileEngine::platform::XdgOpener opener(main, browser.string());
    OrbenvaileEngine::platform::BrowserWebAuthenticator web(opener);
    LiveSignInSheets sheets(
        web,
        [&account] {
            const auto start = account.googleSignInStart();
            return LiveSignInSheets::GoogleStart{start.url, start.callbackScheme};
        },
        LiveSignInSheets::Providers::of(config));
    // The running copy's side: the callback, once the browser has it, arrives as a forwarded address.
    auto poll = main.every(20'000, [&] {
        std::ifstream in(callbackFile);
        std::string url;
        if (in && std::getline(in, url) && !url.empty()) {
            std::filesystem::remove(callbackFile);
            EXPECT_TRUE(web.deliver(url)) << url;
        }
    });

    runOn(main, account.start());
    const SignInCredential credential = runOn(main, sheets.signInWithGoogle());
    ASSERT_TRUE(credential.callbackURL);
    EXPECT_EQ(credential.callbackURL->rfind("com.googleusercontent.apps.1234-abcd:/oauth2redirect?state=", 0), 0u);
    runOn(main, account.signIn(credential));
    EXPECT_EQ(account.session().state, SessionState::noTeam);
    EXPECT_EQ(account.session().connection, ConnectionState::online);
    EXPECT_EQ(account.session().account->provider, SignInProvider::google);
    EXPECT_EQ(standin.count("GET", "/auth"), 1u);
    EXPECT_EQ(standin.count("POST", "/token"), 1u);
    account.stopDirectoryTasks();
}

// The host side's account check goes to the core's engine and comes back on the main executor;
// a check the engine cannot vouch for is refused, and a verdict reaches the host engine whole.
TEST(CoreHostAccount, AccountCheckAsksTheEngineAndRefusesItsFailure) {
    orbenvaile::standin::StandIn standin;
    const LiveConfig config = standInConfig(standin);
    OrbenvaileEngine::platform::TempFolder temp("core-host-account");
    auto secrets = std::make_shared<orbenvaile::client::engine::MemorySecretStore>();
    dispatch::MainLoop main;
    dispatch::SerialExecutor worker(dispatch::QueueName::fromLabel("orbenvaile.test.host-account"));
    const auto engine = service(config, secrets, temp.path(), main, worker);
    ASSERT_TRUE(engine);
    live::CoreHostAccount host(engine->engine(), main, worker);

    std::optional<live::AccountDecision> decision;
    main.post([&] {
        host.verifyAccount({7, "u-x", std::vector<std::uint8_t>(65, 4), {1, 2}, {3}, std::nullopt, "10.0.0.9:5000"},
                           std::string("u-me"), [&](live::AccountDecision d) {
                               decision = d;
                               main.quit();
                           });
    });
    auto guard = main.after(30'000'000, [&] { main.quit(); });
    main.run();
    ASSERT_TRUE(decision);
    EXPECT_TRUE(std::holds_alternative<live::AccountDecision::refused>(decision->value));

    const auto verified = live::CoreHostAccount::decision(model::AccountDecision{model::AccountDecision::Verified{
        model::AccountVerdict{model::DeviceRecord{"u2", "bo@example.com", {4, 5}}, true, false, std::string("g1")}}});
    EXPECT_EQ(verified, (live::AccountDecision{live::AccountDecision::verified{
                            live::AccountVerdict{{"u2", "bo@example.com", {4, 5}}, true, false, "g1"}}}));
    const auto refused = live::CoreHostAccount::decision(
        model::AccountDecision{model::AccountDecision::Refused{model::AccountRefusal::RegistrationRequired}});
    EXPECT_EQ(refused, (live::AccountDecision{live::AccountDecision::refused{live::AccountRefusal::registrationRequired}}));

    // The allowed-client list lives in the engine's local store.
    host.addAllowedClient({"dev-1", "u2", std::nullopt, 1000, std::nullopt});
    EXPECT_TRUE(host.isAllowedClient("dev-1"));
    EXPECT_FALSE(host.isAllowedClient("dev-2"));
    ASSERT_EQ(host.allowedClients().size(), 1u);
    // Forgetting takes the device off the list for good; forgetting an unknown one is no failure.
    host.removeAllowedClient("dev-1");
    host.removeAllowedClient("dev-2");
    EXPECT_FALSE(host.isAllowedClient("dev-1"));
    EXPECT_TRUE(host.allowedClients().empty());
}

// The call history goes into the engine's local store and comes back newest first, field for field.
TEST(CoreCallAccount, HistoryRoundTripsThroughTheStore) {
    orbenvaile::standin::StandIn standin;
    OrbenvaileEngine::platform::TempFolder temp("core-call-account");
    dispatch::MainLoop main;
    dispatch::SerialExecutor worker(dispatch::QueueName::fromLabel("orbenvaile.test.call-account"));
    const auto engine = service(standInConfig(standin), std::make_shared<orbenvaile::client::engine::MemorySecretStore>(),
                                temp.path(), main, worker);
    ASSERT_TRUE(engine);
    live::CoreCallAccount calls(engine->engine(), main, worker);
    OrbenvaileEngine::CallHistoryRecord first;
    first.id = "c1";
    first.direction = OrbenvaileEngine::CallDirection::outgoing;
    first.peer = "Bo";
    first.access = "call";
    first.address = "bo";
    first.startedAtMs = 1000;
    first.endedAtMs = 5000;
    first.audio = first.microphone = true;
    first.control = false;
    first.endReason = "hung up";
    auto second = first;
    second.id = "c2";
    second.direction = OrbenvaileEngine::CallDirection::incoming;
    second.startedAtMs = 9000;
    second.endReason = "missed";
    calls.addCall(first);
    calls.addCall(second);
    EXPECT_EQ(calls.calls(), (std::vector<OrbenvaileEngine::CallHistoryRecord>{second, first}));
}

}  // namespace
}  // namespace Orbenvaile
