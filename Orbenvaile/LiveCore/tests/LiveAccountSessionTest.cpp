// Start, sign-in, sign-out and the error sentences of the account side.
#include <gtest/gtest.h>

#include <algorithm>

#include "AccountFixture.hpp"
#include "Orbenvaile/LiveCore/LiveCore.hpp"

namespace Orbenvaile {
namespace {

using testing::AccountFixture;
using testing::fullConfig;
using live::AccountFailure;

TEST(LiveAccountSession, StartNoticeTable) {
    const LiveConfig noBackend;
    const std::string backend = R"("ProjectID":"p","ProjectNumber":"1","FirebaseAPIKey":"k")";
    const std::string apple = R"("AppleRedirectURI":"https://example.org/signin/apple/return")";
    const LiveConfig noClients = LiveConfig::parse("{" + backend + "}");
    const LiveConfig appleOnly = LiveConfig::parse("{" + backend + "," + apple + "}");
    const LiveConfig googleOnly = LiveConfig::parse("{" + backend + R"(,"GoogleClientID":"g.apps"})");
    const std::string keyProblem = "This Mac's key cannot be used: secret store: unreadable";
    const std::string notSetUp = "Sign-in is not set up in this build of Orbenvaile yet.";
    const std::string onlyApple = "Google sign-in is not available in this build yet; Sign in with Apple is.";
    const struct {
        const char* name;
        LiveConfig config;
        std::optional<std::string> problem;
        std::optional<std::string> notice;
        std::optional<std::string> afterSignOut;  // a start-up problem is not said again
    } cases[] = {
        {"no backend", noBackend, {}, notSetUp, notSetUp},
        // Neither way can sign in: the same as no backend at all.
        {"a backend without clients", noClients, {}, notSetUp, notSetUp},
        {"no Google client", appleOnly, {}, onlyApple, onlyApple},
        // Sign in with Apple without its return page says so when pressed.
        {"no Apple return page", googleOnly, {}, std::nullopt, std::nullopt},
        {"everything", fullConfig(), {}, std::nullopt, std::nullopt},
        {"start-up problem first", noBackend, keyProblem, keyProblem, notSetUp},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AccountFixture f(c.config, true, c.problem);
        f.await(f.account->start());
        ASSERT_EQ(f.sessionEvents(), 1u);
        const SessionSnapshot s = f.sessions()[0];
        EXPECT_EQ(s.state, SessionState::signedOut);
        EXPECT_EQ(s.connection, ConnectionState::offline);
        EXPECT_EQ(s.notice, c.notice);
        EXPECT_EQ(s.deviceID, std::string(64, 'a'));
        EXPECT_EQ(f.hostingStarts, 0);
        EXPECT_FALSE(f.account->directoryTasksRunning());
        f.await(f.account->signOut());
        EXPECT_EQ(f.session().notice, c.afterSignOut) << "after sign-out";
    }
}

TEST(LiveAccountSession, RestoredSessionGoesRestoringThenOnline) {
    AccountFixture f;
    f.engine.stored = live::AccountInfo{"u1", std::nullopt, std::nullopt, {}};  // no name, no e-mail
    f.engine.directory.teams.push_back({"t1", "Design", {testing::teamPerson("u1", "ann@example.com", true)}, {}});
    f.await(f.account->start());
    const auto s = f.sessions();
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s[0].state, SessionState::restoring);
    EXPECT_EQ(s[0].connection, ConnectionState::connecting);
    ASSERT_TRUE(s[1].account);
    EXPECT_EQ(s[1].account->name, "Me");
    EXPECT_EQ(s[1].account->email, "");
    EXPECT_EQ(s[1].account->provider, SignInProvider::google);  // never written
    EXPECT_EQ(s.back().state, SessionState::ready);
    EXPECT_EQ(s.back().connection, ConnectionState::online);
    EXPECT_EQ(s.back().role, TeamRole::admin);
    EXPECT_EQ(f.engine.count("publishDevice"), 1u);
    EXPECT_EQ(f.engine.calls[0], "publishDevice Ann's Desk");
    EXPECT_EQ(f.hostingStarts, 1);
    EXPECT_TRUE(f.account->directoryTasksRunning());
    f.clock.runPending();  // the publish task's first pass
    EXPECT_EQ(f.engine.published.size(), 1u);
    EXPECT_EQ(f.engine.published[0].port, 47800);
}

// A saved sign-in that the account service refuses for good ends signed out, with the reason; a
// service that cannot be reached, or refuses one request, keeps the session offline and the
// directory tasks read again until it answers.
TEST(LiveAccountSession, RestoredSessionRefusedOrUnreachable) {
    struct Row {
        const char* what;
        std::exception_ptr failure;
        bool signsOut;
    };
    const Row rows[] = {
        {"the renewal refused", std::make_exception_ptr(AccountFailure::notSignedIn()), true},
        {"no connection", std::make_exception_ptr(AccountFailure::network("timed out")), false},
        {"a directory refusal", std::make_exception_ptr(AccountFailure::refused("not allowed")), false},
        {"something else", std::make_exception_ptr(AccountFailure::other("broken answer")), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        AccountFixture f;
        f.engine.stored = live::AccountInfo{"u1", "ann@example.com", "Ann", {}};
        f.engine.directory.teams.push_back({"t1", "Design", {testing::teamPerson("u1", "ann@example.com", true)}, {}});
        f.engine.fail("snapshot", row.failure);
        f.await(f.account->start());
        const SessionSnapshot last = f.sessions().back();
        EXPECT_EQ(last.connection, ConnectionState::offline);
        if (row.signsOut) {
            EXPECT_EQ(last.state, SessionState::signedOut);
            EXPECT_FALSE(last.account);
            EXPECT_EQ(last.notice, std::string(live::LiveAccount::sessionRefusedNotice));
            EXPECT_EQ(last.deviceID, std::string(64, 'a'));
            EXPECT_FALSE(f.engine.stored) << "the saved sign-in is forgotten";
            EXPECT_EQ(f.engine.calls.back(), "signOut");
            EXPECT_EQ(f.engine.count("removeMac"), 0u) << "a refused session cannot remove anything";
            EXPECT_FALSE(f.account->directoryTasksRunning());
            EXPECT_EQ(f.hostingStops, f.hostingStarts);
            EXPECT_EQ(f.endedViewers, (std::vector<std::string>{"v1", "v2"}));
            f.clock.advance(live::LiveAccount::hiddenPoll * 2);
            EXPECT_EQ(f.engine.count("snapshot"), 1u) << "nothing reads on";
            continue;
        }
        EXPECT_EQ(last.state, SessionState::restoring);
        ASSERT_TRUE(last.account);
        EXPECT_TRUE(f.engine.stored);
        EXPECT_TRUE(f.account->directoryTasksRunning());
        EXPECT_EQ(f.hostingStops, 0);
        // The tasks' next read finds the service again.
        f.engine.succeed("snapshot");
        f.clock.advance(live::LiveAccount::hiddenPoll);
        EXPECT_EQ(f.session().state, SessionState::ready);
        EXPECT_EQ(f.session().connection, ConnectionState::online);
    }

    // Refused later, on one of the tasks' reads: the same end.
    AccountFixture f;
    f.signIn();
    f.engine.fail("snapshot", AccountFailure::notSignedIn());
    f.clock.advance(live::LiveAccount::hiddenPoll);
    EXPECT_EQ(f.session().state, SessionState::signedOut);
    EXPECT_EQ(f.session().notice, std::string(live::LiveAccount::sessionRefusedNotice));
    EXPECT_FALSE(f.account->accountInfo());
    EXPECT_FALSE(f.account->directoryTasksRunning());
}

// A keyring that stops answering mid-run makes the core read "not signed in"; that is the store's
// failure, not a refusal: the saved sign-in stays and the reads go on until the store is back.
TEST(LiveAccountSession, AnUnreadableSecretStoreIsNoSignOut) {
    AccountFixture f;
    f.signIn();
    const SessionState signedIn = f.session().state;
    f.secretStoreProblem = "secret service: the keyring does not answer: The name org.freedesktop.secrets was not "
                           "provided by any .service files";
    f.engine.fail("snapshot", AccountFailure::notSignedIn());
    f.clock.advance(live::LiveAccount::hiddenPoll);
    EXPECT_EQ(f.session().connection, ConnectionState::offline);
    EXPECT_EQ(f.session().state, signedIn);
    EXPECT_TRUE(f.account->accountInfo());
    EXPECT_TRUE(f.engine.stored);
    EXPECT_EQ(f.engine.count("signOut"), 0u);
    EXPECT_TRUE(f.account->directoryTasksRunning());
    EXPECT_NE(std::find(f.logs.begin(), f.logs.end(),
                        "directory: the saved sign-in cannot be read: " + *f.secretStoreProblem),
              f.logs.end());

    f.secretStoreProblem.reset();
    f.engine.succeed("snapshot");
    f.clock.advance(live::LiveAccount::hiddenPoll);
    EXPECT_EQ(f.session().state, signedIn);
    EXPECT_EQ(f.session().connection, ConnectionState::online);
}

TEST(LiveAccountSession, SignInAndItsFailures) {
    AccountFixture f;
    f.signIn();
    const auto s = f.sessions();
    ASSERT_GE(s.size(), 3u);
    EXPECT_EQ(s[1].state, SessionState::signingIn);
    EXPECT_EQ(s[2].connection, ConnectionState::connecting);
    EXPECT_EQ(s[2].account->name, "Ann");
    EXPECT_EQ(s[2].account->provider, SignInProvider::google);
    EXPECT_EQ(f.defaults["liveSignInProvider"], "google");
    EXPECT_EQ(f.engine.count("googleFinish"), 1u);
    EXPECT_EQ(f.session().state, SessionState::noTeam);
    EXPECT_TRUE(f.session().canCreateTeam);

    // A renewal of the account already signed in changes nothing the user sees.
    const std::size_t before = f.events.size();
    f.engine.signInAnswer.displayName = "Ann B";
    SignInCredential apple{SignInProvider::apple, "t", "n", std::nullopt, "cid", std::nullopt};
    f.await(f.account->signIn(apple));
    EXPECT_EQ(f.events.size(), before);
    EXPECT_EQ(f.account->accountInfo()->displayName, "Ann B");
    EXPECT_EQ(f.engine.count("publishDevice"), 1u);
    EXPECT_EQ(f.engine.count("snapshot"), 1u);
    EXPECT_FALSE(f.account->appleCode());  // no authorisation code came with it

    // Refused: back to signed out, the engine's reason as the sentence.
    AccountFixture g;
    g.await(g.account->start());
    g.engine.fail("signIn", AccountFailure::refused("That account is disabled."));
    EXPECT_EQ(g.failure(g.account->signIn(apple)), CoreError::notAllowed("That account is disabled."));
    EXPECT_EQ(g.sessions().back().state, SessionState::signedOut);
    EXPECT_EQ(g.sessions()[1].state, SessionState::signingIn);
}

TEST(LiveAccountSession, SignInRefusedBeforeTheEngine) {
    AccountFixture noEngine(fullConfig(), false, "Orbenvaile's local data cannot be opened: disk");
    EXPECT_EQ(noEngine.failure(noEngine.account->signIn({})),
              CoreError::other("Orbenvaile's local data cannot be opened: disk"));
    AccountFixture noEngineNoProblem(fullConfig(), false);
    EXPECT_EQ(noEngineNoProblem.failure(noEngineNoProblem.account->signIn({})),
              CoreError::other("Sign-in is not available."));
    EXPECT_THROW(noEngineNoProblem.account->googleSignInStart(), CoreError);
    AccountFixture noBackend(LiveConfig{});
    EXPECT_EQ(noBackend.failure(noBackend.account->signIn({})),
              CoreError::notAllowed("Sign-in is not set up in this build of Orbenvaile yet."));
    SignInCredential google;
    google.provider = SignInProvider::google;
    google.callbackURL = "com.googleusercontent.apps.1:/oauthredirect?code=c&state=s";
    EXPECT_EQ(noBackend.failure(noBackend.account->signIn(google)),
              CoreError::notAllowed("Sign-in is not set up in this build of Orbenvaile yet."));
    EXPECT_TRUE(noBackend.events.empty());
    EXPECT_TRUE(noBackend.engine.calls.empty());

    AccountFixture f;
    EXPECT_EQ(f.account->googleSignInStart().callbackScheme, "com.googleusercontent.apps.1");
    f.engine.googleAnswer.url = "not a url";
    try {
        f.account->googleSignInStart();
        ADD_FAILURE();
    } catch (const CoreError& e) {
        EXPECT_EQ(e, CoreError::other("Google sign-in could not start."));
    }
}

TEST(LiveAccountSession, AppleSignInKeepsItsCode) {
    AccountFixture f;
    f.signInWithApple();
    EXPECT_EQ(f.defaults["liveSignInProvider"], "apple");
    ASSERT_TRUE(f.account->appleCode());
    EXPECT_EQ(f.account->appleCode()->code, "apple-code");
    EXPECT_EQ(f.account->appleCode()->clientID, "com.quellmark.orbenvaile.signin");
    EXPECT_EQ(f.session().account->provider, SignInProvider::apple);
    EXPECT_EQ(f.engine.count("signIn apple apple-token raw"), 1u);
}

TEST(LiveAccountSession, SignOut) {
    AccountFixture f(fullConfig(), true, "This Mac's key cannot be used: x");
    f.signIn();
    f.clock.runPending();
    f.events.clear();
    f.await(f.account->signOut());
    EXPECT_FALSE(f.account->directoryTasksRunning());
    EXPECT_EQ(f.endedViewers, (std::vector<std::string>{"v1", "v2"}));
    EXPECT_EQ(f.hostingStops, 1);
    EXPECT_EQ(f.engine.count("removeMac " + std::string(64, 'a')), 1u);
    EXPECT_EQ(f.engine.calls.back(), "signOut");
    ASSERT_EQ(f.events.size(), 2u);
    EXPECT_EQ(std::get<events::People>(f.events[0]).people, std::vector<Person>{});
    const auto& s = std::get<events::Session>(f.events[1]).snapshot;
    EXPECT_EQ(s.state, SessionState::signedOut);
    EXPECT_FALSE(s.account);
    EXPECT_EQ(s.notice, std::nullopt);  // the sign-in notice, not the start-up problem
    EXPECT_FALSE(f.account->lastPublished());
    EXPECT_EQ(f.defaults["liveSignInProvider"], "google");  // stays

    // Without a device id nothing is removed, and a failed removal does not stop the sign-out.
    AccountFixture g(fullConfig(), true, std::nullopt, std::nullopt);
    g.signIn();
    g.await(g.account->signOut());
    EXPECT_EQ(g.engine.count("removeMac"), 0u);
    EXPECT_EQ(g.engine.calls.back(), "signOut");
    AccountFixture h;
    h.signIn();
    h.engine.fail("removeMac", AccountFailure::network("offline"));
    h.await(h.account->signOut());
    EXPECT_EQ(h.engine.calls.back(), "signOut");
}

TEST(LiveAccountSession, DescribeTable) {
    const struct {
        std::exception_ptr error;
        CoreError expected;
    } cases[] = {
        {std::make_exception_ptr(AccountFailure::soleAdmin({"A", "B"})),
         CoreError::notAllowed("You are the only admin of A, B.")},
        {std::make_exception_ptr(AccountFailure::network("no route")), CoreError::network("no route")},
        {std::make_exception_ptr(AccountFailure::refused("no")), CoreError::notAllowed("no")},
        {std::make_exception_ptr(AccountFailure::other("odd")), CoreError::other("odd")},
        {std::make_exception_ptr(AccountFailure::notSignedIn()), CoreError::notSignedIn()},
        {std::make_exception_ptr(AccountFailure::recentSignInRequired()), CoreError::recentSignInRequired()},
        {std::make_exception_ptr(CoreError::cancelled()), CoreError::cancelled()},
        {std::make_exception_ptr(std::runtime_error("boom")), CoreError::other("boom")},
    };
    for (const auto& c : cases) EXPECT_EQ(LiveCore::describe(c.error), c.expected);
}

TEST(LiveAccountSession, ComputerNameAndAddressTables) {
    using live::computerNameFrom;
    EXPECT_EQ(computerNameFrom("PRETTY_HOSTNAME=\"Ann's Desk\"\nCHASSIS=desktop\n", "ann-pc"), "Ann's Desk");
    EXPECT_EQ(computerNameFrom("PRETTY_HOSTNAME='Lab \"1\"'\n", "ann-pc"), "Lab \"1\"");
    EXPECT_EQ(computerNameFrom("CHASSIS=laptop\n", "ann-pc"), "ann-pc");
    EXPECT_EQ(computerNameFrom(std::nullopt, "ann-pc"), "ann-pc");
    EXPECT_EQ(computerNameFrom("PRETTY_HOSTNAME=\n", ""), "This Mac");
    EXPECT_EQ(computerNameFrom(std::nullopt, std::nullopt), "This Mac");

    using live::chooseIPv4;
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(chooseIPv4(Pairs{{"bridge0", "10.0.0.1"}, {"en1", "192.168.1.5"}}), "192.168.1.5");
    EXPECT_EQ(chooseIPv4(Pairs{{"en1", "192.168.1.5"}, {"bridge0", "10.0.0.1"}}), "192.168.1.5");
    EXPECT_EQ(chooseIPv4(Pairs{{"bridge0", "10.0.0.1"}}), "10.0.0.1");
    EXPECT_EQ(chooseIPv4(Pairs{}), std::nullopt);
    const auto real = live::localIPv4Address();
    if (real) {
        EXPECT_NE(*real, "127.0.0.1");
    }
}

}  // namespace
}  // namespace Orbenvaile
