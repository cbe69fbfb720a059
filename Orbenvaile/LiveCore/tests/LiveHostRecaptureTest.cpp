// A hosted viewer's capture that stops by itself starts again where it should, and a stream that
// follows the settings moves with them.
#include "HostedFixture.hpp"
#include "Orbenvaile/LiveCore/CallHostSide.hpp"

namespace Orbenvaile::live {
namespace {

using D = OrbenvaileMedia::CaptureDisplay;

struct LiveHostRecaptureTest : HostedFixture {
    // The last stream's capture stops by itself, as a display turned off makes it.
    void stopByItself(const std::string& reason, std::size_t stream = SIZE_MAX) {
        auto& s = stream == SIZE_MAX ? media.streams.back() : media.streams.at(stream);
        s->plan.onStopped(reason);
        clock.runPending();
    }
    bool logged(const std::string& line) const { return std::find(logs.begin(), logs.end(), line) != logs.end(); }
    std::size_t failures() const {
        return std::count_if(emitted.begin(), emitted.end(),
                             [](const CoreEvent& e) { return std::holds_alternative<events::Failure>(e); });
    }
};

TEST_F(LiveHostRecaptureTest, AStopOfItsOwnIsLoggedAndTheCaptureStartsAgainWhereItShould) {
    struct Row {
        const char* name;
        std::uint32_t shareDisplay;               // the settings' display
        std::optional<std::uint32_t> requested;  // the viewer's own
        std::vector<D> after;                     // the displays once it stopped
        std::optional<std::uint32_t> movedTo;     // none: started again where it was
        std::string streaming;
    };
    const D main{11, 1920, 1080, true}, second{12, 1280, 1024, false};
    const Row rows[] = {
        {"the settings' display turned off: the main one", 12, std::nullopt, {main}, 11,
         "streaming display 11 1280x720 h264 to 5"},
        {"the main display turned off: the one that is main now", 0, std::nullopt, {{12, 1280, 1024, true}}, 12,
         "streaming display 12 900x720 h264 to 5"},
        {"the settings' display still there: started again on it", 12, std::nullopt, {main, second}, std::nullopt,
         "streaming display 12 1280x720 h264 to 5"},
        {"the viewer's own display turned off: the main one", 0, 12, {main}, 11,
         "streaming display 11 1280x720 h264 to 5"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        media.streams.clear();
        media.displayList = {main, second};
        auto h = start();
        h->shareDisplay = r.shareDisplay;
        auto info = viewer(5);
        info.requestedDisplay = r.requested;
        ready(*h, info);
        ASSERT_EQ(media.streams.size(), 1u);
        auto& stream = *media.streams[0];
        const auto first = stream.display();

        media.displayList = r.after;
        stopByItself("display " + std::to_string(first) + " is not available for capture");
        EXPECT_TRUE(logged("screen capture stopped: display " + std::to_string(first) + " is not available for capture"));
        EXPECT_EQ(media.streams.size(), 1u) << "the same stream, its capture started again";
        if (r.movedTo) {
            ASSERT_EQ(stream.restarts.size(), 1u);
            EXPECT_EQ(stream.restarts[0].id, *r.movedTo);
            EXPECT_EQ(stream.starts, 1);
            EXPECT_EQ(h->hosted.at(5).captureDisplay, *r.movedTo) << "drawings and control follow the picture";
        } else {
            EXPECT_TRUE(stream.restarts.empty());
            EXPECT_EQ(stream.starts, 2);
        }
        EXPECT_EQ(logs.back(), r.streaming);
        EXPECT_TRUE(calls.hooks.empty() || calls.hooks.back() != "screenShareLost");
    }
}

TEST_F(LiveHostRecaptureTest, AStopAfterTheStreamEndedOrWasReplacedStartsNothing) {
    auto h = start();
    ready(*h, viewer(5));
    ready(*h, viewer(6));
    h->handle(HostEvent::codecs{6, {"hevc"}});  // stream 1 replaced by stream 2
    ASSERT_EQ(media.streams.size(), 3u);
    h->handle(HostEvent::viewerClosed{5, "gone"});

    stopByItself("display 11 is not available for capture", 0);
    stopByItself("display 11 is not available for capture", 1);
    for (const auto& s : media.streams) {
        EXPECT_TRUE(s->restarts.empty());
        EXPECT_EQ(s->starts, 1);
    }
    // Still logged, as the capture said it.
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "screen capture stopped: display 11 is not available for capture"),
              2);

    // A stop reported after the host side is gone finds nothing.
    auto& last = media.streams[2]->plan;
    h.reset();
    last.onStopped("late");
    clock.runPending();
}

TEST_F(LiveHostRecaptureTest, WithoutADisplayTheShareStopsAndAnotherViewerKeepsItsSession) {
    auto h = start();
    CallHostSide side(*h);
    // This computer carries the call: its share goes to a call session.
    side.startStreaming({.session = 7, .width = 1280, .height = 720, .isCall = true}, "Ann", 5);
    // A participant's share: the hub watches through an invitation.
    ready(*h, {.session = 8, .invited = true, .width = 1280, .height = 720});
    // Someone else watching this computer.
    ready(*h, viewer(9));
    ASSERT_EQ(media.streams.size(), 3u);

    media.displayList.clear();
    for (std::size_t i = 0; i < 3; ++i) stopByItself("display 11 is not available for capture", i);
    for (const auto session : {7, 8, 9}) EXPECT_TRUE(logged("capture for " + std::to_string(session) + ": no display to capture"));
    EXPECT_EQ(std::count(calls.hooks.begin(), calls.hooks.end(), "screenShareLost"), 2) << "once for each share's stream";
    EXPECT_TRUE(h->hosted.count(9)) << "the viewer stays, with the last picture";
    for (const auto& s : media.streams) {
        EXPECT_TRUE(s->restarts.empty());
        EXPECT_EQ(s->starts, 1);
    }

    // A share whose capture cannot start on the display chosen stops too.
    calls.hooks.clear();
    media.displayList = {{12, 1280, 1024, true}};
    media.streams[0]->answerWith(std::string("display 12 is not available for capture"));
    stopByItself("display 11 is not available for capture", 0);
    EXPECT_EQ(logs.back(), "capture for 7: display 12 is not available for capture");
    EXPECT_EQ(calls.hooks, std::vector<std::string>{"screenShareLost"});
}

TEST_F(LiveHostRecaptureTest, ACaptureThatKeepsStoppingAtOnceIsLetGo) {
    auto h = start();
    ready(*h, {.session = 8, .invited = true, .width = 1280, .height = 720});
    auto& stream = *media.streams[0];
    // Stops far apart are each started again.
    for (int i = 0; i < 5; ++i) {
        clock.advance(LiveHost::quickStop);
        stopByItself("the stream broke");
    }
    EXPECT_EQ(stream.starts, 6);
    EXPECT_TRUE(calls.hooks.empty());

    // One right after the other: started again each time up to the limit, then let go.
    for (int i = 0; i < LiveHost::maxQuickStops; ++i) {
        clock.advance(LiveHost::quickStop - 1);
        stopByItself("the stream broke");
    }
    EXPECT_EQ(stream.starts, 6 + LiveHost::maxQuickStops - 1);
    EXPECT_EQ(logs.back(), "capture for 8: it keeps stopping");
    EXPECT_EQ(calls.hooks, std::vector<std::string>{"screenShareLost"});
}

TEST_F(LiveHostRecaptureTest, ChoosingAnotherDisplayMovesTheStreamsThatFollowTheSettings) {
    auto h = start();
    ready(*h, viewer(5));
    auto own = viewer(6);
    own.requestedDisplay = 11;
    ready(*h, own);
    ASSERT_EQ(media.streams.size(), 2u);
    auto& follows = *media.streams[0];
    auto& asked = *media.streams[1];
    // Viewer 5 controls this computer on the main display.
    h->handle(inputFrom(5, InputEvent::Text{"x"}));
    clock.runPending();
    ASSERT_EQ(control->calls.back(), "open 5 on 11");

    h->shareDisplay = 12;
    h->followShareDisplay();
    clock.runPending();
    ASSERT_EQ(follows.restarts, (std::vector<D>{{12, 1280, 1024, false}}));
    EXPECT_TRUE(asked.restarts.empty()) << "a viewer that asked for its display keeps it";
    EXPECT_EQ(h->hosted.at(5).captureDisplay, 12u);
    EXPECT_EQ(logs.back(), "streaming display 12 900x720 h264 to 5");
    // The next input opens control on the display now shown.
    EXPECT_EQ(control->open.count("5"), 0u);
    h->handle(inputFrom(5, InputEvent::Text{"y"}));
    clock.runPending();
    ASSERT_EQ(control->open.count("5"), 1u);
    EXPECT_EQ(control->calls.back(), "open 5 on 12");
    // The viewer is told the display its pictures come from.
    follows.plan.onEncodedSize(follows.shown, 900, 720);
    EXPECT_EQ(engine().streamInfos.back(), std::make_pair(std::uint64_t{5}, StreamInfo{12, 900, 720, 1280, 1024, "h264"}));

    // The same choice again, or one of another setting, moves nothing.
    h->followShareDisplay();
    h->shareDisplay = 0;  // the main display, which viewer 6 shows already
    media.displayList = {{11, 1920, 1080, true}};
    h->followShareDisplay();
    EXPECT_EQ(follows.restarts.size(), 2u) << "back to the main display";
    EXPECT_TRUE(asked.restarts.empty());
    h->followShareDisplay();
    EXPECT_EQ(follows.restarts.size(), 2u);
    EXPECT_EQ(follows.starts, 1);
    // No display at all while choosing: the streams stay as they are.
    media.displayList.clear();
    h->shareDisplay = 12;
    h->followShareDisplay();
    EXPECT_EQ(follows.restarts.size(), 2u);
    EXPECT_TRUE(calls.hooks.empty());
}

}  // namespace
}  // namespace Orbenvaile::live
