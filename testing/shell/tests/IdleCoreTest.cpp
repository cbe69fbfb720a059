// The idle facade the windows' tests stand on answers as the application's facade does with
// nothing to do: nobody signs in, nothing is hosted or viewed, no call runs. The windows' pictures
// depend on these answers.
#include "testing/shell/IdleCore.hpp"

#include <gtest/gtest.h>

namespace testing::shell {
namespace {

using Orbenvaile::CoreError;
using Orbenvaile::CoreEvent;
namespace events = Orbenvaile::events;

template <class T>
struct Outcome {
    std::optional<T> value;
    std::optional<CoreError> error;
};

template <class T>
dispatch::Async<> collect(dispatch::Async<T> task, Outcome<T>& out) {
    try {
        out.value = co_await std::move(task);
    } catch (const CoreError& e) {
        out.error = e;
    }
}

dispatch::Async<> collectVoid(dispatch::Async<> task, Outcome<bool>& out) {
    try {
        co_await std::move(task);
        out.value = true;
    } catch (const CoreError& e) {
        out.error = e;
    }
}

// Everything here finishes without waiting.
template <class T>
Outcome<T> run(dispatch::Async<T> task) {
    Outcome<T> out;
    dispatch::spawn(collect(std::move(task), out));
    return out;
}

Outcome<bool> run(dispatch::Async<> task) {
    Outcome<bool> out;
    dispatch::spawn(collectVoid(std::move(task), out));
    return out;
}

struct Recorder final : Orbenvaile::CoreEventListener {
    std::vector<CoreEvent> events;
    void post(CoreEvent event) override { events.push_back(std::move(event)); }
};

TEST(IdleCore, StartAndSignOutPublishTheSignedOutSessionWithTheNote) {
    IdleCore core("dev-1");
    auto recorder = std::make_shared<Recorder>();
    core.setListener(recorder);
    ASSERT_TRUE(run(core.start()).value);
    ASSERT_TRUE(run(core.signOut()).value);
    ASSERT_EQ(recorder->events.size(), 2u);
    for (const auto& e : recorder->events) {
        const auto& s = std::get<events::Session>(e).snapshot;
        EXPECT_EQ(s.state, Orbenvaile::SessionState::signedOut);
        EXPECT_EQ(s.connection, Orbenvaile::ConnectionState::offline);
        EXPECT_EQ(s.deviceID, "dev-1");
        EXPECT_EQ(s.notice, std::optional<std::string>("Sign-in is not set up in this build of Orbenvaile yet."));
        EXPECT_FALSE(s.account);
        EXPECT_FALSE(s.team);
    }
    core.setListener(nullptr);
    ASSERT_TRUE(run(core.start()).value);  // nobody listens: nothing breaks
    EXPECT_EQ(recorder->events.size(), 2u);
}

TEST(IdleCore, LinksFindNobody) {
    IdleCore core;
    for (const char* link : {"orbenvaile://mac?name=x", "orbenvaile://call?who=ann", "orbenvaile://mac", "https://x",
                             "", "ORBENVAILE://call?who=a#frag"}) {
        auto out = run(core.open(link));
        ASSERT_TRUE(out.value) << link;
        EXPECT_FALSE(*out.value) << link;
        EXPECT_FALSE(out.error) << link;
    }
}

TEST(IdleCore, KeepsTheValuesTheSettingsGive) {
    IdleCore core;
    core.setUnattended(true);
    core.setHiddenFromOthers(true);
    core.setMuted(true);
    EXPECT_TRUE(run(core.setAllowsBrowsers(true)).value);
    EXPECT_TRUE(run(core.setShareSettings({Orbenvaile::VideoQuality::medium, 5, 7})).value);
    EXPECT_TRUE(run(core.setDirectoryVisible(true)).value);
    EXPECT_TRUE(run(core.helperChanged(true, true)).value);
    EXPECT_TRUE(run(core.publishThisMac(true)).value);
    EXPECT_TRUE(run(core.setRole("u", Orbenvaile::TeamRole::admin)).value);
    EXPECT_TRUE(core.unattended());
    EXPECT_TRUE(core.hiddenFromOthers());
    EXPECT_TRUE(core.muted());
    EXPECT_TRUE(core.allowsBrowsers());
    EXPECT_TRUE(core.directoryVisible());
    EXPECT_TRUE(core.canControl());
    EXPECT_EQ(core.shareSettings(), (Orbenvaile::ShareSettings{Orbenvaile::VideoQuality::medium, 5, 7}));
    EXPECT_EQ(run(core.curtainPasswordIsSet()).value, std::optional<bool>(false));
    EXPECT_EQ(run(core.curtainPasswordMatches("pw")).value, std::optional<bool>(false));
}

// Every refusal is the sentence the application's sides give for it; the rest only finish.
TEST(IdleCore, AnswersEveryOperationAsAnIdleFacade) {
    IdleCore core;
    auto recorder = std::make_shared<Recorder>();
    core.setListener(recorder);
    const CoreError notOpen = CoreError::other("This Mac is not open to connections right now.");
    struct Row {
        const char* what;
        Outcome<bool> got;
        std::optional<CoreError> want;
    };
    const Row rows[] = {
        {"signIn", run(core.signIn({})), CoreError::other("Sign-in is not set up in this build of Orbenvaile yet.")},
        {"invite", run(core.invite("a@b")), CoreError::notAllowed("Create a team first.")},
        {"withdrawInvite", run(core.withdrawInvite("a@b")),
         CoreError::notAllowed("An invitation cannot be withdrawn yet: it stays valid until a@b answers it.")},
        {"createTeam", run(core.createTeam("t")), CoreError::notSignedIn()},
        {"acceptInvite", run(core.acceptInvite("t")), CoreError::notSignedIn()},
        {"declineInvite", run(core.declineInvite("t")), CoreError::notSignedIn()},
        {"deleteAccount", run(core.deleteAccount()), CoreError::notSignedIn()},
        {"call", run(core.call("p", false)), CoreError::notSignedIn()},
        {"joinCall", run(core.joinCall("c")), CoreError::notSignedIn()},
        {"answerJoinRequest", run(core.answerJoinRequest("c", true)), CoreError::notSignedIn()},
        {"shareScreenInCall", run(core.shareScreenInCall(true)), CoreError::notSignedIn()},
        {"setCamera", run(core.setCamera(true)), CoreError::notSignedIn()},
        {"selectCamera", run(core.selectCamera("cam", true)), std::nullopt},
        {"viewMac", run(core.viewMac("m")), CoreError::notAllowed("That Mac is not online.")},
        {"setCurtainPassword", run(core.setCurtainPassword("x")), notOpen},
        {"setOwnDevicesPassword", run(core.setOwnDevicesPassword("x")), notOpen},
        {"takeBackControl", run(core.takeBackControl()), std::nullopt},
        {"setMayControl", run(core.setMayControl("5", true)), std::nullopt},
        {"hostingWatcherAction", run(core.hostingWatcherAction("5")), std::nullopt},
        {"reloadAllowedPeople", run(core.reloadAllowedPeople()), std::nullopt},
        {"stopViewing", run(core.stopViewing("m")), std::nullopt},
        {"cancelScreenRequest", run(core.cancelScreenRequest()), std::nullopt},
        {"setViewerMode", run(core.setViewerMode("m", true)), std::nullopt},
        {"setCurtainForViewer", run(core.setCurtainForViewer("m", true)), std::nullopt},
        {"setDrawing", run(core.setDrawing("m", true)), std::nullopt},
        {"submitViewerPassword", run(core.submitViewerPassword("m", "pw")), std::nullopt},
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
    EXPECT_TRUE(run(core.respondToApproval("approval-1", Orbenvaile::ConsentAnswer::allowView, false)).value);
    EXPECT_EQ(recorder->events, std::vector<CoreEvent>{events::IncomingCallEnded{"approval-1"}});
}

}  // namespace
}  // namespace testing::shell
