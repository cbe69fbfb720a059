// The viewer side as the call driver sees it: a call link opens as a session with the link's
// options, its camera pictures, streaming changes and close go to the call side, its call
// operations reach the engine; a failing engine keeps nothing; the hooks made for the call driver
// reach its call.
#include <gtest/gtest.h>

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
        h.linkClosed = [this](const LiveViewer& v, const std::string& r) { seen.push_back("closed " + v.id + " " + r); };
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

// The hub's screen arriving on a call link names its sharer in the call the driver publishes, which
// the call strip ("<name> is sharing") and the popover's "sharing to you" read.
TEST(CallViewerSideHooks, TheHubsPictureOnACallLinkNamesItsSharer) {
    calls::testing::Rig rig;
    rig.addPerson("bo", "Bo");
    auto placed = calls::testing::start(rig.driver->placeCall("bo", false));
    rig.clock.runPending();
    ASSERT_TRUE(placed->done);
    ASSERT_TRUE(rig.driver->call());

    OrbenvaileLiveTesting::FakeViewerEngineFactory engines;
    OrbenvaileLiveTesting::FakeViewerScreens screens{rig.clock};
    LiveViewing::Deps deps{.main = *rig.main, .clock = rig.clock, .engines = engines, .screens = screens};
    deps.calls = callHooks(*rig.driver);
    LiveViewing side(std::move(deps), LiveViewing::Config{});
    auto link = CallViewerSide(side).open(CallViewerSideTest::spec());
    side.makeRelay("call-link-1")->onEvent({E::ViewerEvent::stream{{1, 1920, 1080, 1920, 1080, "h264"}}});
    rig.clock.runPending();

    EXPECT_EQ(rig.driver->call()->snapshot.sharerID, "bo");
    const auto published = rig.all<events::Call>();
    ASSERT_FALSE(published.empty());
    EXPECT_EQ(published.back().snapshot.sharerID, "bo");
    side.endAll();
}

}  // namespace
}  // namespace Orbenvaile::live
