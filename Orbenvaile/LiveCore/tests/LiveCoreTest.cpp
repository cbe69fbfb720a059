#include <gtest/gtest.h>

#include <optional>

#include "Orbenvaile/LiveCore/ControlServiceAdapter.hpp"
#include "Orbenvaile/LiveCore/LiveCore.hpp"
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

TEST(LiveCoreTest, RefusesWhatNeedsAnAccountAHostOrACall) {
    LiveCore core("d");
    const CoreError other = CoreError::other("This is not available in this build of Orbenvaile yet.");
    struct Row {
        const char* what;
        Outcome<bool> got;
        CoreError want;
    };
    SignInCredential credential;
    const Row rows[] = {
        {"signIn", run(core.signIn(credential)), CoreError::other("Sign-in is not set up in this build of Orbenvaile yet.")},
        {"invite", run(core.invite("a@b")), CoreError::notAllowed("Create a team first.")},
        {"withdrawInvite", run(core.withdrawInvite("a@b")),
         CoreError::notAllowed("An invitation cannot be withdrawn yet: it stays valid until a@b answers it.")},
        {"createTeam", run(core.createTeam("t")), other},
        {"acceptInvite", run(core.acceptInvite("t")), other},
        {"declineInvite", run(core.declineInvite("t")), other},
        {"deleteAccount", run(core.deleteAccount()), other},
        {"respondToApproval", run(core.respondToApproval("1", ConsentAnswer::allowView, false)), other},
        {"takeBackControl", run(core.takeBackControl()), other},
        {"setCurtainPassword", run(core.setCurtainPassword("x")), other},
        {"viewMac", run(core.viewMac("m")), other},
        {"call", run(core.call("p", false)), other},
        {"joinCall", run(core.joinCall("c")), other},
        {"setCamera", run(core.setCamera(true)), other},
    };
    for (const auto& row : rows) {
        EXPECT_FALSE(row.got.value) << row.what;
        ASSERT_TRUE(row.got.error) << row.what;
        EXPECT_EQ(*row.got.error, row.want) << row.what;
    }
    auto code = run(core.newGuestCode());
    ASSERT_TRUE(code.error);
    EXPECT_EQ(*code.error, other);
}

TEST(LiveCoreTest, DescribeKeepsCoreErrorsAndWrapsTheRest) {
    EXPECT_EQ(LiveCore::describe(std::make_exception_ptr(CoreError::network("n"))), CoreError::network("n"));
    EXPECT_EQ(LiveCore::describe(std::make_exception_ptr(std::runtime_error("boom"))), CoreError::other("boom"));
    EXPECT_EQ(LiveCore::describe(std::make_exception_ptr(42)), CoreError::other("Something went wrong."));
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

}  // namespace
}  // namespace Orbenvaile
