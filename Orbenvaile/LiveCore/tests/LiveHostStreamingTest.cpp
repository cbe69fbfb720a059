#include "HostedFixture.hpp"

namespace Orbenvaile::live {
namespace {

using OrbenvaileMedia::VideoCodec;

struct LiveHostStreamingTest : HostedFixture {};

TEST_F(LiveHostStreamingTest, ViewerReadyTable) {
    struct Row {
        const char* name;
        ViewerInfo info;
        bool viewOnly;
        std::string shownAs;
        std::string log;
        bool mayControl;
        bool noted;  // the always-allowed device's last use is noted
    };
    const DeviceRecord device{"u2", "bo@example.com", {4, 2}};
    const Row rows[] = {
        {"guest", {.session = 1, .guestName = "Ann", .width = 800, .height = 600}, false, "Ann",
         "viewer 1 ready: guest, 800x600", true, false},
        {"guest name from the peer, cleaned", {.session = 2, .guestName = "<Ann> \"the\" `admin`"}, false,
         "Ann the admin", "viewer 2 ready: guest, 0x0", true, false},
        {"account with a verified email", {.session = 3, .device = device, .width = 1, .height = 2}, false,
         "bo@example.com", "viewer 3 ready: account, 1x2", true, true},
        {"own device", {.session = 4, .device = device, .isOwner = true}, false, "bo@example.com",
         "viewer 4 ready: own device, 0x0", true, false},
        {"nothing to name it by", {.session = 5}, false, "Someone", "viewer 5 ready: account, 0x0", true, false},
        {"view only at the engine", {.session = 6}, true, "Someone", "viewer 6 ready: account, 0x0", false, false},
    };
    auto h = start();
    for (const Row& r : rows) {
        if (r.viewOnly) engine().viewOnly.insert(r.info.session);
        account.used.clear();
        engine().curtains.clear();
        emitted.clear();
        h->handle(HostEvent::viewerReady{r.info});
        ASSERT_EQ(h->hosted.count(r.info.session), 1u) << r.name;
        const auto& v = h->hosted.at(r.info.session);
        EXPECT_EQ(v.name, r.shownAs) << r.name;
        EXPECT_EQ(v.mayControl, r.mayControl) << r.name;
        EXPECT_EQ(logs.back(), r.log) << r.name;
        EXPECT_EQ(account.used.size(), r.noted ? 1u : 0u) << r.name;
        if (r.noted) {
            EXPECT_EQ(account.used[0], std::make_pair(OrbenvaileEngine::deviceId(device.publicKey), clock.wallMs()));
        }
        // An own device is told the curtain's state at once.
        EXPECT_EQ(engine().curtains.size(), r.info.isOwner ? 1u : 0u) << r.name;
        if (r.info.isOwner) {
            EXPECT_EQ(engine().curtains[0],
                      (OrbenvaileLiveTesting::FakeHostEngine::CurtainSent{r.info.session, false, std::nullopt}));
        }
        ASSERT_EQ(emitted.size(), 1u) << r.name << ": the snapshot is published";
        const auto& watchers = std::get<events::Hosting>(emitted[0]).snapshot.watchers;
        const auto w = std::find_if(watchers.begin(), watchers.end(),
                                    [&](const Watcher& w) { return w.id == std::to_string(r.info.session); });
        ASSERT_NE(w, watchers.end()) << r.name;
        EXPECT_EQ(w->name, r.shownAs);
        EXPECT_EQ(w->isGuest, r.info.guestName.has_value());
        EXPECT_EQ(w->isOwnMac, r.info.isOwner);
    }

    // A call's viewer goes to the call side and is not hosted here.
    h->handle(HostEvent::viewerReady{{.session = 7, .guestName = "Cy", .isCall = true}});
    EXPECT_EQ(calls.hooks.back(), "joinCallSession 7 Cy");
    EXPECT_EQ(h->hosted.count(7), 0u);

    // Nobody may control while control is off, and a failing allowed-list note changes nothing.
    h->canControl = false;
    account.usedFails = true;
    h->handle(HostEvent::viewerReady{{.session = 8, .device = device}});
    EXPECT_FALSE(h->hosted.at(8).mayControl);
}

// Two colleagues proved by their device keys, neither with a verified e-mail: each card names its
// own person as the People list does, and giving control on a card reaches that viewer's session.
TEST_F(LiveHostStreamingTest, TwoColleaguesAreNamedByTheirTeamAndControlGoesToTheOneNamed) {
    teamNames = {{"u-ann", "ann@example.com"}, {"u-cy", "cy@example.com"}};
    auto h = start();
    const struct {
        std::uint64_t session;
        std::string uid;
        std::string shown;
    } viewers[] = {{9, "u-ann", "ann@example.com"}, {4, "u-cy", "cy@example.com"}, {6, "u-zed-long", "Account u-zed-lo"}};
    for (const auto& v : viewers) {
        engine().viewOnly.insert(v.session);
        ViewerInfo info = viewer(v.session);
        info.device = DeviceRecord{v.uid, std::nullopt, {4, static_cast<std::uint8_t>(v.session)}};
        ready(*h, info);
    }
    const auto watchers = [&] { return std::get<events::Hosting>(emitted.back()).snapshot.watchers; };
    const auto named = [&](const std::string& name) {
        const auto all = watchers();
        const auto w = std::find_if(all.begin(), all.end(), [&](const Watcher& w) { return w.name == name; });
        return w == all.end() ? std::optional<Watcher>() : std::optional(*w);
    };
    for (const auto& v : viewers) {
        const auto w = named(v.shown);
        ASSERT_TRUE(w) << v.shown;
        EXPECT_EQ(w->id, std::to_string(v.session)) << v.shown;
        EXPECT_FALSE(w->mayControl) << v.shown;
    }
    engine().viewOnlySet.clear();
    h->setMayControl(named("cy@example.com")->id, true);
    EXPECT_EQ(engine().viewOnlySet, (std::vector<std::pair<std::uint64_t, bool>>{{4, false}}));
    EXPECT_TRUE(named("cy@example.com")->mayControl);
    EXPECT_FALSE(named("ann@example.com")->mayControl);

    // A call's viewer is named the same way.
    h->handle(HostEvent::viewerReady{{.session = 7, .device = DeviceRecord{"u-ann", std::nullopt, {4, 7}}, .isCall = true}});
    EXPECT_EQ(calls.hooks.back(), "joinCallSession 7 ann@example.com");
}

TEST_F(LiveHostStreamingTest, StreamStartsAfterThreeTenthsOfASecond) {
    auto h = start();
    ready(*h, viewer(5), false);
    clock.advance(LiveHost::streamDelay - 1);
    EXPECT_TRUE(media.streams.empty());
    clock.advance(1);
    ASSERT_EQ(media.streams.size(), 1u);
    const auto& plan = media.streams[0]->plan;
    EXPECT_EQ(plan.session, 5u);
    EXPECT_EQ(plan.framesPerSecond, 60);
    EXPECT_EQ(plan.codec, VideoCodec::h264) << "no decoders told: H.264";
    EXPECT_TRUE(media.streams[0]->started);
    EXPECT_EQ(logs.back(), "streaming display 11 1280x720 h264 to 5");
    EXPECT_EQ(engine().transports, std::vector<std::uint64_t>{5});
    EXPECT_EQ(h->hosted.at(5).captureDisplay, 11u);

    // Decoders told within the 0.3 s choose the codec from the start.
    ready(*h, viewer(6), false);
    h->handle(HostEvent::codecs{6, {"hevc", "h264"}});
    clock.advance(LiveHost::streamDelay);
    ASSERT_EQ(media.streams.size(), 2u);
    EXPECT_EQ(media.streams[1]->plan.codec, VideoCodec::hevc);

    // Closed within the 0.3 s: never streamed.
    ready(*h, viewer(7), false);
    h->handle(HostEvent::viewerClosed{7, "gone"});
    clock.advance(LiveHost::streamDelay);
    EXPECT_EQ(media.streams.size(), 2u);

    // Replaced within the 0.3 s: only the new viewer's start runs.
    ready(*h, viewer(8), false);
    clock.advance(LiveHost::streamDelay / 2);
    ready(*h, viewer(8), false);
    clock.advance(LiveHost::streamDelay / 2);
    EXPECT_EQ(media.streams.size(), 2u);
    clock.advance(LiveHost::streamDelay / 2);
    EXPECT_EQ(media.streams.size(), 3u);

    // Replaced while streaming: the old stream and control session do not run on.
    h->handle(inputFrom(8, InputEvent::Text{"x"}));
    clock.runPending();
    ASSERT_EQ(control->open.count("8"), 1u);
    ready(*h, viewer(8));
    clock.runPending();
    EXPECT_TRUE(media.streams[2]->stopped);
    EXPECT_TRUE(control->open.empty());
    EXPECT_EQ(media.streams.size(), 4u);
}

TEST_F(LiveHostStreamingTest, DisplayTable) {
    using D = OrbenvaileMedia::CaptureDisplay;
    struct Row {
        const char* name;
        std::vector<D> displays;
        std::optional<std::uint32_t> requested;
        std::uint32_t shared;
        std::uint32_t expected;
    };
    const std::vector<D> two{{12, 1280, 1024, false}, {11, 1920, 1080, true}};
    const std::vector<D> noMain{{12, 1280, 1024, false}, {13, 800, 600, false}};
    const Row rows[] = {
        {"asked for", two, 12u, 0, 12},
        {"asked for one that does not exist: the main one", two, 99u, 12, 11},
        {"none marked main: the first", noMain, 99u, 0, 12},
        {"not asked: the shared one", two, std::nullopt, 12, 12},
        {"nothing chosen: the main one", two, std::nullopt, 0, 11},
    };
    for (const Row& r : rows) {
        media.displayList = r.displays;
        auto h = start();
        h->shareDisplay = r.shared;
        auto info = viewer(1);
        info.requestedDisplay = r.requested;
        const auto before = media.streams.size();
        ready(*h, info);
        ASSERT_EQ(media.streams.size(), before + 1) << r.name;
        EXPECT_EQ(media.streams.back()->plan.display.id, r.expected) << r.name;
    }
    // No display at all: nothing starts, and the person here is told why the viewer sees nothing.
    media.displayList.clear();
    auto h = start();
    emitted.clear();
    const auto before = media.streams.size();
    ready(*h, viewer(1));
    EXPECT_EQ(media.streams.size(), before);
    std::vector<std::string> said;
    for (const auto& e : emitted) {
        if (const auto* f = std::get_if<events::Failure>(&e)) said.push_back(f->message);
    }
    EXPECT_EQ(said, std::vector<std::string>{"Screen sharing stopped: this computer has no display that can be shared."});
}

TEST_F(LiveHostStreamingTest, CaptureSizeTable) {
    struct Row {
        const char* name;
        int displayWidth, displayHeight;
        std::int64_t width, height;
        std::vector<std::string> decoders;
        int expectedWidth, expectedHeight;
    };
    const Row rows[] = {
        {"the viewer's size", 1920, 1080, 1280, 720, {}, 1280, 720},
        {"width 0: the display's", 1920, 1080, 0, 720, {}, 1920, 1080},
        {"height 0: the display's", 1920, 1080, 1280, 0, {}, 1920, 1080},
        {"bigger than the display, each side apart", 1920, 1080, 2560, 900, {}, 1920, 900},
        {"odd sizes made even", 1920, 1080, 1279, 719, {}, 1278, 718},
        {"H.264 beyond its limit", 5120, 2880, 0, 0, {"h264"}, 4096, 2304},
        {"HEVC keeps it", 5120, 2880, 0, 0, {"hevc"}, 5120, 2880},
    };
    for (const Row& r : rows) {
        media.displayList = {{11, r.displayWidth, r.displayHeight, true}};
        auto h = start();
        if (!r.decoders.empty()) h->handle(HostEvent::codecs{1, r.decoders});
        ready(*h, {.session = 1, .width = r.width, .height = r.height});
        ASSERT_FALSE(media.streams.empty());
        const auto& plan = media.streams.back()->plan;
        EXPECT_EQ(std::make_pair(plan.width, plan.height), std::make_pair(r.expectedWidth, r.expectedHeight)) << r.name;
    }
}

TEST_F(LiveHostStreamingTest, PermissionAndStartFailures) {
    auto h = start();
    media.permission = false;
    emitted.clear();
    ready(*h, viewer(1));
    EXPECT_TRUE(media.streams.empty());
    EXPECT_EQ(media.permissionRequests, 1);
    EXPECT_EQ(logs.back(), "screen recording not allowed: viewer 1 sees nothing");
    ASSERT_FALSE(emitted.empty());
    EXPECT_EQ(std::get<events::Failure>(emitted.back()).message, LiveHost::needsScreenRecording);

    media.grantsOnRequest = true;
    ready(*h, viewer(2));
    EXPECT_EQ(media.streams.size(), 1u) << "granted when asked";

    // A capture that cannot start is logged and the viewer's session ends saying why, instead of a
    // black window; the pipeline stays and no later start replaces it.
    media.permission = true;
    media.startAnswer = std::optional<std::string>("display 11 is not available for capture");
    ready(*h, viewer(3));
    ASSERT_GE(logs.size(), 2u);
    EXPECT_EQ(logs[logs.size() - 2], "capture for 3: display 11 is not available for capture");
    EXPECT_EQ(logs.back(), "capture for 3: it could not start");
    EXPECT_EQ(engine().calls.back(), "closeViewer 3 the Mac's screen capture could not start");
    EXPECT_TRUE(h->hosted.at(3).stream);
    h->startStreaming(3, 60);
    EXPECT_EQ(media.streams.size(), 2u);

    // The start's answer comes back later, by way of the main executor.
    media.startAnswer.reset();
    ready(*h, viewer(4));
    logs.clear();
    media.streams.back()->pendingStart(std::nullopt);
    EXPECT_TRUE(logs.empty());
    clock.runPending();
    EXPECT_EQ(logs, std::vector<std::string>{"streaming display 11 1280x720 h264 to 4"});

    // Not hosting: nothing starts.
    h->stopHosting();
    h->hosted[9] = {9, false, false, false, std::nullopt};
    h->startStreaming(9, 60);
    EXPECT_EQ(media.streams.size(), 3u);
}

TEST_F(LiveHostStreamingTest, SystemSoundForViewersWhoAskOutsideACall) {
    auto h = start();
    struct Row {
        bool audio;
        bool call;
        bool hears;
    };
    std::uint64_t session = 1;
    for (const Row& r : {Row{true, false, true}, Row{false, false, false}, Row{true, true, false}}) {
        auto info = viewer(session);
        info.audio = r.audio;
        info.isCall = r.call;
        if (r.call) {
            // The call side adds its own hosted viewers and starts them.
            h->hosted[session] = {session, false, true, false, std::nullopt};
            h->hosted[session].info = info;
            h->startStreaming(session, 30);
        } else {
            ready(*h, info);
        }
        ASSERT_EQ(media.streams.size(), session);
        EXPECT_EQ(media.streams.back()->plan.systemSound, r.hears) << session;
        ++session;
    }
    EXPECT_EQ(media.streams.back()->plan.framesPerSecond, 30);
}

TEST_F(LiveHostStreamingTest, EncodedSizeIsAnnouncedAndPipelineErrorsLogged) {
    auto h = start();
    h->handle(HostEvent::codecs{5, {"hevc"}});
    ready(*h, viewer(5));
    const auto& plan = media.streams.back()->plan;
    plan.onEncodedSize(plan.display, 1280, 720);
    ASSERT_EQ(engine().streamInfos.size(), 1u);
    EXPECT_EQ(engine().streamInfos[0], std::make_pair(std::uint64_t{5}, StreamInfo{11, 1280, 720, 1920, 1080, "hevc"}));
    plan.onError("encoder refused the frame");
    clock.runPending();
    EXPECT_EQ(logs.back(), "pipeline 5: encoder refused the frame");
    EXPECT_TRUE(h->hosted.at(5).stream) << "an error does not stop the stream";
}

// The size sent changes under a running stream (the display's mode changed, or the viewer's size):
// the host says so in its log, once for each new size, and tells the viewer the display's mode
// the pictures come from. Before the stream's start has gone through, its own line says it.
TEST_F(LiveHostStreamingTest, ANewSizeSentIsLoggedAndAnnouncedWithTheDisplaysMode) {
    auto h = start();
    media.startAnswer.reset();
    ready(*h, viewer(5));
    const auto& plan = media.streams.back()->plan;
    EXPECT_EQ(plan.bound, (OrbenvaileMedia::VideoSize{1280, 720})) << "the viewer's size bounds a mode change";
    plan.onEncodedSize(plan.display, 1280, 720);  // the first picture, before the start's answer
    clock.runPending();
    logs.clear();
    media.streams.back()->pendingStart(std::nullopt);
    clock.runPending();
    EXPECT_EQ(logs, std::vector<std::string>{"streaming display 11 1280x720 h264 to 5"});

    const struct {
        OrbenvaileMedia::CaptureDisplay shown;
        OrbenvaileMedia::VideoSize sent;
        std::vector<std::string> logged;
    } steps[] = {
        {{11, 1920, 1080, true}, {1280, 720}, {}},
        {{11, 960, 540, true}, {960, 540}, {"streaming display 11 960x540 h264 to 5"}},
        {{11, 1024, 768, true}, {960, 720}, {"streaming display 11 960x720 h264 to 5"}},
        {{11, 1024, 768, true}, {960, 720}, {}},
        {{11, 2560, 1440, true}, {1280, 720}, {"streaming display 11 1280x720 h264 to 5"}},
    };
    for (const auto& step : steps) {
        logs.clear();
        const auto before = engine().streamInfos.size();
        plan.onEncodedSize(step.shown, step.sent.width, step.sent.height);
        clock.runPending();
        EXPECT_EQ(logs, step.logged) << step.sent.width << "x" << step.sent.height;
        ASSERT_EQ(engine().streamInfos.size(), before + 1);
        EXPECT_EQ(engine().streamInfos.back().second,
                  (StreamInfo{11, step.sent.width, step.sent.height, step.shown.pixelWidth, step.shown.pixelHeight,
                              "h264"}));
    }

    // A viewer without a size: the display's own, whatever its mode.
    ready(*h, {.session = 6});
    EXPECT_EQ(media.streams.back()->plan.bound, std::nullopt);
}

TEST_F(LiveHostStreamingTest, CodecChangeRestartsOnlyForAnotherCodec) {
    auto h = start();
    ready(*h, viewer(5));
    ASSERT_EQ(media.streams.size(), 1u);
    h->handle(HostEvent::codecs{5, {"h264"}});
    EXPECT_EQ(media.streams.size(), 1u) << "the codec in use: no restart";
    h->handle(HostEvent::codecs{5, {"hevc"}});
    ASSERT_EQ(media.streams.size(), 2u);
    EXPECT_TRUE(media.streams[0]->stopped);
    EXPECT_EQ(media.streams[1]->plan.codec, VideoCodec::hevc);
    EXPECT_EQ(media.streams[1]->plan.framesPerSecond, 60);
    EXPECT_EQ(h->codecsBySession[5], std::vector<std::string>{"hevc"});
}

TEST_F(LiveHostStreamingTest, ResizeGoesToTheCapture) {
    auto h = start();
    h->handle(HostEvent::resize{5, 800, 600});  // not hosted: nothing
    ready(*h, viewer(5), false);
    h->handle(HostEvent::resize{5, 800, 600});  // not streaming yet: nothing
    clock.advance(LiveHost::streamDelay);
    h->handle(HostEvent::resize{5, 1024, 768});
    EXPECT_EQ(media.streams[0]->resizes, (std::vector<std::pair<int, int>>{{1024, 768}}));
}

TEST_F(LiveHostStreamingTest, ViewerClosedStopsItsStream) {
    auto h = start();
    ready(*h, viewer(5));
    ready(*h, viewer(6));
    h->handle(HostEvent::codecs{5, {"h264"}});
    h->handle(HostEvent::viewerClosed{5, "left"});
    EXPECT_TRUE(media.streams[0]->stopped);
    EXPECT_EQ(logs.back(), "viewer 5 closed: left");
    EXPECT_EQ(h->codecsBySession.count(5), 0u);
    EXPECT_EQ(overlayClosed, 0) << "a viewer is left";
    EXPECT_EQ(watcherIds(), std::vector<std::string>{"6"});

    logs.clear();
    h->handle(HostEvent::viewerClosed{5, "again"});
    EXPECT_TRUE(logs.empty()) << "not hosted: nothing";

    // A call's session is the call side's to clean up.
    calls.callSessions = {6};
    h->handle(HostEvent::viewerClosed{6, "call over"});
    EXPECT_EQ(h->hosted.count(6), 1u);
    calls.callSessions.clear();
    h->handle(HostEvent::viewerClosed{6, "left"});
    EXPECT_EQ(overlayClosed, 1) << "the last viewer went: the drawing overlay closes";
    EXPECT_TRUE(media.streams[1]->stopped);
}

TEST_F(LiveHostStreamingTest, WatchersInSessionOrderAndWhoControls) {
    auto h = start();
    ready(*h, viewer(9));
    ready(*h, viewer(3));
    EXPECT_EQ(watcherIds(), (std::vector<std::string>{"3", "9"}));

    struct Row {
        bool open;
        std::optional<std::uint64_t> engineSays;
        bool controlling;
    };
    for (const Row& r : {Row{false, 9u, false}, Row{true, std::nullopt, true}, Row{true, 9u, true},
                         Row{true, 3u, false}}) {
        h->hosted.at(9).controlOpen = r.open;
        engine().controlling = r.engineSays;
        h->refreshHosting();
        const auto& watchers = std::get<events::Hosting>(emitted.back()).snapshot.watchers;
        EXPECT_EQ(watchers[1].isControlling, r.controlling) << r.open << " " << r.engineSays.value_or(0);
    }
}

TEST_F(LiveHostStreamingTest, WindowsLeftOutAreReadUnderTheBoxAndRefreshTheFilters) {
    windows = {{500, 1000, false, true, "", true}};
    auto h = start();
    ready(*h, viewer(5));
    const auto& plan = media.streams[0]->plan;
    EXPECT_EQ(plan.excludedWindows(), std::vector<std::uint32_t>{500});
    h->refreshHosting();
    EXPECT_EQ(media.streams[0]->filterRefreshes, 0) << "unchanged";
    windows.push_back({501, 25, true, false, "", false});
    h->refreshHosting();
    EXPECT_EQ(media.streams[0]->filterRefreshes, 1);
    EXPECT_EQ(plan.excludedWindows(), (std::vector<std::uint32_t>{500, 501}));
}

TEST_F(LiveHostStreamingTest, StopHostingStopsEveryStream) {
    auto h = start();
    ready(*h, viewer(5));
    ready(*h, viewer(6));
    ready(*h, viewer(7), false);
    h->stopHosting();
    EXPECT_TRUE(media.streams[0]->stopped && media.streams[1]->stopped);
    clock.advance(LiveHost::streamDelay);
    EXPECT_EQ(media.streams.size(), 2u);
    EXPECT_TRUE(watcherIds().empty());
}

}  // namespace
}  // namespace Orbenvaile::live
