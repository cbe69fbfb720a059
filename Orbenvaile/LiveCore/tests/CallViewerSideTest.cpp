// The viewer side as the call driver sees it: a call link opens as a session with the link's
// options, its camera pictures, streaming changes and close go to the call side, its call
// operations reach the engine; a failing engine keeps nothing; the hooks made for the call driver
// reach its call.
#include <gtest/gtest.h>

#include <algorithm>

#include "../../calls/tests/CallFakes.hpp"
#include "Orbenvaile/LiveCore/CallViewerSide.hpp"
#include "ViewerFixture.hpp"

namespace Orbenvaile::live {
namespace {

namespace E = OrbenvaileEngine;

struct CallViewerSideTest : ViewerFixture {
    std::vector<std::string> seen;

    LiveViewing::CallHooks recorder() {
        LiveViewing::CallHooks h;
        h.linkUpdated = [this](const LiveViewer& v) { seen.push_back("updated " + v.id); };
        h.linkStreaming = [this](const LiveViewer& v, bool on) {
            seen.push_back("streaming " + v.id + (on ? " on" : " off"));
        };
        h.linkClosed = [this](const LiveViewer& v, CloseKind, const std::string& r) {
            seen.push_back("closed " + v.id + " " + r);
        };
        h.receiveCameraFrame = [this](const std::string& k, const E::Data& f, bool key) {
            seen.push_back("camera " + k + " " + std::to_string(f.size()) + (key ? " key" : ""));
        };
        return h;
    }

    static calls::LinkSpec spec() {
        calls::LinkSpec s;
        s.viewerID = "call-link-1";
        s.personID = "bo";
        s.name = "Bo";
        s.options.host = "10.0.0.9";
        s.options.controlPort = 47810;
        s.options.trustedHostKey = {4, 5, 6};
        s.options.account = calls::AccountCredential{"uid-me", "token"};
        s.options.call = true;
        s.options.camera = true;
        s.options.audio = true;
        s.options.fallback = std::make_pair(std::string("relay.example.net"), std::uint16_t{3478});
        s.logSuffix = " (call)";
        return s;
    }
};

TEST_F(CallViewerSideTest, CallLinkRunsAsASessionAndReportsToTheCallSide) {
    auto side = make();
    side->setCallHooks(recorder());
    CallViewerSide viewers(*side);

    auto link = viewers.open(spec());
    ASSERT_TRUE(link);
    EXPECT_TRUE(viewers.has("call-link-1"));
    // Its window's close leaves it to the call.
    EXPECT_TRUE(side->viewers.at("call-link-1")->snapshot.inCall);
    ASSERT_EQ(engines.attempts.size(), 1u);
    const auto& o = engines.attempts[0];
    EXPECT_EQ(o.host, "10.0.0.9");
    EXPECT_EQ(o.controlPort, 47810);
    EXPECT_TRUE(o.call && o.camera && o.audio);
    EXPECT_FALSE(o.clipboard || o.files || o.joinCall);
    const auto* account = std::get_if<E::ViewerCredential::account>(&o.credential.value);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->uid, "uid-me");
    ASSERT_TRUE(o.fallback);
    EXPECT_EQ(o.fallback->host, "relay.example.net");
    EXPECT_EQ(logs.back(), "viewing call-link-1 at 10.0.0.9:47810 (call)");

    link->stopRinging(true);
    link->callAdd("uid-cy", "Cy");
    link->sendAudio({1, 2, 3});
    link->setCamera(true);
    link->submitCamera({9, 9}, true);
    EXPECT_EQ(engines.last->calls, (std::vector<std::string>{"stopRinging elsewhere", "callAdd uid-cy Cy",
                                                             "sendAudio 3", "setCamera on", "submitCamera 2 key"}));

    E::CameraFrame frame;
    frame.source = 2;
    frame.data = {1, 2, 3, 4};
    frame.isKeyframe = true;
    engines.sink->onCamera(frame);
    deliver(*side, "call-link-1", streaming());
    deliver(*side, "call-link-1", streaming());
    deliver(*side, "call-link-1", state({E::ViewerState::reconnecting{"lost", 1000, E::CloseKind::dropped}}));
    deliver(*side, "call-link-1", closed("hung up"));
    EXPECT_EQ(seen, (std::vector<std::string>{"camera link|bo|2 4 key", "streaming call-link-1 on",
                                              "updated call-link-1", "streaming call-link-1 off",
                                              "closed call-link-1 hung up"}));
    EXPECT_FALSE(viewers.has("call-link-1"));
    EXPECT_TRUE(engines.last->stopped);
}

TEST_F(CallViewerSideTest, FailingEngineKeepsNothingAndEndStopsTheSession) {
    auto side = make();
    CallViewerSide viewers(*side);
    engines.failure = "host unreachable";
    EXPECT_THROW(viewers.open(spec()), CoreError);
    EXPECT_FALSE(viewers.has("call-link-1"));

    engines.failure.reset();
    auto s = spec();
    s.isCall = false;
    s.options.account.reset();
    s.options.guest = calls::GuestCredential{"Me", "123456"};
    viewers.open(s);
    EXPECT_TRUE(std::holds_alternative<E::ViewerCredential::guest>(engines.attempts.back().credential.value));
    viewers.end("call-link-1");
    EXPECT_FALSE(viewers.has("call-link-1"));
    EXPECT_TRUE(engines.last->stopped);
}

// A call link tells the Mac it rings this computer's main screen in pixels, as every session does,
// and the default size only without a main screen.
TEST(CallViewerSideScreen, ACallLinkAnnouncesTheMainScreenInPixels) {
    struct Row {
        const char* name;
        std::optional<ScreenMetrics> screen;
        std::int64_t width, height;
    };
    const Row rows[] = {
        {"a 1512 x 982 screen at twice its points", ScreenMetrics{1512, 982, 2}, 3024, 1964},
        {"a 1024 x 640 screen", ScreenMetrics{1024, 640, 1}, 1024, 640},
        {"no main screen", std::nullopt, 2560, 1440},
    };
    for (const auto& row : rows) {
        calls::testing::Rig rig;
        rig.addPerson("bo", "Bo");
        OrbenvaileLiveTesting::FakeViewerEngineFactory engines;
        OrbenvaileLiveTesting::FakeViewerScreens screens(rig.clock);
        screens.screen = row.screen;
        LiveViewing side(LiveViewing::Deps{.main = *rig.main, .clock = rig.clock, .engines = engines, .screens = screens},
                         LiveViewing::Config{});
        CallViewerSide viewers(side);
        rig.driver = std::make_unique<calls::CallDriver>(
            calls::CallDriver::Deps{*rig.main, rig.clock, rig.machines, rig.host, viewers, rig.directory, &rig.account,
                                    rig.media, rig.config, [](CoreEvent) {}, [](const std::string&) {}});
        const auto placed = calls::testing::start(rig.driver->placeCall("bo", false));
        rig.clock.runPending();
        ASSERT_TRUE(placed->done) << row.name;
        ASSERT_EQ(engines.attempts.size(), 1u) << row.name;
        EXPECT_EQ(engines.attempts[0].width, row.width) << row.name;
        EXPECT_EQ(engines.attempts[0].height, row.height) << row.name;
        rig.driver.reset();
        side.endAll();
    }
}

// A viewer side whose call hooks reach the rig's driver, keeping what it emits.
struct HookedSide {
    explicit HookedSide(calls::testing::Rig& rig) : screens(rig.clock) {
        LiveViewing::Deps deps{.main = *rig.main, .clock = rig.clock, .engines = engines, .screens = screens};
        deps.calls = callHooks(*rig.driver);
        deps.emit = [this](CoreEvent e) { emitted.push_back(std::move(e)); };
        side = std::make_unique<LiveViewing>(std::move(deps), LiveViewing::Config{});
    }
    ~HookedSide() { side->endAll(); }
    void deliver(const std::string& id, E::ViewerEvent event) { side->makeRelay(id)->onEvent(event); }
    // The session as its window last showed it.
    std::optional<ViewerSession> lastShown(const std::string& id) const {
        std::optional<ViewerSession> shown;
        for (const auto& e : emitted) {
            const auto* updated = std::get_if<events::ViewerUpdated>(&e);
            if (updated && updated->session.id == id) shown = updated->session;
        }
        return shown;
    }
    bool ended(const std::string& id) const {
        return std::any_of(emitted.begin(), emitted.end(), [&](const CoreEvent& e) {
            const auto* ended = std::get_if<events::ViewerEnded>(&e);
            return ended && ended->id == id;
        });
    }

    OrbenvaileLiveTesting::FakeViewerEngineFactory engines;
    OrbenvaileLiveTesting::FakeViewerScreens screens;
    std::vector<CoreEvent> emitted;
    std::unique_ptr<LiveViewing> side;
};

E::ViewerEvent sharing(std::optional<bool> on) {
    E::ControlStatus status;
    status.sharing = on;
    return {E::ViewerEvent::controlStatus{status}};
}

// The hub's screen arriving on a call link names its sharer in the call the driver publishes, which
// the call strip ("<name> is sharing") and the popover's "sharing to you" read; when the hub stops
// sharing, the picture goes and the call no longer names it, until it shares again.
TEST(CallViewerSideHooks, TheHubsPictureOnACallLinkNamesItsSharerWhileItShares) {
    calls::testing::Rig rig;
    rig.addPerson("bo", "Bo");
    auto placed = calls::testing::start(rig.driver->placeCall("bo", false));
    rig.clock.runPending();
    ASSERT_TRUE(placed->done);
    ASSERT_TRUE(rig.driver->call());

    HookedSide hooked(rig);
    auto link = CallViewerSide(*hooked.side).open(CallViewerSideTest::spec());
    const E::ViewerEvent stream{E::ViewerEvent::stream{{1, 1920, 1080, 1920, 1080, "h264"}}};
    hooked.deliver("call-link-1", {E::ViewerEvent::state{{E::ViewerState::streaming{}}}});
    hooked.deliver("call-link-1", sharing(true));
    hooked.deliver("call-link-1", stream);
    rig.clock.runPending();
    EXPECT_EQ(rig.driver->call()->snapshot.sharerID, "bo");
    ASSERT_FALSE(rig.all<events::Call>().empty());
    EXPECT_EQ(rig.all<events::Call>().back().snapshot.sharerID, "bo");

    // A status that says nothing of sharing leaves the share as it is.
    hooked.deliver("call-link-1", sharing(std::nullopt));
    rig.clock.runPending();
    EXPECT_EQ(rig.driver->call()->snapshot.sharerID, "bo");
    EXPECT_FALSE(hooked.ended("call-link-1"));

    hooked.deliver("call-link-1", sharing(false));
    rig.clock.runPending();
    EXPECT_EQ(rig.driver->call()->snapshot.sharerID, std::nullopt);
    EXPECT_EQ(rig.all<events::Call>().back().snapshot.sharerID, std::nullopt) << "the status still names Bo";
    // Its window stays, waiting, so that the next share shows in the same canvas.
    EXPECT_FALSE(hooked.ended("call-link-1"));
    const auto shown = hooked.lastShown("call-link-1");
    ASSERT_TRUE(shown);
    EXPECT_FALSE(shown->connected) << "the hub's last picture is still shown";
    ASSERT_TRUE(hooked.side->viewers.count("call-link-1")) << "the link itself stays";
    EXPECT_FALSE(hooked.side->viewers.at("call-link-1")->hasPicture);

    // Sharing again brings the picture and the name back.
    hooked.emitted.clear();
    hooked.deliver("call-link-1", sharing(true));
    hooked.deliver("call-link-1", stream);
    rig.clock.runPending();
    EXPECT_EQ(rig.driver->call()->snapshot.sharerID, "bo");
    EXPECT_TRUE(hooked.side->viewers.at("call-link-1")->hasPicture);
    ASSERT_TRUE(hooked.lastShown("call-link-1"));
    EXPECT_TRUE(hooked.lastShown("call-link-1")->connected);

    // Its window closed here first, the hub's stop still clears the name.
    hooked.side->stopViewing("call-link-1");
    hooked.deliver("call-link-1", sharing(false));
    rig.clock.runPending();
    EXPECT_EQ(rig.driver->call()->snapshot.sharerID, std::nullopt);
}

// The hub shows a participant's share as "call-share-<id>"; when the sharer stops ("stopped
// sharing") or the share's session is lost, the hub's call no longer names that participant.
TEST(CallViewerSideHooks, AParticipantsShareThatClosesIsNoLongerTheHubsSharer) {
    for (const auto kind : {E::CloseKind::hostStopped, E::CloseKind::dropped}) {
        SCOPED_TRACE(kind == E::CloseKind::hostStopped ? "stopped sharing" : "lost");
        calls::testing::Rig rig;
        rig.addPerson("bo", "Bo");
        rig.addPerson("cy", "Cy");
        rig.driver->incomingCallRequest(calls::testing::callRequest(7, "bo-uid", "Bo"));
        const auto answered = calls::testing::start(rig.driver->answerJoinRequest("approval-7", true));
        rig.clock.runPending();
        E::ViewerInfo bo;
        bo.session = 3;
        bo.remoteAddress = "10.0.0.5:6000";
        bo.device = E::DeviceRecord{"bo-uid", std::nullopt, {}};
        rig.host.host->viewerList = {bo};
        rig.driver->joinCallSession(bo, "Bo");
        E::ShareInfo share;
        share.port = 47801;
        share.invitation = E::Data{'a', 'b'};
        share.hostKey = E::Data(65, 4);
        rig.driver->handleCallShare(3, share);
        ASSERT_EQ(rig.viewers.opened.size(), 1u);
        ASSERT_EQ(rig.driver->call()->snapshot.sharerID, "bo");

        // The share viewer the driver asked for, as the viewer side runs it.
        HookedSide hooked(rig);
        CallViewerSide(*hooked.side).open(rig.viewers.opened[0]);
        hooked.deliver("call-share-bo", ViewerFixture::streaming());
        rig.clock.runPending();
        EXPECT_EQ(rig.driver->call()->snapshot.sharerID, "bo");

        hooked.deliver("call-share-bo", ViewerFixture::closed("stopped sharing", kind));
        rig.clock.runPending();
        EXPECT_EQ(rig.driver->call()->snapshot.sharerID, std::nullopt);
        EXPECT_EQ(rig.all<events::Call>().back().snapshot.sharerID, std::nullopt) << "the status still names Bo";
    }
}

}  // namespace
}  // namespace Orbenvaile::live
