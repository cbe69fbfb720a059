// The facade composed as the application composes it: its account, host and viewing sides, each
// real and on fakes of the engines, and every operation reaching the side that does it.
#include <gtest/gtest.h>

#include "AccountFixture.hpp"
#include "AsyncRun.hpp"
#include "Orbenvaile/LiveCore/LiveCore.hpp"
#include "dispatch/ManualClock.hpp"
#include "testing/live/FakeControlService.hpp"
#include "testing/live/FakeHostEngine.hpp"
#include "testing/live/FakeHostMedia.hpp"
#include "testing/live/FakePasteboard.hpp"
#include "testing/live/FakeViewerEngine.hpp"

namespace Orbenvaile::live {
namespace {

using Fakes = OrbenvaileLiveTesting::FakeHostEngine;

struct Listener final : CoreEventListener {
    std::vector<CoreEvent> events;
    void post(CoreEvent event) override { events.push_back(std::move(event)); }
};

// A signed-in facade in a team, hosting one viewer (session 5, allowed to control) and viewing the
// own Mac "mac-own".
struct Rig {
    dispatch::ManualClock clock;
    std::unique_ptr<dispatch::Executor> main = clock.makeExecutor({"main", "orbenvaile"});
    std::unique_ptr<dispatch::Executor> worker = clock.makeExecutor(dispatch::QueueName::fromLabel("orbenvaile.work"));
    // Host side.
    OrbenvaileLiveTesting::FakeHostEngineFactory hostEngines;
    OrbenvaileLiveTesting::FakePasteboard board;
    OrbenvaileLiveTesting::RecordingCallSide callSide;
    OrbenvaileLiveTesting::FakeAccountEngine hostAccount;
    OrbenvaileLiveTesting::FakePasswordStore passwords;
    OrbenvaileLiveTesting::FakeHostMedia media;
    std::shared_ptr<OrbenvaileLiveTesting::FakeControlService> control =
        std::make_shared<OrbenvaileLiveTesting::FakeControlService>();
    // Viewing side.
    OrbenvaileLiveTesting::FakeViewerEngineFactory viewerEngines;
    OrbenvaileLiveTesting::FakeViewerScreens screens{clock};
    // Account side.
    testing::FakeAccountService accounts;
    testing::FakeRevoker revoker;

    std::vector<std::string> logs;
    std::shared_ptr<Listener> listener = std::make_shared<Listener>();
    CoreEvents events;
    std::unique_ptr<LiveHost> hostSide;
    std::unique_ptr<LiveViewing> viewingSide;
    std::unique_ptr<LiveAccount> accountSide;
    std::unique_ptr<LiveCore> facade;
    LiveCore& core;

    Rig() : core(compose()) {
        core.setListener(listener);
        core.host()->canControl = true;
        core.host()->canCurtain = true;
        await(core.start());
        SignInCredential google;
        google.provider = SignInProvider::google;
        google.callbackURL = "com.googleusercontent.apps.1:/oauthredirect?code=c";
        await(core.signIn(google));
        core.host()->handle(HostEvent::viewerReady{{.session = 5, .width = 1280, .height = 720}});
        clock.advance(LiveHost::streamDelay);
        await(core.viewMac("mac-own"));
        hostAccount.addAllowedClient({"dev-x", "u3", "cy@example.com", 1, std::nullopt});
    }
    ~Rig() {
        hostSide->stopHosting();
        viewingSide->endAll();
    }

    // The sides as the application links them, then the facade over them.
    LiveCore& compose() {
        auto log = [this](const std::string& line) { logs.push_back(line); };
        LiveHost::Deps host{.main = *main, .clock = clock, .engines = hostEngines, .pasteboard = board,
                            .calls = callSide, .account = &hostAccount};
        host.log = log;
        host.passwords = &passwords;
        host.worker = worker.get();
        host.media = &media;
        host.control = control;
        host.mainDisplay = [] { return 11u; };
        host.emit = events.sink();
        host.sendToViewedMacs = [this](const std::string& text) { toViewedMacs(*viewingSide)(text); };
        hostSide = std::make_unique<LiveHost>(std::move(host), LiveHost::Config{});

        LiveViewing::Deps viewing{.main = *main, .clock = clock, .engines = viewerEngines, .screens = screens};
        viewing.log = log;
        viewing.emit = events.sink();
        viewing.takeClipboard = throughClipboardWatch(*hostSide);
        viewing.findMac = [](const std::string& id) -> std::optional<MacRecord> {
            if (id != "mac-own") return std::nullopt;
            return MacRecord{"mac-own", "u1", "Studio", "192.168.1.20", 47800, {4, 1, 2, 3}, true, true};
        };
        viewing.findPerson = [](const std::string& id) -> std::optional<Person> {
            if (id != "mac-own") return std::nullopt;
            Person p;
            p.id = id;
            p.name = "Studio";
            p.uid = "u1";
            return p;
        };
        viewing.signedInUid = [] { return std::optional<std::string>("u1"); };
        viewing.credential = [](const MacRecord&, std::function<void(std::optional<ViewerCredential>)> done) {
            done(ViewerCredential{"u1", std::nullopt});
        };
        viewingSide = std::make_unique<LiveViewing>(std::move(viewing), LiveViewing::Config{});

        accounts.directory.teams.push_back({"t1", "Design", {testing::teamPerson("u1", "ann@example.com", true)}, {}});
        PersonRecord bo;
        bo.id = "m2";
        bo.uid = "u2";
        bo.name = "Bo";
        bo.email = "bo@example.com";
        bo.online = true;
        accounts.directory.people.push_back(bo);
        LiveAccount::Deps account{*main, clock};
        account.account = &accounts;
        account.revoker = &revoker;
        account.config = testing::fullConfig();
        account.identityKey = std::vector<std::uint8_t>(65, 4);
        account.thisMacID = std::string(64, 'a');
        account.log = log;
        account.computerName = [] { return std::string("Ann's Desk"); };
        account.localAddress = [] { return std::optional<std::string>("192.168.1.20"); };
        account.post = events.sink();
        account.hooks = sideHooks(hostSide.get(), viewingSide.get(), nullptr);
        accountSide = std::make_unique<LiveAccount>(std::move(account));
        facade = std::make_unique<LiveCore>("dev-1", LiveCore::Sides{.events = &events,
                                                                     .account = accountSide.get(),
                                                                     .host = hostSide.get(),
                                                                     .viewing = viewingSide.get()});
        return *facade;
    }

    // Runs a job to its end; gives its error, if any.
    std::optional<CoreError> await(dispatch::Async<> job) {
        auto out = testing::start(std::move(job));
        clock.runPending();
        EXPECT_TRUE(out->done());
        if (out->other) return LiveCore::describe(out->other);
        return out->error;
    }
    Fakes& hostEngine() { return *hostEngines.last; }
    bool hostCalled(const std::string& call) {
        const auto& c = hostEngine().calls;
        return std::find(c.begin(), c.end(), call) != c.end();
    }
    bool viewerCalled(const std::string& call) {
        const auto& c = viewerEngines.last->calls;
        return std::find(c.begin(), c.end(), call) != c.end();
    }
    const ViewerSession& viewed() { return core.viewing()->viewers.at("mac-own")->snapshot; }
};

TEST(LiveCoreSides, TheRigIsSignedInHostingAndViewing) {
    Rig r;
    ASSERT_EQ(r.core.account()->session().state, SessionState::ready);
    ASSERT_TRUE(r.core.host()->hosting());
    EXPECT_EQ(r.hostEngine().accountUid, std::optional<std::string>("u1"));  // hosting carries the account
    ASSERT_TRUE(r.core.host()->hosted.at(5).mayControl);
    ASSERT_TRUE(r.core.viewing()->viewers.count("mac-own"));
}

TEST(LiveCoreSides, EveryOperationReachesItsSide) {
    using Check = std::function<bool(Rig&)>;
    using Run = std::function<std::optional<CoreError>(Rig&)>;
    const struct Row {
        const char* operation;
        Run run;
        Check reached;
    } rows[] = {
        // Account side.
        {"createTeam", [](Rig& r) { return r.await(r.core.createTeam("Lab")); },
         [](Rig& r) { return r.accounts.count("createTeam Lab") == 1; }},
        {"invite", [](Rig& r) { return r.await(r.core.invite("bo@example.com")); },
         [](Rig& r) { return r.accounts.count("invite t1 bo@example.com") == 1; }},
        {"setRole", [](Rig& r) { return r.await(r.core.setRole("u2", TeamRole::admin)); },
         [](Rig& r) { return r.accounts.count("setAdmin t1 u2 true") == 1; }},
        {"acceptInvite", [](Rig& r) { return r.await(r.core.acceptInvite("t9")); },
         [](Rig& r) { return r.accounts.count("acceptInvite t9") == 1; }},
        {"declineInvite", [](Rig& r) { return r.await(r.core.declineInvite("t9")); },
         [](Rig& r) { return r.accounts.count("declineInvite t9") == 1; }},
        {"deleteAccount", [](Rig& r) { return r.await(r.core.deleteAccount()); },
         [](Rig& r) { return r.accounts.count("handovers") == 1 && r.accounts.deleted; }},
        {"publishThisMac", [](Rig& r) { return r.await(r.core.publishThisMac(true)); },
         [](Rig& r) { return r.accounts.count("publishMac") >= 2; }},
        {"setAllowsBrowsers", [](Rig& r) { return r.await(r.core.setAllowsBrowsers(true)); },
         [](Rig& r) { return r.core.account()->allowsBrowsers() && r.hostEngine().policy.allowsBrowsers; }},
        {"setDirectoryVisible", [](Rig& r) { return r.await(r.core.setDirectoryVisible(true)); },
         [](Rig& r) { return r.core.account()->directoryVisible(); }},
        {"open",
         [](Rig& r) -> std::optional<CoreError> {
             auto out = testing::start(r.core.open("orbenvaile://call?who=bo%40example.com"));
             r.clock.runPending();
             if (!out->value || !*out->value || (*out->value)->person.id != "m2") return CoreError::other("no proposal");
             return std::nullopt;
         },
         [](Rig&) { return true; }},
        {"setHiddenFromOthers", [](Rig& r) { return r.core.setHiddenFromOthers(true), std::nullopt; },
         [](Rig& r) { return r.core.account()->hiddenFromOthers(); }},
        {"signOut", [](Rig& r) { return r.await(r.core.signOut()); },
         [](Rig& r) {
             return r.accounts.calls.back() == "signOut" && r.core.account()->session().state == SessionState::signedOut &&
                    !r.core.host()->hosting() && r.core.viewing()->viewers.empty();
         }},
        // Host side.
        {"setMayControl", [](Rig& r) { return r.await(r.core.setMayControl("5", false)); },
         [](Rig& r) {
             return !r.core.host()->hosted.at(5).mayControl && r.hostEngine().viewOnly.count(5) == 1;
         }},
        {"takeBackControl", [](Rig& r) { return r.await(r.core.takeBackControl()); },
         [](Rig& r) { return !r.core.host()->hosted.at(5).mayControl && r.logs.back() == "control taken back"; }},
        {"closeHostedViewers", [](Rig& r) { return r.core.closeHostedViewers("stopped by the person at the Mac"), std::nullopt; },
         [](Rig& r) { return r.hostCalled("closeViewer 5 stopped by the person at the Mac"); }},
        {"hostingWatcherAction", [](Rig& r) { return r.await(r.core.hostingWatcherAction("5")); },
         [](Rig& r) { return r.hostCalled("closeViewer 5 stopped by the person at the Mac"); }},
        {"removeAllowedClient", [](Rig& r) { return r.core.removeAllowedClient("dev-x"), std::nullopt; },
         [](Rig& r) { return r.hostAccount.allowed.count("dev-x") == 0 && r.hostAccount.records.empty(); }},
        {"reloadAllowedPeople", [](Rig& r) { return r.await(r.core.reloadAllowedPeople()); },
         [](Rig& r) {
             const auto& allowed = r.core.host()->snapshot.alwaysAllowed;
             return allowed.size() == 1 && allowed[0].name == "cy@example.com";
         }},
        {"respondToApproval",
         [](Rig& r) {
             r.core.host()->approvals[3] = ApprovalRequest{.id = 3, .name = "Cy"};
             return r.await(r.core.respondToApproval("approval-3", ConsentAnswer::allowView, false));
         },
         [](Rig& r) { return r.hostCalled("approve 3 view"); }},
        {"setOwnDevicesPassword", [](Rig& r) { return r.await(r.core.setOwnDevicesPassword("pw")); },
         [](Rig& r) { return r.passwords.own == std::optional<std::string>("pw") && r.hostCalled("reloadPassword"); }},
        {"setCurtainPassword", [](Rig& r) { return r.await(r.core.setCurtainPassword("pw")); },
         [](Rig& r) { return r.passwords.curtain == std::optional<std::string>("pw"); }},
        {"newGuestCode",
         [](Rig& r) -> std::optional<CoreError> {
             auto out = testing::start(r.core.newGuestCode());
             r.clock.runPending();
             if (out->error) return out->error;
             return out->value == std::optional<std::string>("ABCD-1001") ? std::nullopt
                                                                            : std::optional(CoreError::other("code"));
         },
         [](Rig& r) { return r.hostEngine().guestCode == std::optional<std::string>("ABCD-1001"); }},
        {"curtainPasswordIsSet and curtainPasswordMatches",
         [](Rig& r) -> std::optional<CoreError> {
             r.passwords.curtain = "pw";
             auto set = testing::start(r.core.curtainPasswordIsSet());
             auto right = testing::start(r.core.curtainPasswordMatches("pw"));
             auto wrong = testing::start(r.core.curtainPasswordMatches("nope"));
             r.clock.runPending();
             if (set->value != std::optional(true) || right->value != std::optional(true) ||
                 wrong->value != std::optional(false))
                 return CoreError::other("answers");
             return std::nullopt;
         },
         [](Rig& r) { return r.passwords.threads.size() == 3; }},
        {"helperChanged", [](Rig& r) { return r.await(r.core.helperChanged(false, false)); },
         [](Rig& r) { return !r.core.host()->canControl && !r.core.host()->hosted.at(5).mayControl; }},
        {"setUnattended", [](Rig& r) { return r.core.setUnattended(true), std::nullopt; },
         [](Rig& r) { return r.core.host()->unattended && r.hostEngine().policy.unattended; }},
        {"setShareSettings", [](Rig& r) { return r.await(r.core.setShareSettings({VideoQuality::low, 5, 7})); },
         [](Rig& r) { return r.core.host()->shareDisplay == 7u && r.core.host()->shareFramesPerSecond == 5; }},
        // Viewing side.
        {"stopViewing", [](Rig& r) { return r.await(r.core.stopViewing("mac-own")); },
         [](Rig& r) { return r.viewerEngines.last->stopped && r.core.viewing()->viewers.empty(); }},
        {"setViewerMode", [](Rig& r) { return r.await(r.core.setViewerMode("mac-own", false)); },
         [](Rig& r) { return r.viewed().mode == ScreenShareMode::view; }},
        {"setDrawing", [](Rig& r) { return r.await(r.core.setDrawing("mac-own", true)); },
         [](Rig& r) { return r.viewed().isDrawing; }},
        {"submitViewerPassword", [](Rig& r) { return r.await(r.core.submitViewerPassword("mac-own", "pw")); },
         [](Rig& r) { return r.viewerCalled("providePassword pw"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.operation);
        Rig r;
        const auto error = row.run(r);
        EXPECT_FALSE(error) << error->message();
        EXPECT_TRUE(row.reached(r));
    }
}

}  // namespace
}  // namespace Orbenvaile::live
