// The facade over the sides the program makes (LiveSides), on fakes of the engines: every
// operation of the facade reaches the side that does it, the call side included, and the table
// has a row for each operation the facade declares.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>

#include "AccountFixture.hpp"
#include "AsyncRun.hpp"
#include "Orbenvaile/LiveCore/LiveCore.hpp"
#include "testing/live/FakeSides.hpp"

namespace Orbenvaile::live {
namespace {

struct Listener final : CoreEventListener {
    std::vector<CoreEvent> events;
    void post(CoreEvent event) override { events.push_back(std::move(event)); }
    template <class T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (const auto& e : events)
            if (const auto* t = std::get_if<T>(&e)) out.push_back(*t);
        return out;
    }
};

PersonRecord withMac(std::string id, std::string uid, std::string name, std::string address) {
    PersonRecord p;
    p.id = id;
    p.uid = uid;
    p.name = name;
    p.online = true;
    p.mac = MacRecord{id, uid, name + "'s Mac", std::move(address), 47800, {4, 1, 2, 3}, true, true};
    return p;
}

// The account engine's directory: the team "Design" of Ann (u1, admin), Ann's own Mac "mac-own",
// and Bo (u2) with a Mac, who is not in the team.
testing::FakeAccountService accountsOfTheTeam() {
    testing::FakeAccountService accounts;
    accounts.directory.teams.push_back({"t1", "Design", {testing::teamPerson("u1", "ann@example.com", true)}, {}});
    accounts.directory.people.push_back(withMac("mac-own", "u1", "Studio", "192.168.1.20"));
    PersonRecord bo = withMac("m2", "u2", "Bo", "10.0.0.2");
    bo.email = "bo@example.com";
    accounts.directory.people.push_back(bo);
    return accounts;
}

// A call Bo missed an hour ago, for the start's announcement.
OrbenvaileEngine::CallHistoryRecord missedCall(std::int64_t nowMs) {
    OrbenvaileEngine::CallHistoryRecord missed;
    missed.id = "missed-1";
    missed.direction = OrbenvaileEngine::CallDirection::incoming;
    missed.peer = "Bo";
    missed.access = "call";
    missed.address = "m2";
    missed.startedAtMs = missed.endedAtMs = nowMs - 3'600'000;
    missed.endReason = "missed";
    return missed;
}

// The facade over the program's sides on fakes. Once set up it is signed in to a team, hosting one
// viewer (session 5, allowed to control) and viewing Ann's own Mac "mac-own".
struct Rig {
    dispatch::ManualClock clock;
    std::unique_ptr<dispatch::Executor> main = clock.makeExecutor({"main", "orbenvaile"});
    dispatch::OnManualExecutor onMain{*main};
    testing::FakeAccountService accounts = accountsOfTheTeam();
    calls::testing::FakeAccount history;
    OrbenvaileLiveTesting::FakeSides fakes{*main,
                                           clock,
                                           {.accounts = &accounts,
                                            .config = testing::fullConfig(),
                                            .thisMacID = std::string(64, 'a'),
                                            .callHistory = &history,
                                            .account = [](LiveAccount::Deps& d) {
                                                d.computerName = [] { return std::string("Ann's Desk"); };
                                                d.localAddress = [] {
                                                    return std::optional<std::string>("192.168.1.20");
                                                };
                                            }}};
    LiveCore core{fakes.facade()};
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();

    explicit Rig(bool setUp = true) {
        history.stored = {missedCall(clock.wallMs())};
        fakes.hostAccount.token = "id-token";
        core.setListener(listener);
        if (!setUp) return;
        expectDone(core.start());
        expectDone(signIn());
        core.host().canControl = true;
        core.host().canCurtain = true;
        core.host().handle(HostEvent::viewerReady{{.session = 5, .width = 1280, .height = 720}});
        clock.advance(LiveHost::streamDelay);
        expectDone(core.viewMac("mac-own"));
        fakes.hostAccount.addAllowedClient({"dev-x", "u3", "cy@example.com", 1, std::nullopt});
    }

    dispatch::Async<> signIn() {
        SignInCredential google;
        google.provider = SignInProvider::google;
        google.callbackURL = "com.googleusercontent.apps.1:/oauthredirect?code=c";
        return core.signIn(google);
    }
    void expectDone(dispatch::Async<> job) {
        const auto error = await(std::move(job));
        EXPECT_FALSE(error) << error->message();
    }
    // Runs a job to its end; gives its error, if any.
    std::optional<CoreError> await(dispatch::Async<> job) {
        auto out = testing::start(std::move(job));
        clock.runPending();
        EXPECT_TRUE(out->done());
        if (out->other) return LiveCore::describe(out->other);
        return out->error;
    }
    template <class T>
    std::optional<T> answer(dispatch::Async<T> job) {
        auto out = testing::start(std::move(job));
        clock.runPending();
        return out->value;
    }
    // Places a call to Bo; it rings.
    void callBo() {
        expectDone(core.call("m2", false));
        ASSERT_TRUE(core.calls().call());
    }
    std::optional<CallSnapshot> lastCall() const {
        const auto calls = listener->all<events::Call>();
        if (calls.empty()) return std::nullopt;
        return calls.back().snapshot;
    }
    OrbenvaileLiveTesting::FakeHostEngine& hostEngine() { return *fakes.hostEngines.last; }
    bool hostCalled(const std::string& call) {
        const auto& c = hostEngine().calls;
        return std::find(c.begin(), c.end(), call) != c.end();
    }
    bool viewerCalled(const std::string& call) {
        const auto& c = fakes.viewerEngines.last->calls;
        return std::find(c.begin(), c.end(), call) != c.end();
    }
    const ViewerSession& viewed() { return core.viewing().viewers.at("mac-own")->snapshot; }
};

TEST(LiveCoreSides, TheRigIsSignedInHostingAndViewing) {
    Rig r;
    ASSERT_EQ(r.core.account().session().state, SessionState::ready);
    ASSERT_TRUE(r.core.host().hosting());
    EXPECT_EQ(r.hostEngine().accountUid, std::optional<std::string>("u1"));  // hosting carries the account
    ASSERT_TRUE(r.core.host().hosted.at(5).mayControl);
    ASSERT_TRUE(r.core.viewing().viewers.count("mac-own"));
    EXPECT_EQ(r.fakes.viewerEngines.attempts.back().host, "192.168.1.20");
}

using Run = std::function<std::optional<CoreError>(Rig&)>;
using Check = std::function<bool(Rig&)>;
struct Row {
    const char* operation;
    Run run;
    Check reached;
    bool setUp = true;  // false: the rig is made but not started
};

// What only the call side answers when there is no call to act on.
std::optional<CoreError> refusedUnless(std::optional<CoreError> got, const std::string& sentence) {
    if (got && got->message() == sentence) return std::nullopt;
    return got ? got : CoreError::other("no refusal");
}

const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        // The facade's own.
        {"setListener",
         [](Rig& r) {
             auto fresh = std::make_shared<Listener>();
             r.core.setListener(fresh);
             r.listener->events.clear();
             r.listener = fresh;
             return r.await(r.core.stopViewing("mac-own"));
         },
         [](Rig& r) { return r.listener->events.back() == CoreEvent(events::ViewerEnded{"mac-own"}); }},
        // Account side.
        {"start", [](Rig& r) { return r.await(r.core.start()); },
         [](Rig& r) {
             const auto sessions = r.listener->all<events::Session>();
             const auto missed = r.listener->all<events::MissedCallEvent>();
             return sessions.size() == 1 && sessions[0].snapshot.state == SessionState::signedOut &&
                    sessions[0].snapshot.deviceID == std::string(64, 'a') && missed.size() == 1 &&
                    missed[0].call.id == "missed-1";
         },
         false},
        {"signIn", [](Rig& r) { return r.await(r.signIn()); },
         [](Rig& r) {
             return r.accounts.count("googleFinish") == 1 && r.core.account().session().state == SessionState::ready &&
                    r.core.host().hosting();
         },
         false},
        {"createTeam", [](Rig& r) { return r.await(r.core.createTeam("Lab")); },
         [](Rig& r) { return r.accounts.count("createTeam Lab") == 1; }},
        {"invite", [](Rig& r) { return r.await(r.core.invite("bo@example.com")); },
         [](Rig& r) { return r.accounts.count("invite t1 bo@example.com") == 1; }},
        {"withdrawInvite",
         [](Rig& r) {
             return refusedUnless(r.await(r.core.withdrawInvite("cy@example.com")),
                                  "An invitation cannot be withdrawn yet: it stays valid until cy@example.com "
                                  "answers it.");
         },
         [](Rig& r) {
             const auto sessions = r.listener->all<events::Session>();
             return !sessions.empty() && sessions.back().snapshot.team == r.core.account().session().team &&
                    sessions.back().snapshot.state == SessionState::ready;
         }},
        {"setRole", [](Rig& r) { return r.await(r.core.setRole("u2", TeamRole::admin)); },
         [](Rig& r) { return r.accounts.count("setAdmin t1 u2 true") == 1; }},
        {"acceptInvite", [](Rig& r) { return r.await(r.core.acceptInvite("t9")); },
         [](Rig& r) { return r.accounts.count("acceptInvite t9") == 1; }},
        {"declineInvite", [](Rig& r) { return r.await(r.core.declineInvite("t9")); },
         [](Rig& r) { return r.accounts.count("declineInvite t9") == 1; }},
        {"deleteAccount", [](Rig& r) { return r.await(r.core.deleteAccount()); },
         [](Rig& r) { return r.accounts.count("handovers") == 1 && r.accounts.deleted; }},
        {"publishThisMac",
         [](Rig& r) {
             r.accounts.published.clear();
             return r.await(r.core.publishThisMac(true));
         },
         [](Rig& r) { return r.accounts.published.size() == 1 && r.accounts.published[0].name == "Ann's Desk"; }},
        {"setAllowsBrowsers", [](Rig& r) { return r.await(r.core.setAllowsBrowsers(true)); },
         [](Rig& r) {
             return r.core.allowsBrowsers() && r.core.account().allowsBrowsers() &&
                    r.hostEngine().policy.allowsBrowsers;
         }},
        {"setDirectoryVisible", [](Rig& r) { return r.await(r.core.setDirectoryVisible(true)); },
         [](Rig& r) { return r.core.directoryVisible() && r.core.account().directoryVisible(); }},
        {"open",
         [](Rig& r) -> std::optional<CoreError> {
             const auto proposal = r.answer(r.core.open("orbenvaile://call?who=bo%40example.com"));
             if (!proposal || !*proposal || (*proposal)->person.id != "m2") return CoreError::other("no proposal");
             return std::nullopt;
         },
         [](Rig& r) { return r.core.account().people().size() == 2; }},
        {"setHiddenFromOthers", [](Rig& r) { return r.core.setHiddenFromOthers(true), std::nullopt; },
         [](Rig& r) { return r.core.hiddenFromOthers() && r.core.account().hiddenFromOthers(); }},
        {"signOut",
         [](Rig& r) {
             r.callBo();
             return r.await(r.core.signOut());
         },
         [](Rig& r) {
             // The call ends, then hosting and the viewing sessions.
             return r.accounts.calls.back() == "signOut" &&
                    r.core.account().session().state == SessionState::signedOut && !r.core.calls().call() &&
                    !r.core.host().hosting() && r.core.viewing().viewers.empty();
         }},
        // Host side.
        {"setMayControl", [](Rig& r) { return r.await(r.core.setMayControl("5", false)); },
         [](Rig& r) { return !r.core.host().hosted.at(5).mayControl && r.hostEngine().viewOnly.count(5) == 1; }},
        {"takeBackControl", [](Rig& r) { return r.await(r.core.takeBackControl()); },
         [](Rig& r) { return !r.core.host().hosted.at(5).mayControl && r.fakes.logs.back() == "control taken back"; }},
        {"holdRemoteInput", [](Rig& r) { return r.core.holdRemoteInput(true), std::nullopt; },
         [](Rig& r) { return r.fakes.control->calls.back() == "release held"; }},
        {"releaseRemoteHeld", [](Rig& r) { return r.core.releaseRemoteHeld(), std::nullopt; },
         [](Rig& r) { return r.fakes.control->calls.back() == "release held" && !r.core.host().remoteInputHeld(); }},
        {"closeHostedViewers",
         [](Rig& r) { return r.core.closeHostedViewers("stopped by the person at the Mac"), std::nullopt; },
         [](Rig& r) { return r.hostCalled("closeViewer 5 stopped by the person at the Mac"); }},
        {"hostingWatcherAction", [](Rig& r) { return r.await(r.core.hostingWatcherAction("5")); },
         [](Rig& r) { return r.hostCalled("closeViewer 5 stopped by the person at the Mac"); }},
        {"removeAllowedClient", [](Rig& r) { return r.core.removeAllowedClient("dev-x"), std::nullopt; },
         [](Rig& r) { return r.fakes.hostAccount.allowed.count("dev-x") == 0 && r.fakes.hostAccount.records.empty(); }},
        {"reloadAllowedPeople", [](Rig& r) { return r.await(r.core.reloadAllowedPeople()); },
         [](Rig& r) {
             const auto& allowed = r.core.host().snapshot.alwaysAllowed;
             return allowed.size() == 1 && allowed[0].name == "cy@example.com";
         }},
        {"respondToApproval",
         [](Rig& r) {
             r.core.host().approvals[3] = ApprovalRequest{.id = 3, .name = "Cy"};
             return r.await(r.core.respondToApproval("approval-3", ConsentAnswer::allowView, false));
         },
         [](Rig& r) { return r.hostCalled("approve 3 view"); }},
        {"setOwnDevicesPassword", [](Rig& r) { return r.await(r.core.setOwnDevicesPassword("pw")); },
         [](Rig& r) {
             return r.fakes.passwords.own == std::optional<std::string>("pw") && r.hostCalled("reloadPassword");
         }},
        {"setCurtainPassword", [](Rig& r) { return r.await(r.core.setCurtainPassword("pw")); },
         [](Rig& r) { return r.fakes.passwords.curtain == std::optional<std::string>("pw"); }},
        {"newGuestCode",
         [](Rig& r) -> std::optional<CoreError> {
             if (r.answer(r.core.newGuestCode()) != std::optional<std::string>("ABCD-1001"))
                 return CoreError::other("code");
             return std::nullopt;
         },
         [](Rig& r) { return r.hostEngine().guestCode == std::optional<std::string>("ABCD-1001"); }},
        {"curtainPasswordIsSet",
         [](Rig& r) -> std::optional<CoreError> {
             r.fakes.passwords.curtain = "pw";
             if (r.answer(r.core.curtainPasswordIsSet()) != std::optional(true)) return CoreError::other("not set");
             return std::nullopt;
         },
         [](Rig& r) { return r.fakes.passwords.threads.size() == 1; }},
        {"curtainPasswordMatches",
         [](Rig& r) -> std::optional<CoreError> {
             r.fakes.passwords.curtain = "pw";
             if (r.answer(r.core.curtainPasswordMatches("pw")) != std::optional(true) ||
                 r.answer(r.core.curtainPasswordMatches("nope")) != std::optional(false))
                 return CoreError::other("answers");
             return std::nullopt;
         },
         [](Rig& r) { return r.fakes.passwords.threads.size() == 2; }},
        {"helperChanged", [](Rig& r) { return r.await(r.core.helperChanged(false, false)); },
         [](Rig& r) { return !r.core.host().canControl && !r.core.host().hosted.at(5).mayControl; }},
        {"setUnattended", [](Rig& r) { return r.core.setUnattended(true), std::nullopt; },
         [](Rig& r) { return r.core.host().unattended && r.hostEngine().policy.unattended; }},
        {"setShareSettings",
         [](Rig& r) {
             return r.await(r.core.setShareSettings({VideoQuality::low, 5, 12}));
         },
         [](Rig& r) {
             // The call side reads the same rate; the stream already running stays on its display
             // until the next start.
             const auto& running = *r.fakes.media.streams.back();
             return r.core.host().shareDisplay == 12u && r.core.host().shareFramesPerSecond == 5 &&
                    r.fakes.sides().directory.framesPerSecond() == 5 && running.restarts.empty() &&
                    running.display() == 11u;
         }},
        // Viewing side.
        {"viewMac", [](Rig& r) { return r.await(r.core.viewMac("m2")); },
         [](Rig& r) {
             return r.core.viewing().viewers.count("m2") == 1 &&
                    r.fakes.viewerEngines.attempts.back().host == "10.0.0.2";
         }},
        {"cancelScreenRequest",
         [](Rig& r) {
             r.core.viewing().pendingScreenRequest = "mac-own";
             return r.await(r.core.cancelScreenRequest());
         },
         [](Rig& r) {
             return !r.core.viewing().pendingScreenRequest && r.core.viewing().viewers.empty() &&
                    r.listener->all<events::ScreenRequestPending>().size() == 1;
         }},
        {"stopViewing", [](Rig& r) { return r.await(r.core.stopViewing("mac-own")); },
         [](Rig& r) { return r.fakes.viewerEngines.last->stopped && r.core.viewing().viewers.empty(); }},
        {"setViewerMode", [](Rig& r) { return r.await(r.core.setViewerMode("mac-own", false)); },
         [](Rig& r) { return r.viewed().mode == ScreenShareMode::view; }},
        {"setCurtainForViewer",
         [](Rig& r) {
             r.core.viewing().makeRelay("mac-own")->onEvent(
                 {OrbenvaileEngine::ViewerEvent::state{{OrbenvaileEngine::ViewerState::streaming{}}}});
             r.clock.runPending();
             return r.await(r.core.setCurtainForViewer("mac-own", true));
         },
         [](Rig& r) { return r.viewerCalled("setCurtain up"); }},
        {"setDrawing", [](Rig& r) { return r.await(r.core.setDrawing("mac-own", true)); },
         [](Rig& r) { return r.viewed().isDrawing; }},
        {"submitViewerPassword", [](Rig& r) { return r.await(r.core.submitViewerPassword("mac-own", "pw")); },
         [](Rig& r) { return r.viewerCalled("providePassword pw"); }},
        // Call side.
        {"call", [](Rig& r) { return r.await(r.core.call("m2", false)); },
         [](Rig& r) {
             const auto& call = r.core.calls().call();
             return call && r.fakes.viewerEngines.attempts.back().host == "10.0.0.2" && r.lastCall() &&
                    r.lastCall()->phase != CallPhase::connected;
         }},
        {"joinCall",
         [](Rig& r) { return refusedUnless(r.await(r.core.joinCall("call-9")), "That call is not reachable."); },
         [](Rig& r) { return !r.core.calls().call(); }},
        {"answerJoinRequest", [](Rig& r) { return r.await(r.core.answerJoinRequest("approval-9", true)); },
         [](Rig& r) {
             const auto ended = r.listener->all<events::IncomingCallEnded>();
             return !ended.empty() && ended.back().id == "approval-9";
         }},
        {"shareScreenInCall",
         [](Rig& r) {
             r.callBo();
             return refusedUnless(r.await(r.core.shareScreenInCall(true)), "Screen sharing needs a connected call.");
         },
         [](Rig& r) { return r.lastCall() && !r.lastCall()->isSharingScreen; }},
        {"hangUp",
         [](Rig& r) {
             r.callBo();
             r.core.hangUp();
             r.clock.runPending();
             return std::nullopt;
         },
         [](Rig& r) { return !r.core.calls().call() && !r.core.callConnected(); }},
        {"setCamera",
         [](Rig& r) {
             r.callBo();
             return r.await(r.core.setCamera(true));
         },
         [](Rig& r) { return r.lastCall() && r.lastCall()->isCameraOn; }},
        {"selectCamera",
         [](Rig& r) {
             r.callBo();
             return r.await(r.core.selectCamera("cam-2", true));
         },
         [](Rig& r) { return r.lastCall() && r.lastCall()->isCameraOn; }},
        {"publishCall",
         [](Rig& r) {
             r.callBo();
             r.listener->events.clear();
             r.core.publishCall();
             return std::nullopt;
         },
         [](Rig& r) { return r.listener->all<events::Call>().size() == 1; }},
        {"setMuted",
         [](Rig& r) {
             r.callBo();
             r.core.setMuted(true);
             return std::nullopt;
         },
         [](Rig& r) { return r.core.muted() && r.core.calls().audio().muted() && r.lastCall()->isMuted; }},
        {"setMicGate", [](Rig& r) { return r.core.setMicGate(false, -30.0f), std::nullopt; },
         [](Rig& r) {
             auto& audio = r.core.calls().audio();
             audio.start([](const calls::Bytes&) {});
             r.clock.runPending();
             const auto* mic = r.fakes.callMedia.mic;
             const bool gated = mic && !mic->gates.empty() && mic->gates.back() == std::pair(false, -30.0f);
             audio.stop();
             return gated;
         }},
        {"setAudioDevices", [](Rig& r) { return r.core.setAudioDevices("mic-2", std::nullopt), std::nullopt; },
         [](Rig& r) {
             return r.fakes.audioDevices ==
                    decltype(r.fakes.audioDevices){{std::optional<std::string>("mic-2"), std::nullopt}};
         }},
    };
    return table;
}

// The viewed Mac started again on another port while the session waits to try again: the next
// read of the directory, while the people list shows, sends the next try to the new port, though
// the session lost the host before that read.
TEST(LiveCoreSides, ASessionTryingAgainGoesWhereTheNewestReadSaysTheHostListens) {
    Rig r;
    r.expectDone(r.core.setDirectoryVisible(true));
    const auto engine = r.fakes.viewerEngines.last;
    EXPECT_EQ(r.fakes.viewerEngines.attempts.back().controlPort, 47800);
    const auto setHosts = [&] {
        std::vector<std::string> out;
        for (const auto& c : engine->calls)
            if (c.starts_with("setHost")) out.push_back(c);
        return out;
    };
    const auto refused =
        OrbenvaileEngine::ViewerEvent{OrbenvaileEngine::ViewerEvent::state{{OrbenvaileEngine::ViewerState::reconnecting{
            "cannot reach the other side: Connection refused", 2000, OrbenvaileEngine::CloseKind::unreachable}}}};
    r.core.viewing().makeRelay("mac-own")->onEvent(refused);
    r.clock.runPending();
    EXPECT_EQ(r.viewed().banner, "Reconnecting… (cannot reach the other side: Connection refused)");
    EXPECT_EQ(setHosts(), std::vector<std::string>{});  // the list it has is new: nothing else known

    r.accounts.directory.people[0].mac->port = 47900;
    const auto reads = r.accounts.count("snapshot");
    r.clock.advance(LiveAccount::visiblePoll);
    r.clock.runPending();
    EXPECT_EQ(r.accounts.count("snapshot"), reads + 1);
    EXPECT_EQ(setHosts(), std::vector<std::string>{"setHost 192.168.1.20:47900"});
    EXPECT_EQ(r.fakes.logs.back(), "viewer mac-own now at 192.168.1.20:47900");

    // Another refusal of the old port's try, and reads that say nothing new, change nothing more.
    r.core.viewing().makeRelay("mac-own")->onEvent(refused);
    r.clock.advance(LiveAccount::visiblePoll);
    r.clock.runPending();
    EXPECT_EQ(setHosts(), std::vector<std::string>{"setHost 192.168.1.20:47900"});
    EXPECT_FALSE(engine->stopped);
}

// A colleague proved by his device key watches before any read names him; the next read of the
// directory names his card, and the hosting snapshot carries that name.
TEST(LiveCoreSides, AViewersCardTakesTheNameOfTheNewestRead) {
    Rig r;
    r.expectDone(r.core.setDirectoryVisible(true));
    r.core.host().handle(HostEvent::viewerReady{
        {.session = 6, .device = DeviceRecord{"u-cy-123", std::nullopt, {4, 6}}, .width = 1280, .height = 720}});
    const auto shown = [&]() -> std::optional<std::string> {
        const auto hosting = r.listener->all<events::Hosting>();
        if (hosting.empty()) return std::nullopt;
        for (const auto& w : hosting.back().snapshot.watchers)
            if (w.id == "6") return w.name;
        return std::nullopt;
    };
    EXPECT_EQ(shown(), "Account u-cy-123");

    r.accounts.directory.teams[0].people.push_back(testing::teamPerson("u-cy-123", "cy@example.com", false, "Cy Ray"));
    const auto reads = r.accounts.count("snapshot");
    r.clock.advance(LiveAccount::visiblePoll);
    r.clock.runPending();
    ASSERT_EQ(r.accounts.count("snapshot"), reads + 1);
    EXPECT_EQ(r.core.host().hosted.at(6).name, "cy@example.com");
    EXPECT_EQ(shown(), "cy@example.com");
}

TEST(LiveCoreSides, EveryOperationReachesItsSide) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.operation);
        Rig r(row.setUp);
        const auto error = row.run(r);
        EXPECT_FALSE(error) << error->message();
        EXPECT_TRUE(row.reached(r));
    }
}

// The operations as the facade declares them: every one it overrides has a row, and every row
// names one of them.
TEST(LiveCoreSides, TheTableHasARowForEveryOperation) {
    std::ifstream header(ORBENVAILE_LIVECORE_HEADER);
    ASSERT_TRUE(header) << ORBENVAILE_LIVECORE_HEADER;
    std::set<std::string> declared;
    const std::regex operation(R"(\b(\w+)\([^()]*(\([^()]*\))?[^()]*\)\s*(const\s*)?override;)");
    for (std::string line; std::getline(header, line);) {
        std::smatch m;
        if (std::regex_search(line, m, operation) && m[1] != "LiveCore") declared.insert(m[1]);
    }
    std::set<std::string> named;
    for (const Row& row : rows()) EXPECT_TRUE(named.insert(row.operation).second) << "twice: " << row.operation;
    std::vector<std::string> withoutRow, notDeclared;
    std::set_difference(declared.begin(), declared.end(), named.begin(), named.end(), std::back_inserter(withoutRow));
    std::set_difference(named.begin(), named.end(), declared.begin(), declared.end(), std::back_inserter(notDeclared));
    EXPECT_EQ(withoutRow, std::vector<std::string>{}) << "operations without a row";
    EXPECT_EQ(notDeclared, std::vector<std::string>{}) << "rows of no operation";
    EXPECT_EQ(declared.size(), 51u);
}

}  // namespace
}  // namespace Orbenvaile::live
