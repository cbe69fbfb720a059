// A hosted viewer's capture that stops by itself starts again where it should, sized for where it
// goes; where the picture cannot go on, or the person ended the cast, nothing starts it again and
// the share or the session ends, told why.
#include "HostedFixture.hpp"
#include "Orbenvaile/LiveCore/CallHostSide.hpp"

namespace Orbenvaile::live {
namespace {

using D = OrbenvaileMedia::CaptureDisplay;
using Kind = OrbenvaileMedia::StreamStop::Kind;

struct LiveHostRecaptureTest : HostedFixture {
    // The last stream's capture stops by itself, as a display turned off makes it.
    void stopByItself(const std::string& reason, std::size_t stream = SIZE_MAX, Kind kind = Kind::displayGone) {
        auto& s = stream == SIZE_MAX ? media.streams.back() : media.streams.at(stream);
        s->plan.onStopped({kind, reason});
        clock.runPending();
    }
    bool logged(const std::string& line) const { return std::find(logs.begin(), logs.end(), line) != logs.end(); }
    std::size_t failures() const {
        return std::count_if(emitted.begin(), emitted.end(),
                             [](const CoreEvent& e) { return std::holds_alternative<events::Failure>(e); });
    }
};

TEST_F(LiveHostRecaptureTest, AStopOfItsOwnIsLoggedAndTheCaptureStartsAgainWhereItShouldAtItsSize) {
    struct Row {
        const char* name;
        std::uint32_t shareDisplay;               // the settings' display
        std::optional<std::uint32_t> requested;  // the viewer's own
        std::vector<D> after;                     // the displays once it stopped
        std::optional<std::uint32_t> movedTo;     // none: started again where it was
        std::string streaming;
        std::vector<D> before = {{11, 1920, 1080, true}, {12, 1280, 1024, false}};
        std::pair<int, int> viewerSize = {1280, 720};
        std::optional<std::pair<int, int>> resizedTo = std::nullopt;  // the viewer's window since
    };
    const D main{11, 1920, 1080, true}, second{12, 1280, 1024, false};
    const Row rows[] = {
        {"the settings' display turned off: the main one", 12, std::nullopt, {main}, 11,
         "streaming display 11 1280x720 h264 to 5"},
        // The smaller of display and viewer each way, as a fresh start there, not the old bound.
        {"the main display turned off: the one that is main now", 0, std::nullopt, {{12, 1280, 1024, true}}, 12,
         "streaming display 12 1280x720 h264 to 5"},
        {"the settings' display still there: started again on it", 12, std::nullopt, {main, second}, std::nullopt,
         "streaming display 12 1280x720 h264 to 5"},
        {"the viewer's own display turned off: the main one", 0, 12, {main}, 11,
         "streaming display 11 1280x720 h264 to 5"},
        {"a 1024x768 display turned off: a 1280x800 one shown whole to a large viewer", 0, std::nullopt,
         {{13, 1280, 800, true}}, 13, "streaming display 13 1280x800 h264 to 5", {{11, 1024, 768, true}},
         {1920, 1200}},
        // The bound the viewer gave last, not the one it came with.
        {"a viewer grown to 1920x1200 since it came: the one that is main now, shown whole", 0, std::nullopt,
         {{12, 1280, 1024, true}}, 12, "streaming display 12 1280x1024 h264 to 5", {main, second}, {1280, 720},
         std::pair{1920, 1200}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        media.streams.clear();
        media.displayList = r.before;
        auto h = start();
        h->shareDisplay = r.shareDisplay;
        auto info = viewer(5);
        info.requestedDisplay = r.requested;
        info.width = r.viewerSize.first;
        info.height = r.viewerSize.second;
        ready(*h, info);
        ASSERT_EQ(media.streams.size(), 1u);
        auto& stream = *media.streams[0];
        if (r.resizedTo) h->handle(HostEvent::resize{5, r.resizedTo->first, r.resizedTo->second});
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
        EXPECT_TRUE(calls.hooks.empty());
        EXPECT_TRUE(engine().calls.empty() || engine().calls.back().rfind("closeViewer", 0) != 0);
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
    last.onStopped({Kind::displayGone, "late"});
    clock.runPending();
}

// Where the picture cannot go on, or the person ended the cast from the desktop, nothing starts it
// again: a share in a call (this computer carries it, or the hub watches it through an invitation)
// stops as "Stop sharing" does, and any other viewer's session ends with the reason it reads,
// instead of a frozen picture its input still steers.
TEST_F(LiveHostRecaptureTest, WhereThePictureCannotGoOnTheShareStopsAndAViewersSessionEndsSayingWhy) {
    struct Row {
        const char* name;
        std::function<void(LiveHostRecaptureTest&, std::size_t stream)> cause;
        std::string log;                     // "capture for <session>: " and this
        std::string personReads;             // at this computer, for the share in the call and the viewer
        std::string viewerReads;             // the plain viewer's close reason
        int attempts;                        // how often each capture was started or moved in all
        std::vector<D> displaysAtStart = {{11, 1920, 1080, true}, {12, 1280, 1024, false}};
        bool startAnswersAtOnce = true;  // false: the cause answers the first start
    };
    const Row rows[] = {
        {"no display left",
         [](LiveHostRecaptureTest& t, std::size_t i) {
             t.media.displayList.clear();
             t.stopByItself("display 11 is not available for capture", i);
         },
         "no display to capture", "Screen sharing stopped: this computer has no display that can be shared.",
         "the Mac has no display that can be shared", 1},
        {"the start on the display left fails",
         [](LiveHostRecaptureTest& t, std::size_t i) {
             t.media.displayList = {{12, 1280, 1024, true}};
             t.media.streams[i]->answerWith(std::string("display 12 is not available for capture"));
             t.stopByItself("display 11 is not available for capture", i);
         },
         "it could not start again", "Screen sharing stopped: the screen capture could not start again.",
         "the Mac's screen capture could not start again", 2},
        {"it stops again as soon as it runs",
         [](LiveHostRecaptureTest& t, std::size_t i) {
             for (int n = 0; n <= LiveHost::maxQuickStops; ++n) t.stopByItself("the stream broke", i, Kind::failed);
         },
         "it keeps stopping", "Screen sharing stopped: the screen capture kept stopping.",
         "the Mac's screen capture kept stopping", 1 + LiveHost::maxQuickStops},
        {"the person ended the cast from the desktop",
         [](LiveHostRecaptureTest& t, std::size_t i) {
             t.stopByItself("display 11 is not available for capture", i, Kind::endedByPerson);
         },
         "the person at this Mac ended it", "as Stop sharing", "stopped by the person at the Mac", 1},
        {"the desktop ended the cast without the person",
         [](LiveHostRecaptureTest& t, std::size_t i) {
             t.stopByItself("display 11 is not available for capture", i, Kind::endedByDesktop);
         },
         "the desktop ended the screen cast", "Screen sharing stopped: the desktop ended the screen cast.",
         "the Mac's desktop ended the screen cast", 1},
        {"the first start fails",
         [](LiveHostRecaptureTest& t, std::size_t i) {
             t.media.streams[i]->pendingStart(std::string("the portal did not answer create a session in time"));
             t.clock.runPending();
         },
         "it could not start",
         "Screen sharing stopped: the screen capture could not start.",
         "the Mac's screen capture could not start",
         1,
         {{11, 1920, 1080, true}},
         false},
        {"the person cancels the desktop's share dialog",
         [](LiveHostRecaptureTest& t, std::size_t i) {
             t.media.streams[i]->pendingStart(
                 CaptureStartFailure("screen sharing was not allowed (start sharing the screen)", true));
             t.clock.runPending();
         },
         "the person at this Mac ended it",
         "as Stop sharing",
         "stopped by the person at the Mac",
         1,
         {{11, 1920, 1080, true}},
         false},
        {"no display to start on",
         [](LiveHostRecaptureTest&, std::size_t) {},
         "no display to capture",
         "Screen sharing stopped: this computer has no display that can be shared.",
         "the Mac has no display that can be shared",
         0,
         {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        media.streams.clear();
        calls.hooks.clear();
        emitted.clear();
        media.displayList = r.displaysAtStart;
        media.startAnswer.reset();
        if (r.startAnswersAtOnce) media.startAnswer.emplace();
        auto h = start();
        CallHostSide side(*h);
        // This computer carries the call: its share goes to a call session.
        side.startStreaming({.session = 7, .width = 1280, .height = 720, .isCall = true}, "Ann", 5);
        // A participant's share: the hub watches through an invitation.
        ready(*h, {.session = 8, .invited = true, .width = 1280, .height = 720});
        // Someone else watching this computer.
        ready(*h, viewer(9));
        ASSERT_EQ(media.streams.size(), r.displaysAtStart.empty() ? 0u : 3u);
        std::erase_if(calls.hooks, [](const std::string& hook) { return hook.rfind("screenShareLost", 0) != 0; });

        for (std::size_t i = 0; i < media.streams.size(); ++i) r.cause(*this, i);
        for (const auto session : {7, 8, 9}) EXPECT_TRUE(logged("capture for " + std::to_string(session) + ": " + r.log));
        EXPECT_EQ(calls.hooks, std::vector<std::string>(2, "screenShareLost: " + r.personReads))
            << "once for each share's stream; the call driver says it once";
        EXPECT_EQ(engine().calls.back(), "closeViewer 9 " + r.viewerReads);
        // The share's notice comes from the call driver; the plain viewer's from the host.
        const bool ownStop = r.personReads == "as Stop sharing";
        EXPECT_EQ(failures(), ownStop ? 0u : 1u) << "the person at this computer is told of the viewer's end";
        for (const auto& e : emitted) {
            if (const auto* f = std::get_if<events::Failure>(&e)) {
                EXPECT_EQ(f->message, r.personReads);
            }
        }
        EXPECT_EQ(std::count_if(engine().calls.begin(), engine().calls.end(),
                                [](const std::string& c) { return c.rfind("closeViewer", 0) == 0; }),
                  1)
            << "the shares' sessions end with the share";
        for (const auto& s : media.streams) {
            EXPECT_EQ(s->starts + static_cast<int>(s->restarts.size()), r.attempts) << "nothing started it again";
        }
    }
}

TEST_F(LiveHostRecaptureTest, ACaptureThatKeepsStoppingAtOnceIsLetGo) {
    auto h = start();
    ready(*h, {.session = 8, .invited = true, .width = 1280, .height = 720});
    auto& stream = *media.streams[0];
    // Stops far apart are each started again.
    for (int i = 0; i < 5; ++i) {
        clock.advance(LiveHost::quickStop);
        stopByItself("the stream broke", SIZE_MAX, Kind::failed);
    }
    EXPECT_EQ(stream.starts, 6);
    EXPECT_TRUE(calls.hooks.empty());

    // One right after the other: started again each time up to the limit, then let go.
    for (int i = 0; i < LiveHost::maxQuickStops; ++i) {
        clock.advance(LiveHost::quickStop - 1);
        stopByItself("the stream broke", SIZE_MAX, Kind::failed);
    }
    EXPECT_EQ(stream.starts, 6 + LiveHost::maxQuickStops - 1);
    EXPECT_EQ(logs.back(), "capture for 8: it keeps stopping");
    EXPECT_EQ(calls.hooks, std::vector<std::string>{"screenShareLost: Screen sharing stopped: the screen capture kept stopping."});
}

// After a display went away the picture moves, and input and drawings follow it: control opened on
// the old display is closed, the next input opens it on the new one, and the viewer is told the
// display its pictures now come from.
TEST_F(LiveHostRecaptureTest, AMoveTakesControlAndTheAnnouncedDisplayAlong) {
    auto h = start();
    ready(*h, viewer(5));
    auto& stream = *media.streams[0];
    h->handle(inputFrom(5, InputEvent::Text{"x"}));
    clock.runPending();
    ASSERT_EQ(control->calls.back(), "open 5 on 11");

    media.displayList = {{12, 1280, 1024, true}};
    stopByItself("display 11 is not available for capture");
    ASSERT_EQ(stream.restarts, (std::vector<D>{{12, 1280, 1024, true}}));
    EXPECT_EQ(h->hosted.at(5).captureDisplay, 12u);
    EXPECT_EQ(control->open.count("5"), 0u);
    h->handle(inputFrom(5, InputEvent::Text{"y"}));
    clock.runPending();
    ASSERT_EQ(control->open.count("5"), 1u);
    EXPECT_EQ(control->calls.back(), "open 5 on 12");
    stream.plan.onEncodedSize(stream.shown, 1280, 720);
    EXPECT_EQ(engine().streamInfos.back(),
              std::make_pair(std::uint64_t{5}, StreamInfo{12, 1280, 720, 1280, 1024, "h264"}));
}

}  // namespace
}  // namespace Orbenvaile::live
