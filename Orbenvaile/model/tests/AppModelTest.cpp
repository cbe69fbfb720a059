#include <thread>

#include "ModelFixture.hpp"

namespace Orbenvaile::testing {
namespace {

using Calls = std::vector<std::string>;

TEST_F(ModelTest, StartPushesStoredSettingsThenStartsTheFacadeAndConnectsTheHelper) {
    defaults.setBool("unattendedAccess", true);
    defaults.setString("selectedInputDeviceUID", "mic-1");
    makeApp();
    app->session.signOut();  // appended before start: runs before the first job
    app->start();
    app->people.cancelScreenRequest();  // appended after: finds the facade started
    run();
    EXPECT_EQ(core->calls, (Calls{"signOut()", "setMicGate(true,-45)", "selectCamera(-,false)",
                                  "setShareSettings(high,0.250000,0)", "setHiddenFromOthers(false)",
                                  "publishThisMac(false)", "setUnattended(true)", "setAllowsBrowsers(false)",
                                  "setAudioDevices(mic-1,-)", "start()", "cancelScreenRequest()"}));
    EXPECT_EQ(core->listener, app->listener());
    EXPECT_NE(power.calls.size(), 0u);  // keep-awake is on by default
    EXPECT_EQ(power.calls[0], "create(system,Orbenvaile keeps this Mac reachable)");
    EXPECT_TRUE(helper->started);
}

TEST_F(ModelTest, JobsRunOneAfterAnotherEvenWhenTheFirstWaitsLong) {
    started();
    core->hold = {"signOut"};
    app->session.signOut();
    app->session.createTeam("Blue");
    run();
    clock.advance(60'000'000);
    EXPECT_EQ(core->calls, (Calls{"signOut()"}));
    core->release("signOut");
    run();
    EXPECT_EQ(core->calls, (Calls{"signOut()", "createTeam(Blue)"}));
}

TEST_F(ModelTest, AFailedJobShowsItsSentenceAndTheNextJobStillRuns) {
    started();
    core->failures.emplace("signOut", CoreError::notSignedIn());
    app->session.signOut();
    app->session.invite("a@x");
    run();
    EXPECT_EQ(app->call.failureMessage.get(), std::optional<std::string>("You are not signed in."));
    EXPECT_EQ(core->calls, (Calls{"signOut()", "invite(a@x)"}));
}

TEST_F(ModelTest, ReportShowsSentencesButNothingForCancelled) {
    makeApp();
    Counter told(app->call.failureMessage);
    app->report(std::make_exception_ptr(CoreError::cancelled()));
    EXPECT_FALSE(app->call.failureMessage.get());
    app->report(std::make_exception_ptr(CoreError::recentSignInRequired()));
    EXPECT_EQ(*app->call.failureMessage.get(), "Please sign in again to confirm it is you.");
    app->report(std::make_exception_ptr(CoreError::cancelled()));
    EXPECT_EQ(*app->call.failureMessage.get(), "Please sign in again to confirm it is you.");
    app->report(std::make_exception_ptr(CoreError::recentSignInRequired()));  // same sentence: nothing new
    EXPECT_EQ(told.take(), 1);
    app->report(std::make_exception_ptr(std::runtime_error("disk full")));
    EXPECT_EQ(*app->call.failureMessage.get(), "disk full");
}

TEST_F(ModelTest, EventsFromAnyThreadReachTheModelsOnTheMainExecutorInOrder) {
    makeApp();
    core->listener = nullptr;
    app->start();
    run();
    std::thread other([l = core->listener] {
        for (int i = 1; i <= 50; ++i) l->post(events::AudioLevel{static_cast<float>(i)});
        l->post(events::Failure{"done"});
    });
    other.join();
    std::vector<float> seen;
    auto sub = app->call.remoteAudioLevel.observe([&] { seen.push_back(app->call.remoteAudioLevel.get()); });
    EXPECT_TRUE(seen.empty());  // nothing touched off the main executor
    run();
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[i], i + 1);
    EXPECT_EQ(*app->call.failureMessage.get(), "done");

    // After the model is gone, events are dropped without a trace.
    auto listener = core->listener;
    app.reset();
    listener->post(events::Failure{"late"});
    run();
}

TEST_F(ModelTest, DispatchOfEachEventCase) {
    started();
    auto post = [&](CoreEvent e) {
        app->listener()->post(std::move(e));
        run();
    };
    SessionSnapshot s;
    s.state = SessionState::ready;
    post(events::Session{s});
    EXPECT_EQ(app->session.snapshot.get().state, SessionState::ready);
    post(events::People{{person("p1", "Ann")}});
    EXPECT_EQ(app->people.all.get().size(), 1u);
    post(events::ScreenRequestPending{"p1"});
    EXPECT_EQ(app->people.pendingScreenRequest.get(), std::optional<std::string>("p1"));

    IncomingCall ring{"r1", person("p1", "Ann"), IncomingKind::call};
    post(events::IncomingCallOffered{ring});
    post(events::IncomingCallEnded{"other"});
    EXPECT_TRUE(app->call.ringing().get());
    post(events::IncomingCallEnded{"r1"});
    EXPECT_FALSE(app->call.ringing().get());
    EXPECT_TRUE(app->call.missedCalls().get().empty());  // ended elsewhere: no missed call
    post(events::IncomingCallEnded{"r1"});               // with nothing ringing: nothing

    Counter told(app->viewing.sessions());
    post(events::ViewerEnded{"nobody"});
    EXPECT_EQ(told.take(), 1);  // told even though nothing matched
    EXPECT_TRUE(app->viewing.sessions().get().empty());
    post(events::MissedCallEvent{{"m1", "p1", "Ann", WallTime{}, false}});
    EXPECT_EQ(app->call.missedCalls().get().size(), 1u);
    EXPECT_EQ(presenter->calls, (Calls{"showIncoming(r1)", "dismissIncoming(r1)"}));
    EXPECT_TRUE(core->calls.empty());
}

TEST_F(ModelTest, DirectoryVisibilityFollowsThePopoverAndActivation) {
    started();
    struct Step {
        const char* what;
        std::function<void()> act;
        Calls sent;
    };
    const Step steps[] = {
        {"activate with popover closed", [&] { app->setAppActive(false); app->setAppActive(true); }, {}},
        {"close at count 0", [&] { app->setDirectoryViewShown(false); }, {}},
        {"popover shown", [&] { app->setDirectoryViewShown(true); }, {"setDirectoryVisible(true)"}},
        {"shown again: count 2", [&] { app->setDirectoryViewShown(true); }, {}},
        {"one close keeps it visible", [&] { app->setDirectoryViewShown(false); }, {}},
        {"resign active", [&] { app->setAppActive(false); }, {"setDirectoryVisible(false)"}},
        {"active twice", [&] { app->setAppActive(true); app->setAppActive(true); }, {"setDirectoryVisible(true)"}},
        {"last close", [&] { app->setDirectoryViewShown(false); }, {"setDirectoryVisible(false)"}},
    };
    for (const auto& s : steps) {
        s.act();
        run();
        EXPECT_EQ(core->calls, s.sent) << s.what;
        core->clear();
    }
    EXPECT_EQ(app->directoryVisibility.shownViews, 0);
}

TEST_F(ModelTest, LinksAreAskedAboutOneAtATime) {
    started();
    Person ann = person("p1", "Ann");
    core->linkAnswer = LinkProposal{ann, true};
    app->openLink("orbenvaile://call?who=ann");
    run();
    ASSERT_EQ(alerts.asked.size(), 1u);
    EXPECT_EQ(alerts.asked[0], (AlertRequest{"Call Ann?", "A link asked for this.", {"Cancel", "Call"}}));
    app->openLink("orbenvaile://mac?name=x");  // while the alert is open
    run();
    EXPECT_TRUE(log.contains("A link came while another one waits for an answer: dropped"));
    alerts.answers[0].resolve(1);
    run();
    EXPECT_EQ(core->calls, (Calls{"open(orbenvaile://call?who=ann)", "call(p1,false)"}));
    EXPECT_FALSE(app->linkPromptPending);

    core->clear();
    core->linkAnswer = LinkProposal{ann, false};
    app->openLink("orbenvaile://mac?name=ann");
    run();
    EXPECT_EQ(alerts.asked[1].message, "View Ann's screen?");
    EXPECT_EQ(alerts.asked[1].buttons, (std::vector<std::string>{"Cancel", "View"}));
    alerts.answers[1].resolve(0);  // Cancel
    run();
    EXPECT_EQ(core->calls, (Calls{"open(orbenvaile://mac?name=ann)"}));

    core->linkAnswer = LinkProposal{person("p2", "Bo", false), true};
    app->openLink("orbenvaile://call?who=bo");
    run();
    EXPECT_EQ(*app->call.failureMessage.get(), "Bo is offline.");
    EXPECT_EQ(alerts.asked.size(), 2u);

    core->linkAnswer.reset();
    app->openLink("orbenvaile://mac?name=x");
    run();
    EXPECT_EQ(*app->call.failureMessage.get(), "That link names nobody in your lists.");
    EXPECT_FALSE(app->linkPromptPending);
}

dispatch::Async<> leave(AppModel& app, bool& done) {
    co_await app.leaveCall(1'000'000);
    done = true;
}

TEST_F(ModelTest, LeavingTheCallHangsUpOnlyWhenACallIsOn) {
    started();
    bool done = false;
    dispatch::spawn(leave(*app, done));
    EXPECT_TRUE(done);  // idle: at once, no hang-up
    EXPECT_TRUE(core->calls.empty());

    CallSnapshot on = CallSnapshot::idle();
    on.phase = CallPhase::connected;
    app->call.setSnapshot(on);
    done = false;
    dispatch::spawn(leave(*app, done));
    EXPECT_FALSE(done);
    run();
    EXPECT_TRUE(done);
    EXPECT_EQ(core->calls, (Calls{"hangUp()"}));
}

TEST_F(ModelTest, HelperChangesCopyTheStateAndAlwaysTellTheFacade) {
    started();
    Counter told(app->hosting.helper);
    helper->onChange();  // state unchanged
    run();
    EXPECT_EQ(told.take(), 0);
    EXPECT_EQ(core->calls, (Calls{"helperChanged(false,false)"}));
    helper->currentState = ControlServiceState::ready;
    helper->status = true;
    helper->onChange();
    run();
    EXPECT_EQ(told.take(), 1);
    EXPECT_EQ(core->calls, (Calls{"helperChanged(false,false)", "helperChanged(true,true)"}));

    bool matches = false;
    dispatch::spawn([](FakeHelper& h, bool& out) -> dispatch::Async<> { out = co_await h.check("secret"); }(*helper, matches));
    EXPECT_TRUE(matches);
}

// Keeping this computer awake is said to be on only while the system holds it: a refusal at the
// start or at the switch is told beside it, and goes when the switch is off or a later ask works.
TEST_F(ModelTest, KeepAwakeRefusedByTheSystemIsToldNotShownAsOn) {
    power.failCreate = true;
    started();
    ASSERT_TRUE(app->settings.keepAwake().get());
    EXPECT_TRUE(app->settings.keepAwakeError.get().has_value()) << "refused at the start";
    app->settings.setKeepAwake(false);
    EXPECT_FALSE(app->settings.keepAwakeError.get().has_value()) << "off: nothing to tell";
    app->settings.setKeepAwake(true);
    EXPECT_TRUE(app->settings.keepAwakeError.get().has_value()) << "refused again";
    power.failCreate = false;
    app->settings.setKeepAwake(true);
    EXPECT_FALSE(app->settings.keepAwakeError.get().has_value()) << "held at the second ask";
    EXPECT_NE(app->keepAwake.systemAssertion(), 0u);
}

// Why the curtain can never rise in this session is known from the start, for the settings.
TEST_F(ModelTest, TheCurtainsBlockIsReadAtStartAndAtEachHelperChange) {
    helper->curtainBlocked = "The curtain cannot rise in this session";
    started();
    EXPECT_EQ(app->hosting.curtainUnavailable.get(), helper->curtainBlocked);
    helper->curtainBlocked.reset();
    helper->onChange();
    run();
    EXPECT_FALSE(app->hosting.curtainUnavailable.get());
}

}  // namespace
}  // namespace Orbenvaile::testing
