#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "OrbenvaileMedia/CaptureFilter.hpp"
#include "OrbenvaileMedia/ScreenCapture.hpp"
#include "dispatch/ManualClock.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "testing/media/FakeScreenSource.hpp"

namespace OrbenvaileMedia {
namespace {

using OrbenvaileMediaTesting::FakeScreenSource;
using OrbenvaileMediaTesting::FakeScreenStream;

TEST(CaptureDisplay, Fitted) {
    const struct {
        int W, H, w, h;
        VideoSize fitted;
    } cases[] = {
        {2880, 1800, 1920, 1080, {1728, 1080}}, {3456, 2234, 960, 600, {928, 600}},
        {1366, 768, 1000, 1000, {1000, 562}},   {800, 600, 4000, 4000, {800, 600}},
        {640, 480, 300, 300, {320, 224}},       {1920, 1080, 1921, 1081, {1920, 1080}},
        {1920, 1080, 100, 100, {320, 200}},     {1921, 1081, 5000, 5000, {1920, 1080}},
        {1920, 1080, 0, 0, {320, 200}},         {0, 0, 1920, 1080, {320, 200}},
    };
    for (const auto& c : cases)
        EXPECT_EQ((CaptureDisplay{1, c.W, c.H, true}.fitted(c.w, c.h)), c.fitted) << c.W << "x" << c.H << " in " << c.w << "x" << c.h;
}

TEST(CaptureDisplay, AllListsTheMainDisplayFirst) {
    FakeScreenSource source;
    source.displayList = {{{10, VideoSize{1920, 1080}}, {11, std::nullopt}, {12, VideoSize{2560, 1440}},
                           {13, VideoSize{1280, 1024}}},
                          12};
    EXPECT_EQ(CaptureDisplay::all(source), (std::vector<CaptureDisplay>{
                                               {12, 2560, 1440, true}, {10, 1920, 1080, false}, {13, 1280, 1024, false}}));
    source.displayList.mainDisplay = 99;  // none of them
    EXPECT_EQ(CaptureDisplay::all(source).front().id, 10u);
    source.displayList = {};
    EXPECT_TRUE(CaptureDisplay::all(source).empty());
}

CaptureApplication app(std::string id, std::string name, int pid) { return {std::move(id), std::move(name), pid}; }

TEST(CaptureFilter, Cases) {
    const auto term = app("XTerm", "xterm", 100);
    const auto term2 = app("XTerm", "xterm", 101);  // another process of the same id
    const auto editor = app("Gedit", "gedit", 200);
    const auto own = app("Orbenvaile", "orbenvaile", 300);
    const auto noId = app("", "tool", 400);
    const auto noId2 = app("", "tool", 401);
    ShareableContent content;
    content.displays = {1};
    content.applications = {term, term2, editor, own, noId, noId2};
    content.windows = {{1, term}, {2, term}, {3, term2}, {4, editor}, {5, own}, {6, own}, {7, std::nullopt},
                       {8, noId}, {9, noId2}};
    using Mode = ContentFilter::Mode;
    const struct {
        const char* name;
        std::set<std::string> excluded, only;
        std::vector<std::uint32_t> windows;
        ContentFilter filter;
    } cases[] = {
        {"nothing left out", {}, {}, {}, {1, Mode::excluding, {}, {}}},
        {"an application by id", {"Gedit"}, {}, {}, {1, Mode::excluding, {editor}, {}}},
        {"by name", {"gedit"}, {}, {}, {1, Mode::excluding, {editor}, {}}},
        {"one window: its application out, its other windows and same-id ones kept", {}, {}, {1},
         {1, Mode::excluding, {term}, {2, 3}}},
        {"own windows both named", {}, {}, {5, 6}, {1, Mode::excluding, {own, own}, {}}},
        {"a window whose application is excluded by name: excluded once, nothing excepted", {"Orbenvaile"}, {}, {5},
         {1, Mode::excluding, {own}, {}}},
        {"a window without an owner is not matched", {}, {}, {7}, {1, Mode::excluding, {}, {}}},
        {"an empty id matches by process only", {}, {}, {8}, {1, Mode::excluding, {noId}, {}}},
        {"only-mode", {}, {"XTerm"}, {1}, {1, Mode::including, {term, term2}, {}}},
        {"the same string in both sets", {"Gedit"}, {"Gedit", "xterm"}, {}, {1, Mode::including, {term, term2}, {}}},
        {"only-mode ignores the windows to leave out", {}, {"orbenvaile"}, {5}, {1, Mode::including, {own}, {}}},
        {"only-mode naming nothing on screen", {}, {"Nothing"}, {}, {1, Mode::including, {}, {}}},
    };
    for (const auto& c : cases) EXPECT_EQ(makeFilter(1, content, c.excluded, c.only, c.windows), c.filter) << c.name;
}

dispatch::PixelBufferRef picture(int w, int h) { return dispatch::PixelBuffer::make(w, h); }

struct ScreenCaptureFixture : ::testing::Test {
    dispatch::ManualClock clock;
    std::unique_ptr<FakeScreenSource> source = FakeScreenSource::withDisplay(7, 1920, 1080);
    const CaptureDisplay display{7, 1920, 1080, true};
    std::unique_ptr<ScreenCapture> capture;
    std::vector<dispatch::PixelBufferRef> frames;
    std::vector<dispatch::PixelBufferRef> idles;
    std::vector<std::tuple<CaptureDisplay, int, int>> resized;
    std::vector<std::pair<StreamStop::Kind, std::string>> stops;
    std::vector<std::vector<float>> sounds;

    void make(int w = 1920, int h = 1080, bool audio = false, std::set<std::string> excluded = {},
              std::set<std::string> only = {}) {
        capture = std::make_unique<ScreenCapture>(*source, clock, display, w, h, 30, true, audio, excluded, only);
        capture->setOnFrame([this](const dispatch::PixelBufferRef& p, std::int64_t) { frames.push_back(p); });
        capture->setOnIdle([this](const dispatch::PixelBufferRef& p) { idles.push_back(p); });
        capture->setOnResized([this](const CaptureDisplay& d, int w, int h) { resized.emplace_back(d, w, h); });
        capture->setOnStopped([this](const StreamStop& s) { stops.emplace_back(s.kind, s.error); });
        capture->setOnAudio([this](const std::vector<float>& s, std::int64_t) { sounds.push_back(s); });
    }
    // A capture of display 7 in `mode`, its box and bound as a viewer gave them, fitted to `codec`
    // where one is given, started: its stream.
    std::shared_ptr<FakeScreenStream> startOn(VideoSize mode, VideoSize box, std::optional<VideoSize> bound,
                                              std::optional<VideoCodec> codec) {
        source = FakeScreenSource::withDisplay(7, mode.width, mode.height);
        resized.clear();
        capture = std::make_unique<ScreenCapture>(*source, clock, CaptureDisplay{7, mode.width, mode.height, true},
                                                  box.width, box.height, 30, true, false, std::set<std::string>{},
                                                  std::set<std::string>{}, bound);
        capture->setOnResized([this](const CaptureDisplay& d, int w, int h) { resized.emplace_back(d, w, h); });
        if (codec) capture->setCodec(*codec);
        capture->start();
        clock.runPending();
        return source->lastStream();
    }
    template <typename F>
    static std::string errorOf(F& future) {
        try {
            future.get();
            return "";
        } catch (const std::exception& e) {
            return e.what();
        }
    }
};

TEST_F(ScreenCaptureFixture, StartsWithTheConfigurationAndFilter) {
    make(1280, 720);
    auto started = capture->start();
    EXPECT_TRUE(source->streams.empty());  // nothing until the chain runs
    clock.runPending();
    EXPECT_EQ(errorOf(started), "");
    ASSERT_EQ(source->streams.size(), 1u);
    EXPECT_EQ(source->lastStream()->configurations.front(), (StreamConfiguration{1280, 720, 30, true, false}));
    EXPECT_EQ(source->lastStream()->filters.front(), (ContentFilter{7, ContentFilter::Mode::excluding, {}, {}}));
}

TEST_F(ScreenCaptureFixture, StartErrors) {
    make();
    source->contentError = "content refused";
    auto first = capture->start();
    clock.runPending();
    EXPECT_EQ(errorOf(first), "content refused");
    source->contentError.reset();
    source->shareable.displays = {8};
    auto second = capture->start();
    clock.runPending();
    EXPECT_EQ(errorOf(second), "display 7 is not available for capture");
    source->shareable.displays = {7};
    source->startError = "no shm";
    auto third = capture->start();
    clock.runPending();
    EXPECT_EQ(errorOf(third), "no shm");
    EXPECT_TRUE(source->streams.empty());
    // A failing step does not hold up the next.
    source->startError.reset();
    auto fourth = capture->start();
    clock.runPending();
    EXPECT_EQ(errorOf(fourth), "");
    EXPECT_EQ(source->streams.size(), 1u);
}

TEST_F(ScreenCaptureFixture, StopWhileAStartWaits) {
    make();
    auto started = capture->start();
    auto stopped = capture->stop();
    clock.runPending();
    EXPECT_EQ(errorOf(started), "");
    EXPECT_EQ(errorOf(stopped), "");
    EXPECT_TRUE(source->streams.empty());
    EXPECT_EQ(source->contentCalls, 0);
    // Nothing starts again.
    auto again = capture->start();
    auto restarted = capture->restart({8, 1280, 720, false});
    auto resizedTo = capture->resize(640, 360);
    clock.runPending();
    EXPECT_EQ(errorOf(again) + errorOf(restarted) + errorOf(resizedTo), "");
    EXPECT_TRUE(source->streams.empty());
    EXPECT_TRUE(resized.empty());
    EXPECT_EQ(capture->display(), display);
}

TEST_F(ScreenCaptureFixture, FramesAndIdleSamples) {
    make(1280, 720);
    capture->start();
    clock.runPending();
    auto stream = source->lastStream();
    stream->deliverIdle();  // nothing complete yet
    stream->deliver({std::nullopt, picture(1280, 720), 0});  // no status
    stream->deliver({ScreenSample::FrameStatus::complete, nullptr, 0});
    auto first = picture(1280, 720);
    stream->deliverFrame(first, 1);
    stream->deliverIdle();
    stream->deliver({ScreenSample::FrameStatus::blank, picture(1280, 720), 2});
    clock.runPending();
    EXPECT_EQ(frames, std::vector<dispatch::PixelBufferRef>{first});
    EXPECT_EQ(idles, std::vector<dispatch::PixelBufferRef>{first});

    // After a resize idle samples deliver nothing until a picture of the new size has come.
    auto resize = capture->resize(640, 640);
    clock.runPending();
    EXPECT_EQ(errorOf(resize), "");
    EXPECT_EQ(stream->configurations.back(), (StreamConfiguration{640, 360, 30, true, false}));
    EXPECT_EQ(resized, (std::vector<std::tuple<CaptureDisplay, int, int>>{{display, 640, 360}}));
    stream->deliverIdle();
    stream->deliverFrame(first, 3);  // a late picture of the old size
    stream->deliverIdle();
    auto small = picture(640, 360);
    stream->deliverFrame(small, 4);
    stream->deliverIdle();
    clock.runPending();
    EXPECT_EQ(idles, (std::vector<dispatch::PixelBufferRef>{first, small}));
}

// A capture of another shape than its display gets the display fitted inside it; idle samples
// repeat that picture as any other.
TEST_F(ScreenCaptureFixture, IdleSamplesRepeatAPictureFittedWithTheDisplaysShape) {
    make(1280, 640);
    capture->start();
    clock.runPending();
    auto stream = source->lastStream();
    auto fitted = picture(1138, 640);
    stream->deliverFrame(fitted, 1);
    stream->deliverIdle();
    clock.runPending();
    EXPECT_EQ(frames, std::vector<dispatch::PixelBufferRef>{fitted});
    EXPECT_EQ(idles, std::vector<dispatch::PixelBufferRef>{fitted});
}

// The display's mode changes under a running stream, which tells the capture before its first
// picture of it: idle samples go on repeating the picture of the new shape.
TEST_F(ScreenCaptureFixture, IdleSamplesGoOnAfterTheDisplaysModeChangesUnderTheStream) {
    source = FakeScreenSource::withDisplay(7, 1024, 768);
    capture = std::make_unique<ScreenCapture>(*source, clock, CaptureDisplay{7, 1024, 768, true}, 1024, 640, 30, true,
                                              false, std::set<std::string>{}, std::set<std::string>{});
    capture->setOnIdle([this](const dispatch::PixelBufferRef& p) { idles.push_back(p); });
    capture->start();
    clock.runPending();
    auto stream = source->lastStream();
    auto before = picture(852, 640);
    stream->deliverFrame(before, 1);
    stream->deliverIdle();
    clock.runPending();
    stream->changeMode({960, 540});
    stream->deliverIdle();  // the picture of the old mode is not repeated
    auto after = picture(960, 540);
    stream->deliverFrame(after, 2);
    stream->deliverIdle();
    stream->deliverIdle();
    clock.runPending();
    EXPECT_EQ(idles, (std::vector<dispatch::PixelBufferRef>{before, after, after}));
    EXPECT_EQ(capture->display(), (CaptureDisplay{7, 960, 540, true}));
}

// The display's mode changes under a running stream, smaller and larger than the viewer's box:
// the capture's size follows the new mode as a start on it would, the mode fitted inside the
// bound and to the codec, so the pictures are never larger than the display nor than the encoder
// takes, after a mode change as at the start.
TEST_F(ScreenCaptureFixture, AfterAModeChangeThePicturesAreNeverLargerThanTheDisplay) {
    constexpr int any = std::numeric_limits<int>::max();  // a viewer that gave no size
    struct Row {
        const char* name;
        VideoSize mode;                  // at the start
        VideoSize box;                   // the start's size: the smaller of display and viewer, each way
        std::optional<VideoSize> bound;  // the viewer's; none: the box
        VideoSize newMode;
        VideoSize sentBefore;
        std::optional<VideoSize> configured;  // what the stream is given at the mode change
        VideoSize sentAfter;
        std::optional<VideoCodec> codec = std::nullopt;
    };
    const Row rows[] = {
        {"smaller than the box", {1024, 768}, {1024, 640}, VideoSize{1024, 640}, {960, 540}, {852, 640},
         VideoSize{960, 540}, {960, 540}},
        {"larger than the box", {960, 540}, {960, 540}, VideoSize{1024, 640}, {1920, 1080}, {960, 540},
         VideoSize{1024, 640}, {1024, 576}},
        {"back from smaller", {960, 540}, {960, 540}, VideoSize{1024, 640}, {1024, 768}, {960, 540},
         VideoSize{1024, 640}, {852, 640}},
        {"larger, with the box as the bound", {960, 540}, {960, 540}, std::nullopt, {1920, 1080}, {960, 540},
         std::nullopt, {960, 540}},
        {"the same mode told again", {1024, 768}, {1024, 640}, VideoSize{1024, 640}, {1024, 768}, {852, 640},
         std::nullopt, {852, 640}},
        {"5K for h264, a viewer without a size", {1920, 1080}, {1920, 1080}, VideoSize{any, any}, {5120, 2880},
         {1920, 1080}, VideoSize{4096, 2304}, {4096, 2304}, VideoCodec::h264},
        {"5K for h264, a viewer on a 5K screen", {1920, 1080}, {1920, 1080}, VideoSize{5120, 2880}, {5120, 2880},
         {1920, 1080}, VideoSize{4096, 2304}, {4096, 2304}, VideoCodec::h264},
        {"16:10 beyond h264's height", {1920, 1200}, {1920, 1200}, VideoSize{any, any}, {3840, 2400}, {1920, 1200},
         VideoSize{3686, 2304}, {3686, 2304}, VideoCodec::h264},
        {"back within h264's limit", {5120, 2880}, {4096, 2304}, VideoSize{any, any}, {1920, 1080}, {4096, 2304},
         VideoSize{1920, 1080}, {1920, 1080}, VideoCodec::h264},
        {"5K for hevc, which has no limit", {1920, 1080}, {1920, 1080}, VideoSize{any, any}, {5120, 2880},
         {1920, 1080}, VideoSize{5120, 2880}, {5120, 2880}, VideoCodec::hevc},
        {"a bound below the least size", {1920, 1080}, {100, 100}, VideoSize{100, 100}, {1280, 720}, {100, 56},
         VideoSize{320, 200}, {320, 180}, VideoCodec::h264},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        auto stream = startOn(r.mode, r.box, r.bound, r.codec);
        ASSERT_TRUE(stream);
        EXPECT_EQ(capture->pictureSize(), r.sentBefore);
        stream->deliverFrame(picture(r.sentBefore.width, r.sentBefore.height), 1);
        clock.runPending();

        source->displayList.displays[0].mode = r.newMode;
        const auto configured = stream->changeMode(r.newMode);
        EXPECT_EQ(configured.has_value(), r.configured.has_value());
        if (configured && r.configured) {
            EXPECT_EQ((VideoSize{configured->width, configured->height}), *r.configured);
            EXPECT_EQ(configured->framesPerSecond, 30);
        }
        // What the stream makes of the new mode in the size it has now.
        const auto& now = stream->configurations.back();
        const VideoSize made = now.pictureSize(r.newMode);
        EXPECT_EQ(made, r.sentAfter);
        EXPECT_LE(made.width, r.newMode.width);
        EXPECT_LE(made.height, r.newMode.height);
        if (r.codec) {
            EXPECT_EQ(fitted(*r.codec, made.width, made.height), made) << "a size the encoder refuses";
        }
        EXPECT_EQ(capture->pictureSize(), r.sentAfter) << "before the first picture of the new mode";
        stream->deliverFrame(picture(made.width, made.height), 2);
        clock.runPending();
        EXPECT_EQ(capture->pictureSize(), r.sentAfter);
        EXPECT_EQ(capture->display(), (CaptureDisplay{7, r.newMode.width, r.newMode.height, true}));
        if (r.newMode == r.mode) {
            EXPECT_TRUE(resized.empty());
        } else {
            ASSERT_EQ(resized.size(), 1u);
            EXPECT_EQ(std::get<0>(resized[0]), capture->display());
            EXPECT_EQ((VideoSize{std::get<1>(resized[0]), std::get<2>(resized[0])}),
                      (VideoSize{capture->width(), capture->height()}));
        }

        // Paused and started again on the display in its new mode: the same.
        capture->pause();
        capture->start();
        clock.runPending();
        EXPECT_EQ(capture->pictureSize(), r.sentAfter) << "started again";
        EXPECT_EQ(source->lastStream()->configurations.front(), now);
    }
}

TEST_F(ScreenCaptureFixture, ResizeToTheSameSizeRemembersTheBound) {
    make(1280, 720);
    capture->start();
    clock.runPending();
    auto stream = source->lastStream();
    capture->resize(1280, 800);  // fits to 1280 x 720 again
    clock.runPending();
    EXPECT_EQ(stream->configurations.size(), 1u);
    EXPECT_TRUE(resized.empty());
    // The restart takes its size from that bound.
    const CaptureDisplay other{9, 2560, 1600, false};
    source->shareable.displays = {7, 9};
    auto restart = capture->restart(other);
    clock.runPending();
    EXPECT_EQ(errorOf(restart), "");
    EXPECT_TRUE(stream->stopped());
    ASSERT_EQ(source->streams.size(), 2u);
    EXPECT_EQ(source->lastStream()->configurations.front().width, 1280);
    EXPECT_EQ(source->lastStream()->configurations.front().height, 800);
    EXPECT_EQ(source->lastStream()->filters.front().display, 9u);
    EXPECT_EQ(resized, (std::vector<std::tuple<CaptureDisplay, int, int>>{{other, 1280, 800}}));
    EXPECT_EQ(capture->display(), other);
    // A restart given its size takes that one, not the bound's, and keeps it as the new bound.
    const CaptureDisplay third{10, 1920, 1200, false};
    source->shareable.displays = {7, 9, 10};
    auto sized = capture->restart(third, VideoSize{1600, 1000});
    clock.runPending();
    EXPECT_EQ(errorOf(sized), "");
    EXPECT_EQ(source->lastStream()->configurations.front().width, 1600);
    EXPECT_EQ(source->lastStream()->configurations.front().height, 1000);
    capture->resize(1600, 1000);
    clock.runPending();
    EXPECT_EQ(resized.size(), 2u) << "the same bound again changes nothing";
}

TEST_F(ScreenCaptureFixture, ResizeBeforeStartAndItsErrors) {
    make(1280, 720);
    capture->resize(640, 360);
    clock.runPending();
    EXPECT_EQ(capture->width(), 640);
    EXPECT_EQ(resized.size(), 1u);
    capture->start();
    clock.runPending();
    EXPECT_EQ(source->lastStream()->configurations.front().width, 640);
    source->lastStream()->failNextUpdate = "update refused";
    auto failed = capture->resize(1920, 1080);
    clock.runPending();
    EXPECT_EQ(errorOf(failed), "update refused");
    EXPECT_EQ(capture->width(), 1920);  // the new size stays
    EXPECT_EQ(resized.size(), 1u);      // but is not reported
}

// A viewer's new bound under a running stream: the display fitted inside it, then to the codec as
// at the start and after a mode change, so the pictures sent are ones the encoder made for them
// takes.
TEST_F(ScreenCaptureFixture, AResizeFitsTheDisplayInsideTheBoundAndToTheCodec) {
    const VideoSize fiveK{5120, 2880};
    const auto text = [](VideoSize s) { return std::to_string(s.width) + "x" + std::to_string(s.height); };
    struct Row {
        const char* name;
        VideoSize mode;
        VideoSize bound;
        VideoSize after;  // the size given to the stream and reported
        VideoSize sent;   // the display's shape inside it
        std::optional<VideoCodec> codec;
    };
    const Row rows[] = {
        {"h264, a viewer growing to a 5K screen", fiveK, fiveK, {4096, 2304}, {4096, 2304}, VideoCodec::h264},
        {"h264, a bound of another shape beyond the limit", fiveK, {6000, 6000}, {4096, 2304}, {4096, 2304},
         VideoCodec::h264},
        {"h264, an ultrawide display", {5120, 2160}, {5120, 2160}, {4096, 1728}, {4096, 1728}, VideoCodec::h264},
        {"h264, a bound within the limit", fiveK, {2560, 1600}, {2560, 1440}, {2560, 1440}, VideoCodec::h264},
        {"h264, a bound below the least size", fiveK, {100, 100}, {320, 200}, {320, 180}, VideoCodec::h264},
        {"hevc, which has no limit", fiveK, fiveK, fiveK, fiveK, VideoCodec::hevc},
        {"without a codec, the display inside the bound", fiveK, fiveK, fiveK, fiveK, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const CaptureDisplay chosen{7, r.mode.width, r.mode.height, true};
        auto stream = startOn(r.mode, {1920, 1080}, std::nullopt, r.codec);
        ASSERT_TRUE(stream);

        auto resizedTo = capture->resize(r.bound.width, r.bound.height);
        clock.runPending();
        EXPECT_EQ(errorOf(resizedTo), "");
        ASSERT_EQ(stream->configurations.size(), 2u);
        const auto& now = stream->configurations.back();
        EXPECT_EQ(text({now.width, now.height}), text(r.after)) << "the size the stream is given";
        ASSERT_EQ(resized.size(), 1u);
        EXPECT_EQ(std::get<0>(resized[0]), chosen);
        EXPECT_EQ(text({std::get<1>(resized[0]), std::get<2>(resized[0])}), text(r.after)) << "the size reported";
        EXPECT_EQ(text(now.pictureSize(r.mode)), text(r.sent)) << "the size the stream makes";
        const VideoSize sent = capture->pictureSize();
        EXPECT_EQ(text(sent), text(r.sent));
        if (r.codec) {
            EXPECT_EQ(text(fitted(*r.codec, sent.width, sent.height)), text(sent)) << "a size the encoder refuses";
        }
    }
}

// The size of the pictures being sent, as the host logs and compares it: after the display's mode
// changes under the stream it is that of the pictures that stream sends.
TEST_F(ScreenCaptureFixture, ThePictureSizeIsThatOfThePicturesSentAfterAModeChange) {
    source = FakeScreenSource::withDisplay(7, 1024, 768);
    source->displayList.displays.push_back({8, VideoSize{1920, 1080}});
    source->shareable.displays.push_back(8);
    const CaptureDisplay fourByThree{7, 1024, 768, true};
    capture = std::make_unique<ScreenCapture>(*source, clock, fourByThree, 1024, 640, 30, true, false,
                                              std::set<std::string>{}, std::set<std::string>{});
    capture->start();
    clock.runPending();
    EXPECT_EQ(capture->pictureSize(), (VideoSize{852, 640})) << "before a picture: the display fitted";
    auto stream = source->lastStream();
    stream->deliverFrame(picture(852, 640), 1);
    clock.runPending();
    EXPECT_EQ(capture->pictureSize(), (VideoSize{852, 640}));

    // A mode of 960 x 540: the capture's size follows it; a late picture of the old mode does not
    // count.
    source->displayList.displays[0].mode = VideoSize{960, 540};
    stream->changeMode({960, 540});
    EXPECT_EQ(capture->pictureSize(), (VideoSize{960, 540}));
    stream->deliverFrame(picture(852, 640), 2);
    clock.runPending();
    EXPECT_EQ(capture->pictureSize(), (VideoSize{960, 540}));
    stream->deliverFrame(picture(960, 540), 3);
    clock.runPending();
    EXPECT_EQ(capture->pictureSize(), (VideoSize{960, 540}));
    EXPECT_EQ(capture->display(), (CaptureDisplay{7, 960, 540, true}));

    // A new box, fitted from the display's mode now; a late picture of the old box does not count.
    capture->resize(640, 640);
    clock.runPending();
    ASSERT_EQ(capture->width(), 640);
    ASSERT_EQ(capture->height(), 360);
    EXPECT_EQ(capture->pictureSize(), (VideoSize{640, 360}));
    stream->deliverFrame(picture(960, 540), 4);
    clock.runPending();
    EXPECT_EQ(capture->pictureSize(), (VideoSize{640, 360}));
    stream->deliverFrame(picture(640, 360), 5);
    clock.runPending();
    EXPECT_EQ(capture->pictureSize(), (VideoSize{640, 360}));

    // The mode changed again while the capture was paused: started again, the capture's size
    // follows the display's mode now, within the last bound.
    capture->pause();
    clock.runPending();
    source->displayList.displays[0].mode = VideoSize{1024, 768};
    capture->start();
    clock.runPending();
    EXPECT_EQ(capture->display(), fourByThree);
    EXPECT_EQ((VideoSize{capture->width(), capture->height()}), (VideoSize{640, 640}));
    EXPECT_EQ(capture->pictureSize(), (VideoSize{640, 480})) << "started again, before a picture";

    // Moved to another display whose picture has the size being sent.
    capture->restart({8, 1920, 1080, false}, VideoSize{640, 360});
    clock.runPending();
    EXPECT_EQ(capture->pictureSize(), (VideoSize{640, 360}));
    source->lastStream()->deliverFrame(picture(640, 360), 6);
    clock.runPending();
    EXPECT_EQ(capture->pictureSize(), (VideoSize{640, 360}));
}

TEST_F(ScreenCaptureFixture, RestartOnTheSameDisplayDoesNothing) {
    make();
    capture->start();
    clock.runPending();
    auto restart = capture->restart(display);
    clock.runPending();
    EXPECT_EQ(errorOf(restart), "");
    EXPECT_EQ(source->streams.size(), 1u);
    EXPECT_FALSE(source->lastStream()->stopped());
    EXPECT_TRUE(resized.empty());
    // A failed restart keeps the new display and size, without a stream.
    source->startError = "gone";
    const CaptureDisplay other{9, 1280, 720, false};
    source->shareable.displays = {7, 9};
    auto failed = capture->restart(other);
    clock.runPending();
    EXPECT_EQ(errorOf(failed), "gone");
    EXPECT_EQ(capture->display(), other);
    EXPECT_EQ(capture->width(), 1280);
    EXPECT_TRUE(resized.empty());
    // A refresh finds no stream.
    const int before = source->contentCalls;
    capture->refreshFilter();
    clock.runPending();
    EXPECT_EQ(source->contentCalls, before);
}

TEST_F(ScreenCaptureFixture, FilterRefreshAndApps) {
    const CaptureApplication term{"XTerm", "xterm", 100};
    source->shareable.applications = {term};
    source->shareable.windows = {{1, term}, {2, term}};
    make();
    std::vector<std::uint32_t> leaveOut;
    int asked = 0;
    capture->setExcludedWindows([&] {
        ++asked;
        return leaveOut;
    });
    // Before a stream: the sets change, no filter is built.
    capture->setApps({"XTerm"}, {});
    clock.runPending();
    EXPECT_EQ(asked, 0);
    capture->start();
    clock.runPending();
    auto stream = source->lastStream();
    EXPECT_EQ(stream->filters.back(), (ContentFilter{7, ContentFilter::Mode::excluding, {term}, {}}));
    capture->setApps({}, {});
    leaveOut = {1};
    capture->refreshFilter();
    clock.runPending();
    EXPECT_EQ(stream->filters.back(), (ContentFilter{7, ContentFilter::Mode::excluding, {term}, {2}}));
    // Errors are swallowed; only-mode does not ask for windows.
    stream->failNextUpdate = "nope";
    auto refresh = capture->refreshFilter();
    const int before = asked;
    auto only = capture->setApps({}, {"xterm"});
    clock.runPending();
    EXPECT_EQ(errorOf(refresh) + errorOf(only), "");
    EXPECT_EQ(asked, before);
    EXPECT_EQ(stream->filters.back(), (ContentFilter{7, ContentFilter::Mode::including, {term}, {}}));
}

TEST_F(ScreenCaptureFixture, PauseAndPlatformStops) {
    make();
    capture->start();
    clock.runPending();
    auto first = source->lastStream();
    first->deliverFrame(picture(1920, 1080), 0);
    capture->pause();
    clock.runPending();
    EXPECT_TRUE(first->stopped());
    first->deliverIdle();
    clock.runPending();
    EXPECT_TRUE(idles.empty());
    capture->start();
    clock.runPending();
    auto second = source->lastStream();
    EXPECT_NE(first, second);
    // A stop report of the older stream still reaches onStopped but leaves the stream stored.
    first->stopByPlatform("old");
    capture->setApps({"x"}, {});
    clock.runPending();
    EXPECT_EQ(second->filters.size(), 2u);
    // What kind of stop it was passes through as the source said it.
    second->stopByPlatform("the cast ended", StreamStop::Kind::endedByPerson);
    EXPECT_EQ(stops, (std::vector<std::pair<StreamStop::Kind, std::string>>{
                         {StreamStop::Kind::displayGone, "old"}, {StreamStop::Kind::endedByPerson, "the cast ended"}}));
    capture->setApps({}, {});
    clock.runPending();
    EXPECT_EQ(second->filters.size(), 2u);  // no stream any more
    // Startable again.
    capture->start();
    clock.runPending();
    EXPECT_EQ(source->streams.size(), 3u);
}

TEST_F(ScreenCaptureFixture, StreamsStopWithTheCapture) {
    make();
    capture->start();
    clock.runPending();
    auto stream = source->lastStream();
    capture.reset();
    EXPECT_TRUE(stream->stopped());
}

Data bytesOf(const std::vector<float>& samples) {
    Data d(samples.size() * 4);
    std::memcpy(d.data(), samples.data(), d.size());
    return d;
}

TEST_F(ScreenCaptureFixture, SoundFormats) {
    make(1920, 1080, true);
    capture->start();
    clock.runPending();
    auto stream = source->lastStream();
    EXPECT_TRUE(stream->configurations.front().capturesAudio);
    const struct {
        const char* name;
        AudioSample sample;
        std::vector<std::vector<float>> sounds;
    } cases[] = {
        {"planar stereo", {true, 32, true, 2, {bytesOf({1, 2}), bytesOf({3, 4})}, 0}, {{1, 3, 2, 4}}},
        {"planar, shortest wins", {true, 32, true, 2, {bytesOf({1, 2, 5}), bytesOf({3, 4})}, 0}, {{1, 3, 2, 4}}},
        {"one planar buffer taken twice", {true, 32, true, 1, {bytesOf({1, 2})}, 0}, {{1, 1, 2, 2}}},
        {"interleaved mono becomes stereo", {true, 32, false, 1, {bytesOf({1, 2})}, 0}, {{1, 1, 2, 2}}},
        {"interleaved stereo as it is", {true, 32, false, 2, {bytesOf({1, 2, 3, 4}), bytesOf({9})}, 0},
         {{1, 2, 3, 4}}},
        {"empty buffers skipped", {true, 32, true, 2, {Data{}, bytesOf({1, 2})}, 0}, {{1, 1, 2, 2}}},
        {"a partial float dropped", {true, 32, false, 2, {Data{0, 0, 128, 63, 1, 2}}, 0}, {{1}}},
        {"16-bit", {false, 16, false, 2, {Data{1, 2, 3, 4}}, 0}, {}},
        {"32-bit integers", {false, 32, false, 2, {Data{1, 2, 3, 4}}, 0}, {}},
        {"nothing", {true, 32, false, 2, {}, 0}, {}},
    };
    for (const auto& c : cases) {
        sounds.clear();
        stream->deliverAudio(c.sample);
        clock.runPending();
        EXPECT_EQ(sounds, c.sounds) << c.name;
    }
    EXPECT_TRUE(interleave({}).empty());
    EXPECT_TRUE(interleave({{}, {1}}).empty());
}

TEST_F(ScreenCaptureFixture, CallbacksRunOnTheCaptureQueues) {
    dispatch::SystemExecutors executors;
    capture = std::make_unique<ScreenCapture>(*source, executors, display, 1920, 1080, 30, false, true,
                                              std::set<std::string>{}, std::set<std::string>{});
    std::mutex m;
    std::vector<std::string> labels;
    capture->setOnFrame([&](const dispatch::PixelBufferRef&, std::int64_t) {
        std::lock_guard g(m);
        labels.push_back("frame " + dispatch::currentQueueLabel());
    });
    capture->setOnAudio([&](const std::vector<float>&, std::int64_t) {
        std::lock_guard g(m);
        labels.push_back("audio " + dispatch::currentQueueLabel());
    });
    capture->setOnResized([&](const CaptureDisplay&, int, int) {
        std::lock_guard g(m);
        labels.push_back("resized " + dispatch::currentQueueLabel());
    });
    capture->start().get();
    source->lastStream()->deliverFrame(picture(1920, 1080), 0);
    source->lastStream()->deliverAudio({true, 32, false, 2, {bytesOf({1, 2})}, 0});
    capture->resize(960, 540).get();
    capture->stop().get();
    capture.reset();  // runs what was posted
    std::sort(labels.begin(), labels.end());
    EXPECT_EQ(labels, (std::vector<std::string>{"audio orbenvaile.capture.audio", "frame orbenvaile.capture",
                                                "resized orbenvaile.capture.chain"}));
}

}  // namespace
}  // namespace OrbenvaileMedia
