#include <cmath>

#include "ModelFixture.hpp"

namespace Orbenvaile::testing {
namespace {

using Calls = std::vector<std::string>;

ViewerSession viewer(std::string id, std::string name, ViewerKind kind) {
    ViewerSession v;
    v.id = std::move(id);
    v.name = std::move(name);
    v.kind = kind;
    return v;
}

Person mac(std::string id, std::string name, std::string uid, std::optional<std::string> device, bool online = true) {
    Person p = person(std::move(id), std::move(name), online);
    p.uid = std::move(uid);
    p.deviceName = std::move(device);
    return p;
}

class PeopleTest : public ModelTest {
protected:
    void signInAs(std::string uid) {
        SessionSnapshot s;
        s.account = Account{std::move(uid), "Me", "me@x", {}, SignInProvider::google};
        app->session.snapshot.set(s);
    }
    std::vector<std::string> names(const std::vector<Person>& list) {
        std::vector<std::string> out;
        for (const auto& p : list) out.push_back(p.name);
        return out;
    }
};

TEST_F(PeopleTest, OrderAndSplitOfThePeopleList) {
    makeApp();
    Counter told(app->people.all);
    std::vector<Person> list{person("1", "bob"), person("2", "Aaron", false), person("3", "Alice"),
                             mac("4", "Me", "me", "Studio")};
    app->people.all.set(list);
    app->people.all.set(list);  // equal element by element
    EXPECT_EQ(told.take(), 1);
    std::swap(list[0], list[1]);
    app->people.all.set(list);
    EXPECT_EQ(told.take(), 1);

    // Nobody signed in: every entry a colleague, online first, case-insensitive names.
    EXPECT_EQ(names(app->people.colleagues()), (std::vector<std::string>{"Alice", "bob", "Me", "Aaron"}));
    EXPECT_TRUE(app->people.ownMacs().empty());
    signInAs("me");
    EXPECT_EQ(names(app->people.colleagues()), (std::vector<std::string>{"Alice", "bob", "Aaron"}));
    EXPECT_EQ(names(app->people.ownMacs()), (std::vector<std::string>{"Me"}));
}

TEST_F(PeopleTest, DisplayNames) {
    makeApp();
    signInAs("me");
    const Person ownNoDevice = mac("a", "My Mac", "me", std::nullopt);
    const Person ownWithDevice = mac("b", "Me", "me", "Studio");
    const Person colleagueTwoMacs = mac("c", "Ann", "ann", "Laptop");
    const Person colleagueOtherMac = mac("d", "Ann", "ann", "Desk");
    const Person colleagueOneMac = mac("e", "Bo", "bo", "Laptop");
    const Person noUid = person("f", "Guest");
    app->people.all.set({ownNoDevice, ownWithDevice, colleagueTwoMacs, colleagueOtherMac, colleagueOneMac, noUid});
    const std::pair<Person, std::string> cases[] = {
        {ownNoDevice, "My Mac"},         {ownWithDevice, "Studio"}, {colleagueTwoMacs, "Ann · Laptop"},
        {colleagueOtherMac, "Ann · Desk"}, {colleagueOneMac, "Bo"},  {noUid, "Guest"},
    };
    for (const auto& [p, shown] : cases) EXPECT_EQ(app->people.displayName(p), shown) << p.id;
    app->people.all.edit([](auto& l) { l.push_back(l.front()); l.back().name = "Second"; });
    EXPECT_EQ(app->people.person("a")->name, "My Mac");  // listed twice: the first
}

TEST_F(PeopleTest, RelationRulesInOrder) {
    makeApp();
    signInAs("me");
    struct Case {
        const char* what;
        Person p;
        CallSnapshot call;
        std::optional<std::string> pending;
        bool viewingOwn;
        PersonRelation expected;
    };
    CallSnapshot idle = CallSnapshot::idle();
    CallSnapshot connected = idle;
    connected.id = "call-1";
    connected.phase = CallPhase::connected;
    CallSnapshot calling = idle;
    calling.phase = CallPhase::calling;
    Person ann = person("ann", "Ann");
    Person annInCall = ann;
    annInCall.callID = "call-9";
    Person annInMine = ann;
    annInMine.callID = "call-1";
    Person own = mac("own", "Me", "me", "Studio");

    CallSnapshot ringingAnn = calling;
    ringingAnn.invited = {"ann"};
    CallSnapshot withAnn = connected;
    withAnn.participants = {"ann"};
    CallSnapshot withAnnAndBo = connected;
    withAnnAndBo.participants = {"ann", "bo"};
    CallSnapshot withOwn = connected;
    withOwn.participants = {"own"};
    CallSnapshot knocking = idle;
    knocking.pendingJoinRequest = "call-9";

    const Case cases[] = {
        {"invited and requested", ann, ringingAnn, "ann", false, PersonRelation::ringingThem},
        {"requested", ann, idle, "ann", false, PersonRelation::requestingScreen},
        {"own Mac viewed", own, idle, {}, true, PersonRelation::inCallWithYou},
        {"own Mac in the call", own, withOwn, {}, false, PersonRelation::available},
        {"own Mac offline", mac("own", "Me", "me", "Studio", false), withOwn, {}, false, PersonRelation::offline},
        {"one other in the call", ann, withAnn, {}, false, PersonRelation::inCallWithYou},
        {"group call", ann, withAnnAndBo, {}, false, PersonRelation::inGroupCallWithYou},
        {"offline", person("ann", "Ann", false), idle, {}, false, PersonRelation::offline},
        {"free while idle", ann, idle, {}, false, PersonRelation::available},
        {"free while connected", ann, connected, {}, false, PersonRelation::canBeAdded},
        {"free while calling", ann, calling, {}, false, PersonRelation::busy},
        {"in my call's id", annInMine, connected, {}, false, PersonRelation::canBeAdded},
        {"in another call, me idle", annInCall, idle, {}, false, PersonRelation::inAnotherCall},
        {"in another call, me connected", annInCall, connected, {}, false, PersonRelation::busy},
        {"asked to join theirs", annInCall, knocking, {}, false, PersonRelation::askingToJoin},
    };
    for (const auto& c : cases) {
        app->call.setSnapshot(c.call);
        app->people.pendingScreenRequest.set(c.pending);
        app->viewing.setSessions({});
        if (c.viewingOwn) app->viewing.upsert(viewer("own", "Studio", ViewerKind::ownMac));
        EXPECT_EQ(app->relation(c.p), c.expected) << c.what;
    }
}

// A session that ended keeps its window, which says why, but the cards no longer show the Mac as
// viewed; one that is trying again still counts as viewed.
TEST_F(PeopleTest, AnOwnMacWhoseSessionEndedIsNoLongerViewedOnItsCards) {
    started();
    signInAs("me");
    const Person own = mac("own", "Me", "me", "Studio");
    const Person ownOffline = mac("own", "Me", "me", "Studio", false);
    struct Case {
        const char* what;
        bool connected;
        std::optional<SessionClose> closed;
        bool viewed;
    };
    const Case cases[] = {
        {"streaming", true, std::nullopt, true},
        {"trying again", false, SessionClose{CloseKind::hostGone, "connection lost: the host stopped answering", false},
         true},
        {"ended, its host gone", false, SessionClose{CloseKind::hostGone, "connection lost: the host stopped answering", true},
         false},
        {"ended, the other side closed", false, SessionClose{CloseKind::dropped, "the other side closed the connection", true},
         false},
    };
    for (const auto& c : cases) {
        ViewerSession s = viewer("own", "Studio", ViewerKind::ownMac);
        s.connected = c.connected;
        s.closed = c.closed;
        app->viewing.upsert(s);
        EXPECT_EQ(app->relation(own), c.viewed ? PersonRelation::inCallWithYou : PersonRelation::available) << c.what;
        EXPECT_EQ(app->relation(ownOffline), c.viewed ? PersonRelation::inCallWithYou : PersonRelation::offline)
            << c.what;
        EXPECT_EQ(app->viewing.listedSessions().size(), c.viewed ? 1u : 0u) << c.what;
        EXPECT_TRUE(app->viewing.session("own")) << c.what;  // its window is still there
    }
    EXPECT_EQ(presenter->calls, (Calls{"showScreen(own)"}));  // opened once, never closed
}

// Asking again for a screen whose window shows brings that window forward; the facade is asked as
// always (and returns at once for it). A window that only says why its session ended is not brought
// forward: the facade makes way for a new session.
TEST_F(ModelTest, AskingAgainForAnOpenScreenBringsItsWindowForward) {
    started();
    ViewerSession open = viewer("ann", "Ann", ViewerKind::callShare);
    open.connected = true;
    ViewerSession ended = viewer("bo", "Bo", ViewerKind::callShare);
    ended.closed = SessionClose{CloseKind::declined, "the person at the host said no", true};
    app->viewing.setSessions({open, ended});
    presenter->calls.clear();

    app->people.showScreen(person("ann", "Ann"));
    app->people.showScreen(person("bo", "Bo"));
    app->people.showScreen(person("cy", "Cy"));
    run();
    EXPECT_EQ(presenter->calls, (Calls{"showScreen(ann)"}));
    EXPECT_EQ(core->calls, (Calls{"viewMac(ann)", "viewMac(bo)", "viewMac(cy)"}));
}

TEST_F(ModelTest, AccountActionsAppendTheirJobs) {
    started();
    app->session.acceptInvite({"t1", "Blue", {}});
    app->session.declineInvite({"t2", "Red", {}});
    app->session.setRole(TeamRole::admin, "u7");
    app->session.withdrawInvite("p@x");
    app->people.showScreen(person("p1", "Ann"));
    run();
    EXPECT_EQ(core->calls, (Calls{"acceptInvite(t1)", "declineInvite(t2)", "setRole(u7,admin)", "withdrawInvite(p@x)",
                                  "viewMac(p1)"}));
}

TEST_F(ModelTest, SignInClearsTheOldFailureAndACancelledSheetShowsNothing) {
    started();
    app->call.failureMessage.set(std::string("old"));
    app->session.signIn(SignInProvider::google);
    EXPECT_FALSE(app->call.failureMessage.get());
    run();
    EXPECT_EQ(core->calls, (Calls{"signIn(google)"}));
    sheets->failure = CoreError::cancelled();
    app->session.signIn(SignInProvider::apple);
    run();
    EXPECT_EQ(core->calls.size(), 1u);
    EXPECT_FALSE(app->call.failureMessage.get());
}

TEST_F(ModelTest, DeletionThatNeedsARecentSignIn) {
    started();
    // No account in the snapshot: "You are not signed in." and no second facade call.
    core->failures.emplace("deleteAccount", CoreError::recentSignInRequired());
    app->session.deleteAccount();
    run();
    EXPECT_EQ(core->calls, (Calls{"deleteAccount()"}));
    EXPECT_EQ(*app->call.failureMessage.get(), "You are not signed in.");

    core->clear();
    SessionSnapshot s;
    s.account = Account{"u", "Me", "me@x", {}, SignInProvider::google};
    app->session.snapshot.set(s);
    core->failures.emplace("deleteAccount", CoreError::recentSignInRequired());
    app->session.deleteAccount();
    run();
    EXPECT_EQ(core->calls, (Calls{"deleteAccount()", "signIn(google)", "deleteAccount()"}));
    EXPECT_EQ(sheets->shown, 1);
}

// Calls.

class CallTest : public ModelTest {
protected:
    void SetUp() override { started(); }
    IncomingCall request(std::string id, IncomingKind kind = IncomingKind::call) {
        return {std::move(id), person("p1", "Ann"), kind};
    }
};

TEST_F(CallTest, SnapshotSideEffects) {
    Counter told(app->call.snapshot());
    app->call.setSnapshot(CallSnapshot::idle());
    EXPECT_EQ(told.take(), 0);
    EXPECT_TRUE(presenter->calls.empty());
    EXPECT_TRUE(power.calls.empty());

    CallSnapshot cams = CallSnapshot::idle();
    cams.cameras = {{"c1", "Ann", false}};
    app->call.setSnapshot(cams);
    EXPECT_EQ(presenter->calls, (Calls{"showCameras(1)"}));
    EXPECT_TRUE(power.calls.empty());  // only the cameras changed
    presenter->calls.clear();

    app->call.toggleScreenShare();  // on
    EXPECT_EQ(power.calls, (Calls{"declare(Orbenvaile remote session)", "create(display,Orbenvaile is sharing this screen)"}));
    app->call.toggleScreenShare();  // off, nobody watches: preview closes before the job runs
    EXPECT_EQ(presenter->calls, (Calls{"closeLocalPreview()"}));
    EXPECT_EQ(power.calls.back(), "release(101)");
    EXPECT_TRUE(core->calls.empty());
    run();
    EXPECT_EQ(core->calls, (Calls{"shareScreenInCall(true)", "shareScreenInCall(false)"}));

    presenter->calls.clear();
    HostingSnapshot watched;
    watched.watchers = {{"1", "Bo"}};
    app->hosting.setSnapshot(watched);
    app->call.toggleScreenShare();
    app->call.toggleScreenShare();  // a watcher: the preview stays
    EXPECT_EQ(presenter->calls, (Calls{}));
}

TEST_F(CallTest, ToggleTellsEveryTimeAndTheMuteJobPublishes) {
    Counter told(app->call.snapshot());
    app->call.toggleMute();
    app->call.toggleCamera();
    EXPECT_EQ(told.take(), 2);
    EXPECT_TRUE(app->call.snapshot().get().isMuted);
    run();
    EXPECT_EQ(core->calls, (Calls{"setMuted(true)", "publishCall()", "setCamera(true)"}));
}

TEST_F(CallTest, RingingRequestsReplaceEndAndDecline) {
    Counter told(app->call.ringing());
    app->call.setRinging(request("r1"));
    EXPECT_EQ(presenter->calls, (Calls{"showIncoming(r1)"}));

    IncomingCall again = request("r1");
    again.canRemember = true;
    app->call.setRinging(again);  // same id: observers told, window left alone
    EXPECT_EQ(told.take(), 2);
    EXPECT_EQ(presenter->calls.size(), 1u);

    // A replaced ring is declined as a missed call, then the new one shows.
    presenter->calls.clear();
    app->call.setRinging(request("r2", IncomingKind::screenRequest));
    EXPECT_EQ(presenter->calls, (Calls{"dismissIncoming(r1)", "showIncoming(r2)"}));
    ASSERT_EQ(app->call.missedCalls().get().size(), 1u);
    const MissedCall& missed = app->call.missedCalls().get()[0];
    EXPECT_EQ(missed.id, "r1");
    EXPECT_EQ(missed.callerName, "Ann");
    EXPECT_EQ(missed.timestamp, WallTime(std::chrono::milliseconds(clock.wallMs())));
    EXPECT_FALSE(missed.isViewed);
    run();
    EXPECT_EQ(core->calls, (Calls{"answerJoinRequest(r1,false)"}));
    core->clear();

    // Declining a guest or screen request answers the approval.
    app->call.decline(request("r2", IncomingKind::screenRequest));
    EXPECT_FALSE(app->call.ringing().get());
    run();
    EXPECT_EQ(core->calls, (Calls{"respondToApproval(r2,decline,false)"}));
    core->clear();

    // Declining the same call twice: one missed call, two jobs.
    app->call.decline(request("r3"));
    app->call.decline(request("r3"));
    run();
    EXPECT_EQ(app->call.missedCalls().get().size(), 2u);
    EXPECT_EQ(core->calls, (Calls{"answerJoinRequest(r3,false)", "answerJoinRequest(r3,false)"}));
    core->clear();

    // Accepting a request that no longer rings still sends the answer.
    app->call.setRinging(request("r4"));
    app->call.accept(request("r5", IncomingKind::joinRequest));
    EXPECT_EQ(app->call.ringing().get()->id, "r4");
    app->call.respond(request("r4", IncomingKind::guest), ConsentAnswer::allowControl, true);
    EXPECT_FALSE(app->call.ringing().get());
    run();
    EXPECT_EQ(core->calls, (Calls{"answerJoinRequest(r5,true)", "respondToApproval(r4,allowControl,true)"}));
}

TEST_F(CallTest, MissedCallListAndSmallActions) {
    Counter told(app->call.missedCalls());
    app->call.addMissedCall({"m1", "p1", "Ann", WallTime{}, false});
    app->call.addMissedCall({"m1", "p1", "Ann", WallTime{}, false});
    app->call.addMissedCall({"m2", "p2", "Bo", WallTime{}, false});
    EXPECT_EQ(told.take(), 2);
    app->call.markMissedCallsViewed("nope");
    app->call.markMissedCallsViewed("m1");
    app->call.markMissedCallsViewed("m1");
    EXPECT_EQ(told.take(), 1);
    ASSERT_EQ(app->call.unseenMissedCalls().size(), 1u);
    EXPECT_EQ(app->call.unseenMissedCalls()[0].id, "m2");
    app->call.clearMissedCalls();
    app->call.clearMissedCalls();  // empty: still tells
    EXPECT_EQ(told.take(), 2);

    Counter level(app->call.remoteAudioLevel);
    app->call.remoteAudioLevel.set(0.0f);
    app->call.remoteAudioLevel.set(NAN);
    app->call.remoteAudioLevel.set(NAN);
    EXPECT_EQ(level.take(), 2);

    app->call.askToJoin(person("p1", "Ann"));  // no callID: nothing
    Person inCall = person("p2", "Bo");
    inCall.callID = "c9";
    app->call.askToJoin(inCall);
    app->call.ring(inCall, true);
    app->call.endCall();
    run();
    EXPECT_EQ(core->calls, (Calls{"joinCall(c9)", "call(p2,true)", "hangUp()"}));
}

// Hosting.

TEST_F(ModelTest, HostingSnapshotSideEffects) {
    started();
    auto snap = [](std::vector<Watcher> w, std::vector<AllowedPerson> allowed = {}) {
        HostingSnapshot s;
        s.watchers = std::move(w);
        s.alwaysAllowed = std::move(allowed);
        return s;
    };
    Watcher bo{"1", "Bo"};
    Watcher boControls{"1", "Bo", false, true};
    Watcher otherBoControls{"2", "Bo", false, true};
    struct Step {
        const char* what;
        HostingSnapshot next;
        Calls windows;
        bool keepAwakeTouched;
    };
    const Step steps[] = {
        {"only alwaysAllowed", snap({}, {{"c", "Cy", {}}}), {}, false},
        {"a watcher who does not control", snap({bo}), {}, true},
        {"he takes control", snap({boControls}), {"showControlled(Bo)"}, false},
        {"another watcher of the same name controls", snap({otherBoControls}), {}, false},
        {"everybody leaves", snap({}), {"showControlled(-)", "closeLocalPreview()"}, true},
    };
    for (const auto& s : steps) {
        Counter told(app->hosting.snapshot());
        const auto before = power.calls.size();
        app->hosting.setSnapshot(s.next);
        EXPECT_EQ(told.count, 1) << s.what;
        EXPECT_EQ(presenter->calls, s.windows) << s.what;
        EXPECT_EQ(power.calls.size() != before, s.keepAwakeTouched) << s.what;
        presenter->calls.clear();
    }
    // Watchers leave while the call shares the screen: the preview stays open.
    CallSnapshot sharing = CallSnapshot::idle();
    sharing.isSharingScreen = true;
    app->call.setSnapshot(sharing);
    app->hosting.setSnapshot(snap({bo}));
    app->hosting.setSnapshot(snap({}));
    EXPECT_EQ(presenter->calls, (Calls{}));
}

TEST_F(ModelTest, HostingActions) {
    started();
    app->hosting.stopSharing();
    app->hosting.stopWatcher({"7", "Bo"});
    app->hosting.setMayControl({"7", "Bo"}, true);
    app->hosting.forgetAllowedPerson({"c1", "Cy", {}});
    app->hosting.takeBackControl();
    run();
    EXPECT_EQ(core->calls, (Calls{"closeHostedViewers(stopped by the person at the Mac)", "hostingWatcherAction(7)",
                                  "setMayControl(7,true)", "removeAllowedClient(c1)", "reloadAllowedPeople()",
                                  "takeBackControl()"}));
    EXPECT_FALSE(app->call.failureMessage.get());  // a failed removal is not reported

    app->hosting.guestCode.set(std::string("old"));
    core->failures.emplace("newGuestCode", CoreError::other("This Mac is not open to connections right now."));
    app->hosting.newGuestCode();
    run();
    EXPECT_EQ(*app->hosting.guestCode.get(), "old");
    EXPECT_EQ(*app->call.failureMessage.get(), "This Mac is not open to connections right now.");
    app->hosting.newGuestCode();
    run();
    EXPECT_EQ(*app->hosting.guestCode.get(), "123-456");
}

TEST_F(ModelTest, OverlappingPasswordSavesClearTheFlagWhenTheFirstFinishes) {
    started();
    core->hold = {"setOwnDevicesPassword", "setCurtainPassword"};
    app->hosting.setOwnDevicesPassword("a");
    app->hosting.setCurtainPassword("b");
    EXPECT_TRUE(app->hosting.savingPassword.get());
    run();
    core->release("setOwnDevicesPassword");
    run();
    EXPECT_FALSE(app->hosting.savingPassword.get());
    core->release("setCurtainPassword");
    run();
    EXPECT_FALSE(app->hosting.savingPassword.get());
}

// Viewing.

TEST_F(ModelTest, ViewerSessionsAndTheirWindows) {
    started();
    Counter told(app->viewing.sessions());
    ViewerSession a = viewer("a", "Studio", ViewerKind::ownMac);
    ViewerSession share = viewer("s", "Ann's screen", ViewerKind::callShare);
    app->viewing.upsert(a);
    ViewerSession a2 = a;
    a2.connected = true;
    app->viewing.upsert(a2);
    EXPECT_EQ(presenter->calls, (Calls{"showScreen(a)"}));
    EXPECT_EQ(app->viewing.sessions().get(), (std::vector<ViewerSession>{a2}));
    presenter->calls.clear();

    app->viewing.setSessions({share});  // drops a, adds s: close first, then open
    EXPECT_EQ(presenter->calls, (Calls{"closeScreen(a)", "showScreen(s)"}));
    app->viewing.setSessions({a, share, a});
    EXPECT_EQ(app->viewing.listedSessions().size(), 2u);
    app->viewing.toggleDrawing("a");
    EXPECT_TRUE(app->viewing.sessions().get()[0].isDrawing);
    EXPECT_FALSE(app->viewing.sessions().get()[2].isDrawing);  // the first of the two only
    app->viewing.removeSession("a");
    EXPECT_EQ(app->viewing.sessions().get(), (std::vector<ViewerSession>{share}));
    told.take();

    app->viewing.setMode("s", ScreenShareMode::view);  // the mode it has: still tells, still sends
    EXPECT_EQ(told.take(), 1);
    ViewerSession asking = share;
    asking.id = "p";
    asking.asksPassword = true;
    app->viewing.upsert(asking);
    app->viewing.answerPassword("p", std::nullopt);
    EXPECT_FALSE(app->viewing.session("p")->asksPassword);
    app->viewing.toggleCurtain("p");
    app->viewing.toggleCurtain("nobody");
    app->viewing.toggleDrawing("nobody");
    app->viewing.stopViewing("nobody");
    app->viewing.showScreenWindow("nobody");
    presenter->calls.clear();
    app->viewing.showScreenWindow("p");
    EXPECT_EQ(presenter->calls, (Calls{"showScreen(p)"}));
    run();
    EXPECT_EQ(core->calls, (Calls{"setDrawing(a,true)", "setViewerMode(s,false)", "submitViewerPassword(p,-)",
                                  "setCurtainForViewer(p,true)", "stopViewing(nobody)"}));
}

// A curtain refused for a session is said in that session's window, not as an alert in the
// popover; other failures still reach the alert.
TEST_F(ModelTest, ACurtainRefusalIsNoPopoverAlert) {
    started();
    ViewerSession colleague;
    colleague.id = "bo";
    colleague.kind = ViewerKind::callShare;
    app->viewing.upsert(colleague);
    core->failures.emplace("setCurtainForViewer", CoreError::notAllowed("The curtain is only for your own Macs."));
    app->viewing.toggleCurtain("bo");
    run();
    EXPECT_EQ(core->calls.back(), "setCurtainForViewer(bo,true)");
    EXPECT_FALSE(app->call.failureMessage.get());
    core->failures.emplace("setCurtainForViewer", CoreError::other("The connection dropped."));
    app->viewing.toggleCurtain("bo");
    run();
    EXPECT_EQ(app->call.failureMessage.get(), std::optional<std::string>("The connection dropped."));
}

// Closing a screen's window ends its session unless the session belongs to a call: a colleague's
// screen stops streaming and can be asked for again.
TEST_F(ModelTest, ClosingAScreensWindowEndsItsSessionOutsideACall) {
    started();
    ViewerSession own = viewer("own", "Studio", ViewerKind::ownMac);
    ViewerSession colleague = viewer("bo", "Bo", ViewerKind::callShare);
    ViewerSession link = viewer("call-link-cy", "Cy", ViewerKind::callShare);
    link.inCall = true;
    ViewerSession shown = viewer("call-share-dee", "Dee", ViewerKind::callShare);
    shown.inCall = true;
    app->viewing.setSessions({own, colleague, link, shown});
    for (const auto* id : {"own", "bo", "call-link-cy", "call-share-dee", "nobody"}) {
        app->viewing.windowClosedByPerson(id);
    }
    run();
    EXPECT_EQ(core->calls, (Calls{"stopViewing(own)", "stopViewing(bo)"}));
}

}  // namespace
}  // namespace Orbenvaile::testing
