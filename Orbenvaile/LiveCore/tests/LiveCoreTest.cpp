#include <gtest/gtest.h>

#include <optional>

#include "Orbenvaile/LiveCore/ControlServiceAdapter.hpp"
#include "Orbenvaile/LiveCore/LiveCore.hpp"
#include "OrbenvaileEngine/Records.hpp"
#include "dispatch/ManualClock.hpp"
#include "testing/control/FakeControlPlatform.hpp"

namespace Orbenvaile {
namespace {

using dispatch::Async;

// Runs a task that finishes without waiting (everything here does) and gives its result or error.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::optional<CoreError> error;
};

template <class T>
Async<> collect(Async<T> task, Outcome<T>& out) {
    try {
        out.value = co_await std::move(task);
    } catch (...) {
        out.error = LiveCore::describe(std::current_exception());
    }
}

Async<> collectVoid(Async<> task, Outcome<bool>& out) {
    try {
        co_await std::move(task);
        out.value = true;
    } catch (...) {
        out.error = LiveCore::describe(std::current_exception());
    }
}

template <class T>
Outcome<T> run(Async<T> task) {
    Outcome<T> out;
    dispatch::spawn(collect(std::move(task), out));
    return out;
}

Outcome<bool> run(Async<> task) {
    Outcome<bool> out;
    dispatch::spawn(collectVoid(std::move(task), out));
    return out;
}

struct Recorder final : CoreEventListener {
    std::vector<CoreEvent> events;
    void post(CoreEvent event) override { events.push_back(std::move(event)); }
};

TEST(LiveCoreTest, StartAndSignOutPublishTheSignedOutSessionWithTheNote) {
    LiveCore core("dev-1");
    auto recorder = std::make_shared<Recorder>();
    core.setListener(recorder);
    ASSERT_TRUE(run(core.start()).value);
    ASSERT_TRUE(run(core.signOut()).value);
    ASSERT_EQ(recorder->events.size(), 2u);
    for (const auto& e : recorder->events) {
        const auto& s = std::get<events::Session>(e).snapshot;
        EXPECT_EQ(s.state, SessionState::signedOut);
        EXPECT_EQ(s.connection, ConnectionState::offline);
        EXPECT_EQ(s.deviceID, "dev-1");
        EXPECT_EQ(s.notice, std::optional<std::string>("Sign-in is not set up in this build of Orbenvaile yet."));
        EXPECT_FALSE(s.account);
        EXPECT_FALSE(s.team);
    }
    core.setListener(nullptr);
    ASSERT_TRUE(run(core.start()).value);  // nobody listens: nothing breaks
    EXPECT_EQ(recorder->events.size(), 2u);
}

TEST(LiveCoreTest, LinksFindNobody) {
    LiveCore core("d");
    for (const char* link : {"orbenvaile://mac?name=x", "orbenvaile://call?who=ann", "orbenvaile://mac", "https://x",
                             "", "ORBENVAILE://call?who=a#frag"}) {
        auto out = run(core.open(link));
        ASSERT_TRUE(out.value) << link;
        EXPECT_FALSE(*out.value) << link;
        EXPECT_FALSE(out.error) << link;
    }
}

TEST(LiveCoreTest, KeepsTheValuesTheSettingsGive) {
    LiveCore core("d");
    core.setUnattended(true);
    core.setHiddenFromOthers(true);
    EXPECT_TRUE(run(core.setAllowsBrowsers(true)).value);
    EXPECT_TRUE(run(core.setShareSettings({VideoQuality::medium, 5, 7})).value);
    EXPECT_TRUE(run(core.setDirectoryVisible(true)).value);
    EXPECT_TRUE(run(core.helperChanged(true, true)).value);
    EXPECT_TRUE(run(core.publishThisMac(true)).value);
    EXPECT_TRUE(run(core.setRole("u", TeamRole::admin)).value);
    EXPECT_TRUE(core.unattended());
    EXPECT_TRUE(core.hiddenFromOthers());
    EXPECT_TRUE(core.allowsBrowsers());
    EXPECT_TRUE(core.directoryVisible());
    EXPECT_TRUE(core.canControl());
    EXPECT_EQ(core.shareSettings(), (ShareSettings{VideoQuality::medium, 5, 7}));
    EXPECT_EQ(run(core.curtainPasswordIsSet()).value, std::optional<bool>(false));
    EXPECT_EQ(run(core.curtainPasswordMatches("pw")).value, std::optional<bool>(false));
}

// Without the sides the application gives it, the facade answers as an idle one would: nobody is
// signed in, nothing is hosted or viewed; no operation answers that it is missing.
TEST(LiveCoreTest, WithoutItsSidesTheFacadeAnswersAsAnIdleOne) {
    LiveCore core("d");
    auto recorder = std::make_shared<Recorder>();
    core.setListener(recorder);
    const CoreError notOpen = CoreError::other("This Mac is not open to connections right now.");
    struct Row {
        const char* what;
        Outcome<bool> got;
        std::optional<CoreError> want;
    };
    SignInCredential credential;
    const Row rows[] = {
        {"signIn", run(core.signIn(credential)), CoreError::other("Sign-in is not set up in this build of Orbenvaile yet.")},
        {"invite", run(core.invite("a@b")), CoreError::notAllowed("Create a team first.")},
        {"withdrawInvite", run(core.withdrawInvite("a@b")),
         CoreError::notAllowed("An invitation cannot be withdrawn yet: it stays valid until a@b answers it.")},
        {"createTeam", run(core.createTeam("t")), CoreError::notSignedIn()},
        {"acceptInvite", run(core.acceptInvite("t")), CoreError::notSignedIn()},
        {"declineInvite", run(core.declineInvite("t")), CoreError::notSignedIn()},
        {"deleteAccount", run(core.deleteAccount()), CoreError::notSignedIn()},
        {"call", run(core.call("p", false)), CoreError::notSignedIn()},
        {"joinCall", run(core.joinCall("c")), CoreError::notSignedIn()},
        {"setCamera", run(core.setCamera(true)), CoreError::notSignedIn()},
        {"viewMac", run(core.viewMac("m")), CoreError::notAllowed("That Mac is not online.")},
        {"setCurtainPassword", run(core.setCurtainPassword("x")), notOpen},
        {"setOwnDevicesPassword", run(core.setOwnDevicesPassword("x")), notOpen},
        {"takeBackControl", run(core.takeBackControl()), std::nullopt},
        {"setMayControl", run(core.setMayControl("5", true)), std::nullopt},
        {"hostingWatcherAction", run(core.hostingWatcherAction("5")), std::nullopt},
        {"reloadAllowedPeople", run(core.reloadAllowedPeople()), std::nullopt},
        {"stopViewing", run(core.stopViewing("m")), std::nullopt},
        {"cancelScreenRequest", run(core.cancelScreenRequest()), std::nullopt},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.got.error, row.want) << row.what;
        EXPECT_EQ(row.got.value.has_value(), !row.want) << row.what;
    }
    auto code = run(core.newGuestCode());
    ASSERT_TRUE(code.error);
    EXPECT_EQ(*code.error, notOpen);

    // An answer to a prompt only closes it.
    recorder->events.clear();
    EXPECT_TRUE(run(core.respondToApproval("approval-1", ConsentAnswer::allowView, false)).value);
    EXPECT_EQ(recorder->events, std::vector<CoreEvent>{events::IncomingCallEnded{"approval-1"}});
    core.closeHostedViewers("stopped by the person at the Mac");  // nothing to close
    core.removeAllowedClient("dev-x");                               // no list to take it from
}

TEST(LiveCoreTest, DescribeTranslatesEveryErrorByOneTable) {
    using A = OrbenvaileEngine::AccountError;
    using E = OrbenvaileEngine::EngineError;
    using live::AccountFailure;
    const struct {
        const char* what;
        std::exception_ptr error;
        CoreError want;
    } rows[] = {
        {"core error", std::make_exception_ptr(CoreError::network("n")), CoreError::network("n")},
        {"cancelled", std::make_exception_ptr(CoreError::cancelled()), CoreError::cancelled()},
        {"sole admin", std::make_exception_ptr(A{A::SoleAdmin{{"A", "B"}}}),
         CoreError::notAllowed("You are the only admin of A, B.")},
        {"account network", std::make_exception_ptr(A{A::Network{"offline"}}), CoreError::network("offline")},
        {"account refused", std::make_exception_ptr(A{A::Refused{"no"}}), CoreError::notAllowed("no")},
        {"account other", std::make_exception_ptr(A{A::Other{"odd"}}), CoreError::other("odd")},
        {"not signed in", std::make_exception_ptr(A{A::NotSignedIn{}}), CoreError::notSignedIn()},
        {"recent sign-in", std::make_exception_ptr(A{A::RecentSignInRequired{}}), CoreError::recentSignInRequired()},
        {"account side's sole admin", std::make_exception_ptr(AccountFailure::soleAdmin({"Lab"})),
         CoreError::notAllowed("You are the only admin of Lab.")},
        {"account side's network", std::make_exception_ptr(AccountFailure::network("down")), CoreError::network("down")},
        {"engine io", std::make_exception_ptr(E{E::Io{"connection reset"}}), CoreError::network("connection reset")},
        {"engine not allowed", std::make_exception_ptr(E{E::NotAllowed{"wrong password"}}),
         CoreError::notAllowed("wrong password")},
        {"engine malformed", std::make_exception_ptr(E{E::Malformed{}}), CoreError::other("Something arrived broken.")},
        {"engine invalid argument", std::make_exception_ptr(E{E::InvalidArgument{"bad port"}}),
         CoreError::other("bad port")},
        {"engine platform", std::make_exception_ptr(E{E::Platform{"no camera"}}), CoreError::other("no camera")},
        {"anything else", std::make_exception_ptr(std::runtime_error("boom")), CoreError::other("boom")},
        {"not an exception", std::make_exception_ptr(42), CoreError::other("Something went wrong.")},
    };
    for (const auto& row : rows) EXPECT_EQ(LiveCore::describe(row.error), row.want) << row.what;
}

Async<bool> answerTrue() { co_return true; }
Async<bool> answerThrows() {
    throw CoreError::other("x");
    co_return true;
}

TEST(ControlServiceAdapterTest, CarriesStateStatusAndPasswordQuestions) {
    testing::control::FakeControlPlatform f;
    auto client = std::make_shared<HelperClient>(f.platform());
    ControlServiceAdapter adapter(client, f.log);
    EXPECT_EQ(adapter.state(), ControlServiceState::needsPermission);
    EXPECT_FALSE(adapter.canControl());
    int changes = 0;
    adapter.setOnChange([&] { ++changes; });
    adapter.start();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(adapter.state(), ControlServiceState::ready);
    EXPECT_EQ(adapter.canControl(), std::optional<bool>(true));

    std::optional<bool> reply;
    adapter.setCheckCurtainPassword([](std::string pw) { return pw == "ok" ? answerTrue() : answerThrows(); });
    client->checkCurtainPassword("ok", [&](bool b) { reply = b; });
    EXPECT_EQ(reply, std::optional<bool>(true));
    reply.reset();
    client->checkCurtainPassword("bad", [&](bool b) { reply = b; });
    EXPECT_EQ(reply, std::optional<bool>(false));  // a failed check is no match
    reply.reset();
    adapter.setCurtainPasswordIsSet([] { return answerThrows(); });
    client->curtainPasswordIsSet([&](bool b) { reply = b; });
    EXPECT_EQ(reply, std::optional<bool>(false));
    adapter.stop();
}

// A facade given its main executor is called there only: in debug builds a call from any other
// thread stops the program, saying which operation and where it came from.
TEST(LiveCoreTest, OperationsRunOnTheMainExecutorItIsGiven) {
    dispatch::ManualClock clock;
    auto main = clock.makeExecutor({"main", "main"});
    auto other = clock.makeExecutor({"other", "other"});
    LiveCore core("d", {.main = main.get()});
    main->runSync([&] {
        core.hangUp();
        EXPECT_FALSE(core.callConnected());
    });
    EXPECT_DEBUG_DEATH(core.hangUp(), "hangUp.* runs on main, called from a thread of no executor");
    EXPECT_DEBUG_DEATH(other->runSync([&] { core.setMuted(true); }), "setMuted.* runs on main, called from other");
    LiveCore unchecked("d");  // a facade for a test, without an executor
    unchecked.hangUp();
}

}  // namespace
}  // namespace Orbenvaile
