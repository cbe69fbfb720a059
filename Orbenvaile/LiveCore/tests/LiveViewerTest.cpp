#include "ViewerFixture.hpp"

namespace Orbenvaile::live {
namespace {

namespace E = OrbenvaileEngine;
using namespace OrbenvaileLiveTesting;

using LiveViewerTest = ViewerFixture;

TEST_F(LiveViewerTest, OwnMacOpensWithItsOptionsAndPostsItsSnapshot) {
    auto side = make();
    EXPECT_FALSE(view(*side, "mac-own").has_value());
    ASSERT_EQ(engines.attempts.size(), 1u);
    const auto& o = engines.attempts[0];
    EXPECT_EQ(o.protocol, E::ProtocolVersion::ov1);
    EXPECT_EQ(o.host, "192.168.1.20");
    EXPECT_EQ(o.controlPort, 47800);
    EXPECT_EQ(o.trustedHostKey, (E::Data{4, 1, 2, 3}));
    EXPECT_EQ(o.credential, (E::ViewerCredential{E::ViewerCredential::account{"uid-me", std::nullopt}}));
    EXPECT_EQ(o.width, 3024);  // 1512 x 982 points at scale 2
    EXPECT_EQ(o.height, 1964);
    EXPECT_FALSE(o.display.has_value());
    EXPECT_FALSE(o.audio || o.call || o.pausesVideo || o.joinCall || o.camera);
    EXPECT_TRUE(o.clipboard && o.files && o.controlStatus && o.draw && o.adaptiveRate);
    EXPECT_FALSE(o.relay.has_value());
    EXPECT_EQ(o.fallback, (E::RelayEndpoint{"relay.example.net", 3478}));
    EXPECT_EQ(o.build, "1.0 (7)");
    EXPECT_EQ(o.decoders, (std::vector<std::string>{"hevc", "h264"}));
    EXPECT_FALSE(o.maxDatagramSize.has_value() || o.wantsCursor.has_value());

    ASSERT_EQ(side->viewers.count("mac-own"), 1u);
    const auto& v = *side->viewers.at("mac-own");
    EXPECT_EQ(v.personID, "mac-own");
    EXPECT_FALSE(v.isCall || v.isStreaming || v.everStreamed || v.controlStatus);
    EXPECT_EQ(v.engine, engines.last);
    EXPECT_EQ(screens.media[0]->calls, std::vector<std::string>{"startAudio"});
    EXPECT_TRUE(screens.media[0]->hasView);
    EXPECT_EQ(screens.media[0]->engine.lock(), engines.last);
    EXPECT_EQ(screens.canvases.count("mac-own"), 1u);
    EXPECT_EQ(logs, std::vector<std::string>{"viewing mac-own at 192.168.1.20:47800"});

    ViewerSession expected;
    expected.id = "mac-own";
    expected.name = "Studio";
    expected.kind = ViewerKind::ownMac;
    expected.mode = ScreenShareMode::control;
    expected.control = ControlStatus::requested();
    expected.banner = "Connecting…";
    EXPECT_EQ(emitted, std::vector<CoreEvent>{events::ViewerUpdated{expected}});

    // Already open: nothing is read or made again.
    readAt.reset();
    EXPECT_FALSE(view(*side, "mac-own").has_value());
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(engines.attempts.size(), 1u);
}

TEST_F(LiveViewerTest, TeamMembersMacWaitsAsAScreenRequest) {
    auto side = make();
    EXPECT_FALSE(view(*side, "mac-team").has_value());
    const auto& o = engines.attempts.at(0);
    EXPECT_FALSE(o.clipboard);
    const auto& s = side->viewers.at("mac-team")->snapshot;
    EXPECT_EQ(s.name, "Ann");
    EXPECT_EQ(s.kind, ViewerKind::callShare);
    EXPECT_EQ(s.mode, ScreenShareMode::view);
    EXPECT_EQ(s.control, ControlStatus::off());
    EXPECT_EQ(side->pendingScreenRequest, "mac-team");
    EXPECT_EQ(emitted, std::vector<CoreEvent>{events::ScreenRequestPending{"mac-team"}});

    // Nothing is shown of it until it streams; then the request is over.
    deliver(*side, "mac-team", state({E::ViewerState::waitingForApproval{30}}));
    EXPECT_EQ(emitted.size(), 1u);
    deliver(*side, "mac-team", streaming());
    EXPECT_FALSE(side->pendingScreenRequest);
    ASSERT_EQ(emitted.size(), 3u);
    EXPECT_EQ(emitted[1], CoreEvent(events::ScreenRequestPending{std::nullopt}));
    EXPECT_EQ(lastSnapshot()->control, ControlStatus::off());  // view only
    EXPECT_FALSE(input("mac-team").hasSend());
}

// Asking for a colleague's screen again while it is asked for or open returns at once, reading and
// making nothing and posting nothing; once that session is stopped a new request goes out.
TEST_F(LiveViewerTest, AskingAColleagueAgainReturnsAtOnceOrOpensANewRequest) {
    auto side = make();
    EXPECT_FALSE(view(*side, "mac-team").has_value());
    deliver(*side, "mac-team", state({E::ViewerState::waitingForApproval{30}}));
    for (const bool streams : {false, true}) {
        SCOPED_TRACE(streams ? "open" : "asked for");
        if (streams) deliver(*side, "mac-team", streaming());
        emitted.clear();
        readAt.reset();
        EXPECT_EQ(view(*side, "mac-team"), std::nullopt);
        EXPECT_EQ(refreshes, 0);
        EXPECT_EQ(engines.attempts.size(), 1u);
        EXPECT_TRUE(emitted.empty());
        EXPECT_EQ(side->pendingScreenRequest, streams ? std::nullopt : std::optional<std::string>("mac-team"));
    }

    side->stopViewing("mac-team");
    EXPECT_FALSE(side->viewers.count("mac-team"));
    emitted.clear();
    EXPECT_FALSE(view(*side, "mac-team").has_value());
    EXPECT_EQ(engines.attempts.size(), 2u);
    EXPECT_EQ(emitted, std::vector<CoreEvent>{events::ScreenRequestPending{"mac-team"}});
}

TEST_F(LiveViewerTest, DirectoryIsReadAgainFromTenSecondsOrFromTheFuture) {
    struct Case {
        std::optional<std::int64_t> ageMs;
        bool refreshed;
    };
    for (const Case c : {Case{9'900, false}, Case{10'000, true}, Case{-5'000, true}, Case{std::nullopt, true}}) {
        SCOPED_TRACE(c.ageMs ? std::to_string(*c.ageMs) : "never");
        refreshes = 0;
        readAt = c.ageMs ? std::optional(clock.wallMs() - *c.ageMs) : std::nullopt;
        auto side = make();
        EXPECT_FALSE(view(*side, "mac-own").has_value());
        EXPECT_EQ(refreshes, c.refreshed ? 1 : 0);
    }
}

TEST_F(LiveViewerTest, RefusalsRecordNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        CoreError error;
        bool audioStopped;
    };
    const Case cases[] = {
        {"no person entry", [this] { people.erase("mac-own"); }, CoreError::notAllowed("That Mac is not online."),
         false},
        {"no Mac record", [this] { macs.erase("mac-own"); }, CoreError::notAllowed("That Mac is not online."), false},
        {"signed out", [this] { me.reset(); }, CoreError::notSignedIn(), false},
        {"engine refuses", [this] { engines.failure = "the host's key is required (D9)"; },
         CoreError::other("the host's key is required (D9)"), true},
    };
    const auto allMacs = macs;
    const auto allPeople = people;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        macs = allMacs;
        people = allPeople;
        me = "uid-me";
        engines.failure.reset();
        screens.media.clear();
        emitted.clear();
        c.arrange();
        auto side = make();
        EXPECT_EQ(view(*side, "mac-own"), c.error);
        EXPECT_TRUE(side->viewers.empty());
        EXPECT_TRUE(emitted.empty());
        EXPECT_TRUE(screens.canvases.empty());
        if (c.audioStopped) {
            EXPECT_EQ(screens.media.at(0)->calls, (std::vector<std::string>{"startAudio", "stopAudio"}));
        }
    }
}

TEST_F(LiveViewerTest, ScreenSizeAndRelayFallbackInTheOptions) {
    struct Case {
        std::optional<ScreenMetrics> screen;
        std::string relayHost;
        bool withKey;
        bool loopbackHost;
        bool loopbackView;
        std::int64_t width, height;
        bool fallback;
    };
    const Case cases[] = {
        {ScreenMetrics{1512, 982, 2}, "relay.example.net", true, false, false, 3024, 1964, true},
        {ScreenMetrics{1920.5, 1080.7, 1}, "relay.example.net", true, false, false, 1920, 1080, true},
        {std::nullopt, "relay.example.net", true, false, false, 2560, 1440, true},
        {std::nullopt, "", true, false, false, 2560, 1440, false},
        {std::nullopt, "relay.example.net", false, false, false, 2560, 1440, false},
        {std::nullopt, "relay.example.net", true, true, false, 2560, 1440, false},
        {std::nullopt, "relay.example.net", true, false, true, 2560, 1440, false},
    };
    for (const auto& c : cases) {
        screens.screen = c.screen;
        config.relayHost = c.relayHost;
        config.relayPublicKey = c.withKey ? std::optional(E::Data(32, 7)) : std::nullopt;
        config.loopbackHost = c.loopbackHost;
        config.loopbackView = c.loopbackView;
        auto side = make();
        const auto o = side->options(macs.at("mac-own"), {"uid-me", "token"}, true);
        EXPECT_EQ(o.width, c.width);
        EXPECT_EQ(o.height, c.height);
        EXPECT_EQ(o.fallback.has_value(), c.fallback) << c.relayHost << c.withKey << c.loopbackHost << c.loopbackView;
        EXPECT_EQ(o.credential, (E::ViewerCredential{E::ViewerCredential::account{"uid-me", "token"}}));
    }
}

TEST_F(LiveViewerTest, AudioThatCannotStartLeavesTheSessionSilent) {
    screens.audioFails = true;
    auto side = make();
    EXPECT_FALSE(view(*side, "mac-own").has_value());
    EXPECT_EQ(side->viewers.count("mac-own"), 1u);
    EXPECT_EQ(logs.at(0), "viewer audio: no output device");
}

TEST_F(LiveViewerTest, WithoutAVideoViewThereIsNoCanvasButEventsStillWork) {
    screens.gl = false;
    auto side = make();
    EXPECT_FALSE(view(*side, "mac-own").has_value());
    const auto& v = *side->viewers.at("mac-own");
    EXPECT_FALSE(v.canvas);
    EXPECT_FALSE(screens.media[0]->hasView);
    EXPECT_TRUE(screens.canvases.empty());
    deliver(*side, "mac-own", streaming());
    EXPECT_EQ(lastSnapshot()->control, ControlStatus::granted());
    EXPECT_TRUE(lastSnapshot()->connected);
}

TEST_F(LiveViewerTest, InputGoesOutConvertedOnlyInControlWhileStreamingAndNotDrawing) {
    auto side = make();
    view(*side, "mac-own");
    auto& in = input("mac-own");
    in.pictureRect = [] { return std::optional(OrbenvaileMedia::InputGeometry::Rect{0, 0, 200, 100}); };
    EXPECT_FALSE(in.hasSend());  // not streaming yet
    deliver(*side, "mac-own", streaming());
    ASSERT_TRUE(in.hasSend());

    in.mouseDown(OrbenvaileMedia::InputView::MouseButton::right, {50, 50, 2, 0x20000});
    in.scrollWheel({100, 25, 0, -3, false, 0});
    in.keyDown({0x04, true, 0});  // HID "a"
    ASSERT_GE(engines.last->inputs.size(), 3u);
    EXPECT_EQ(
        engines.last->inputs[0],
        (E::InputEvent{E::InputEvent::pointer{E::PointerPhase::down, E::MouseButton::right, 0.25, 0.5, 2, 0x20000}}));
    const auto* scroll = std::get_if<E::InputEvent::scroll>(&engines.last->inputs[1].value);
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->x, 0.5);
    EXPECT_EQ(scroll->y, 0.25);
    const auto* key = std::get_if<E::InputEvent::key>(&engines.last->inputs[2].value);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->code, 0);  // "a" on the peer's keyboard
    EXPECT_TRUE(key->down);

    // Drawing replaces the input callback by the draw callback; an absent end flag is false.
    side->setDrawing("mac-own", true);
    EXPECT_FALSE(in.hasSend());
    EXPECT_EQ(LiveViewing::corePiece({3, {{0.1, 0.2}, {0.3, 0.4}}, std::nullopt}),
              (E::DrawPiece{3, {{0.1, 0.2}, {0.3, 0.4}}, false}));
    EXPECT_EQ(LiveViewing::corePiece({4, {}, true}), (E::DrawPiece{4, {}, true}));
    in.mouseDown(OrbenvaileMedia::InputView::MouseButton::left, {20, 10, 1, 0});
    in.mouseUp(OrbenvaileMedia::InputView::MouseButton::left, {40, 10, 1, 0});
    ASSERT_FALSE(engines.last->pieces.empty());
    EXPECT_TRUE(engines.last->pieces.back().end);
    EXPECT_TRUE(lastSnapshot()->isDrawing);
    side->setDrawing("mac-own", false);
    EXPECT_TRUE(in.hasSend());

    EXPECT_EQ(LiveViewing::coreInput(OrbenvaileMedia::InputEvent::Text{"héllo"}),
              (E::InputEvent{E::InputEvent::text{"héllo"}}));
}

TEST_F(LiveViewerTest, DroppedFilesGoOutInOrderAndAFailureShowsInTheBanner) {
    auto side = make();
    view(*side, "mac-own");
    deliver(*side, "mac-own", streaming());
    engines.last->failingFiles["/home/u/b.txt"] = "/home/u/b.txt cannot be read";
    ASSERT_TRUE(input("mac-own").performDragOperation({"/home/u/a.txt", "/home/u/b.txt", "/home/u/c"}));
    clock.runPending();
    EXPECT_EQ(engines.last->calls,
              (std::vector<std::string>{"sendFile /home/u/a.txt", "sendFile /home/u/b.txt", "sendFile /home/u/c"}));
    EXPECT_EQ(lastSnapshot()->banner, "b.txt was not sent: /home/u/b.txt cannot be read");
    const std::vector<std::string> said(logs.end() - 3, logs.end());
    EXPECT_EQ(said, (std::vector<std::string>{"viewer mac-own: file sending: a.txt",
                                              "viewer mac-own: file not sent: b.txt: /home/u/b.txt cannot be read",
                                              "viewer mac-own: file sending: c"}));
}

// A drop that finds no session says so in the log instead of vanishing.
TEST_F(LiveViewerTest, FilesDroppedAfterTheSessionIsGoneAreLogged) {
    auto side = make();
    view(*side, "mac-own");
    deliver(*side, "mac-own", streaming());
    // The window, and so its drop target, may outlive the session by a moment.
    const auto canvas = screens.canvases.at("mac-own");
    side->endViewer("mac-own");
    logs.clear();
    canvas->input().performDragOperation({"/home/u/a.txt"});
    clock.runPending();
    EXPECT_EQ(logs, std::vector<std::string>{"viewer mac-own: file not sent: a.txt: no session"});
}

TEST_F(LiveViewerTest, EndingASession) {
    auto side = make();
    side->endViewer("nobody");
    side->cancelScreenRequest();  // nothing pending
    EXPECT_TRUE(emitted.empty());

    view(*side, "mac-own");
    view(*side, "mac-team");
    emitted.clear();
    auto engine = engines.last;
    side->cancelScreenRequest();
    EXPECT_EQ(emitted,
              (std::vector<CoreEvent>{events::ScreenRequestPending{std::nullopt}, events::ViewerEnded{"mac-team"}}));
    EXPECT_TRUE(engine->stopped);
    EXPECT_EQ(screens.media[1]->calls, (std::vector<std::string>{"startAudio", "stopAudio"}));
    EXPECT_EQ(screens.canvases.count("mac-team"), 0u);
    EXPECT_FALSE(side->pendingScreenRequest);

    emitted.clear();
    side->stopViewing("mac-own");
    EXPECT_EQ(emitted, std::vector<CoreEvent>{events::ViewerEnded{"mac-own"}});
    EXPECT_TRUE(side->viewers.empty());
}

TEST_F(LiveViewerTest, StoppingACallLinkOnlyPutsItsPictureAway) {
    auto side = make();
    view(*side, "mac-own");
    auto& link = *side->viewers.at("mac-own");
    link.isCall = true;
    link.hasPicture = true;
    link.personID = "peer-1";
    emitted.clear();
    side->stopViewing("mac-own");
    EXPECT_FALSE(engines.last->stopped);
    EXPECT_FALSE(link.hasPicture);
    EXPECT_EQ(emitted, std::vector<CoreEvent>{events::ViewerEnded{"mac-own"}});
    side->endViewer("mac-own");
    EXPECT_EQ(hooks, std::vector<std::string>{"refreshLinkCameras peer-1"});
}

TEST_F(LiveViewerTest, ACallLinksCameraFramesGoToTheCallSideUnderTheirKey) {
    auto side = make();
    auto onFrame = side->onLinkCameraFrame("peer-1");
    onFrame({1, 7, {1, 2, 3}, true, 10});
    onFrame({200, 8, {4}, false, 30});
    side.reset();
    onFrame({2, 9, {5}, false, 50});  // the viewer side is gone
    EXPECT_EQ(hooks, (std::vector<std::string>{"receiveCameraFrame link|peer-1|1 3 key",
                                               "receiveCameraFrame link|peer-1|200 1"}));
}

TEST_F(LiveViewerTest, EventsWaitForTheMainExecutorAndStopWithTheViewerSide) {
    auto side = make();
    view(*side, "mac-own");
    auto relay = side->makeRelay("mac-own");
    emitted.clear();
    relay->onEvent(streaming());
    EXPECT_TRUE(emitted.empty());  // not before the main executor runs it
    clock.runPending();
    EXPECT_EQ(emitted.size(), 1u);
    relay->onEvent(closed("bye"));
    side.reset();
    emitted.clear();
    clock.runPending();
    EXPECT_TRUE(emitted.empty());
}

}  // namespace
}  // namespace Orbenvaile::live
