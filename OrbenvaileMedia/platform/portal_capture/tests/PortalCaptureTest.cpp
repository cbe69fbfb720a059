#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

#include "OrbenvaileMedia/ScreenCapture.hpp"
#include "OrbenvaileMedia/platform/portal_capture/CastFrame.hpp"
#include "OrbenvaileMedia/platform/portal_capture/PortalCapture.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "testing/media/SentSizes.hpp"
#include "testing/wayland/ProbePicture.hpp"
#include "testing/wayland/StandInPortal.hpp"
#include "testing/wayland/WaylandSeat.hpp"

namespace OrbenvaileMedia::portal {
namespace {

using namespace std::chrono_literals;
using OrbenvaileWaylandTesting::WaylandSeat;

struct Yuv {
    double y, cb, cr;
};

// BT.709, video range: what a correct conversion of a flat colour gives.
Yuv reference(std::uint32_t rgb) {
    const double r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {16 + 219.0 / 255 * y, 128 + 224.0 / 255 * (b - y) / 1.8556, 128 + 224.0 / 255 * (r - y) / 1.5748};
}

Yuv at(const dispatch::PixelBuffer& p, int x, int y) {
    const auto* chroma = p.chroma() + (y / 2) * p.chromaStride() + (x / 2) * 2;
    return {double(p.luma()[y * p.lumaStride() + x]), double(chroma[0]), double(chroma[1])};
}

// Every quadrant's centre region within ±2 of the reference of the known picture.
::testing::AssertionResult showsProbe(const dispatch::PixelBuffer& p) {
    const int w = p.width(), h = p.height();
    for (int qy = 0; qy < 2; ++qy)
        for (int qx = 0; qx < 2; ++qx)
            for (int dy = -8; dy <= 8; dy += 8)
                for (int dx = -8; dx <= 8; dx += 8) {
                    const int x = w / 4 + qx * w / 2 + dx, y = h / 4 + qy * h / 2 + dy;
                    const auto want = reference(OrbenvaileWaylandTesting::probeColour(x, y, w, h));
                    const auto got = at(p, x, y);
                    if (std::abs(got.y - want.y) > 2 || std::abs(got.cb - want.cb) > 2 ||
                        std::abs(got.cr - want.cr) > 2)
                        return ::testing::AssertionFailure()
                               << "at (" << x << ", " << y << ") of " << w << "x" << h << " got " << got.y << "/"
                               << got.cb << "/" << got.cr << ", want " << want.y << "/" << want.cb << "/" << want.cr;
                }
    return ::testing::AssertionSuccess();
}

// What a stream hands out.
struct Collector {
    std::mutex m;
    std::condition_variable cv;
    std::vector<dispatch::PixelBufferRef> pictures;
    int idles = 0;
    std::optional<std::string> stopped;
    std::optional<StreamStop::Kind> stoppedKind;
    dispatch::SerialExecutor queue{dispatch::QueueName{"test.capture", "test-capture"}};

    ScreenStreamOutput output() {
        ScreenStreamOutput out;
        out.screenQueue = &queue;
        out.onScreen = [this](const ScreenSample& s) {
            std::lock_guard g(m);
            if (s.status == ScreenSample::FrameStatus::complete && s.picture) pictures.push_back(s.picture);
            if (s.status == ScreenSample::FrameStatus::idle) ++idles;
            cv.notify_all();
        };
        out.onStopped = [this](const ScreenStream*, const StreamStop& stop) {
            std::lock_guard g(m);
            stopped = stop.error;
            stoppedKind = stop.kind;
            cv.notify_all();
        };
        return out;
    }
    template <typename P>
    bool waitUntil(P ready, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(m);
        return cv.wait_for(lock, timeout, [&] { return ready(); });
    }
    // The newest picture that satisfies `good`, waiting up to 10 s; else the newest one. The
    // compositor sends pictures only for damage: `probe` draws again every half second meanwhile,
    // in case the stream was not yet linked when it drew.
    dispatch::PixelBufferRef waitForPicture(const std::function<bool(const dispatch::PixelBuffer&)>& good,
                                            OrbenvaileWaylandTesting::ChildProcess* probe = nullptr) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        std::unique_lock lock(m);
        while (!cv.wait_for(lock, 500ms, [&] { return !pictures.empty() && good(*pictures.back()); }) &&
               std::chrono::steady_clock::now() < until) {
            if (probe) probe->send("redraw");
        }
        return pictures.empty() ? nullptr : pictures.back();
    }
};

class PortalCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        seat = WaylandSeat::start({}, why);
        if (!seat) GTEST_SKIP() << why;
        PortalCaptureOptions options;
        options.portal.busAddress = seat->busAddress();
        options.portal.timeout = 10s;
        options.portal.saveToken = [this](const std::string& token) { savedToken = token; };
        options.waylandDisplay = seat->waylandSocket();
        source = std::make_unique<PortalScreenSource>(options);
    }

    // The cast let go of by its last stream, closed with its portal session.
    bool castClosed() {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (source->session() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
        return !source->session();
    }

    std::shared_ptr<ScreenStream> startStream(Collector& collector, int width, int height) {
        const auto list = source->displays();
        if (list.displays.empty()) return nullptr;
        ContentFilter filter;
        filter.display = list.mainDisplay;
        return source->startStream(filter, {width, height, 30, false, false}, collector.output());
    }

    std::unique_ptr<WaylandSeat> seat;
    std::unique_ptr<PortalScreenSource> source;
    std::string savedToken;
};

TEST_F(PortalCaptureTest, DisplaysComeFromTheCompositorsOutputsAndACastRunsOnlyWhileAStreamDoes) {
    const auto list = source->displays();
    ASSERT_EQ(list.displays.size(), 1u);
    EXPECT_EQ(list.displays[0].id, outputId("HEADLESS-1"));
    EXPECT_EQ(list.mainDisplay, list.displays[0].id);
    ASSERT_TRUE(list.displays[0].mode.has_value());
    EXPECT_EQ(*list.displays[0].mode, (VideoSize{1280, 720}));
    EXPECT_EQ(source->content().displays, std::vector<std::uint32_t>{list.mainDisplay});
    EXPECT_TRUE(source->content().windows.empty());
    EXPECT_FALSE(source->session()) << "a cast opened to list the displays";
    EXPECT_TRUE(savedToken.empty());

    // A display's size is in pixels, whatever the desktop's scale makes of its logical size.
    ASSERT_EQ(seat->swaymsg({"output", "HEADLESS-1", "scale", "2"}), 0);
    ASSERT_EQ(source->displays().displays.size(), 1u);
    EXPECT_EQ(source->displays().displays[0].mode, (VideoSize{1280, 720}));

    std::string why;
    auto probe = seat->startProbe(why);
    ASSERT_TRUE(probe) << why;
    Collector collector;
    auto stream = startStream(collector, 640, 360);
    ASSERT_TRUE(stream);
    const auto session = source->session();
    ASSERT_TRUE(session) << "the stream's cast";
    ASSERT_EQ(session->streams().size(), 1u);
    EXPECT_EQ(session->streams()[0].display, list.mainDisplay) << "its node matched to the output";
    // The session asked to persist: the portal's token is kept for the next cast.
    EXPECT_FALSE(savedToken.empty());
    // The screen drawn, then still: the stream has its picture and gets idle samples.
    ASSERT_TRUE(
        collector.waitForPicture([](const dispatch::PixelBuffer& p) { return bool(showsProbe(p)); }, probe.get()));
    int idles = 0;
    {
        std::lock_guard g(collector.m);
        idles = collector.idles;
    }
    ASSERT_TRUE(collector.waitUntil([&] { return collector.idles >= idles + 3; }));

    // A stream started again at once (a codec change) keeps the cast: the desktop is not asked
    // anew, and on the still screen it gets the picture within a second, though no other stream
    // of the cast is left to hand it over.
    stream->stop();
    Collector again;
    const auto restarted = std::chrono::steady_clock::now();
    stream = startStream(again, 1280, 720);
    ASSERT_TRUE(stream);
    ASSERT_TRUE(source->session());
    EXPECT_EQ(source->session()->handle(), session->handle());
    const auto left = std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                 restarted + 1s - std::chrono::steady_clock::now()));
    const bool shown = again.waitUntil([&] { return !again.pictures.empty(); }, left);
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - restarted);
    ASSERT_TRUE(shown) << "the stream started again showed nothing within a second on a still screen";
    std::printf("the restarted stream's first picture came %lld ms after it started\n",
                static_cast<long long>(waited.count()));
    {
        std::lock_guard g(again.m);
        EXPECT_EQ(std::pair(again.pictures.front()->width(), again.pictures.front()->height()), std::pair(1280, 720));
        EXPECT_TRUE(showsProbe(*again.pictures.front()));
    }
    ASSERT_TRUE(again.waitUntil([&] { return again.idles >= 3; })) << "no idle samples after its picture";
    stream->stop();
    stream.reset();
    EXPECT_TRUE(castClosed()) << "the last stream ended and its cast stays open";
    EXPECT_EQ(source->displays().mainDisplay, list.mainDisplay) << "the same id across casts";
}

// A buffer's copy goes into the storage of an earlier copy once nobody holds that one; a picture
// somebody holds (the cast, a stream's pending picture, a beat converting it) is never written
// again, and a copy of another size gets storage of its own size.
TEST(CastFrameCopier, ReusesOnlyStorageNobodyHolds) {
    const auto buffer = [](int w, int h, std::uint8_t fill) {
        return std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, fill);
    };
    const auto filledWith = [](const CastFrame& f, std::uint8_t fill) {
        return std::all_of(f.pixels.get(), f.pixels.get() + f.bytes, [&](std::uint8_t b) { return b == fill; });
    };
    auto copier = std::make_unique<CastFrameCopier>();
    const auto a = buffer(64, 32, 1), b = buffer(64, 32, 2), c = buffer(64, 32, 3), small = buffer(32, 16, 4);

    SharedFrame first = copier->copy(a.data(), PackedRgb::xrgb, 64, 32, 256);
    EXPECT_EQ(first->bytes, a.size());
    EXPECT_EQ(first->layout, PackedRgb::xrgb);
    EXPECT_EQ(std::tuple(first->width, first->height, first->stride), std::tuple(64, 32, 256));
    EXPECT_EQ(copier->allocationsForTesting(), 1u);
    const std::uint8_t* const firstStorage = first->pixels.get();
    SharedFrame held = first;  // a stream still converts it
    SharedFrame second = copier->copy(b.data(), PackedRgb::bgrx, 64, 32, 256);
    EXPECT_NE(second->pixels.get(), firstStorage);
    EXPECT_EQ(copier->allocationsForTesting(), 2u) << "a held picture's storage was taken";
    first.reset();
    EXPECT_TRUE(filledWith(*held, 1)) << "a held picture was written over";
    held.reset();  // let go of by its last holder
    SharedFrame third = copier->copy(c.data(), PackedRgb::bgrx, 64, 32, 256);
    // Judged by the copier's own count: fresh storage from the allocator may well come back at
    // the address just freed.
    EXPECT_EQ(copier->allocationsForTesting(), 2u) << "the storage nobody holds was not used again";
    EXPECT_EQ(third->pixels.get(), firstStorage);
    EXPECT_TRUE(filledWith(*third, 3));
    EXPECT_TRUE(filledWith(*second, 2));

    // After a mode change: storage of the new size.
    second.reset();
    SharedFrame fourth = copier->copy(small.data(), PackedRgb::bgrx, 32, 16, 128);
    EXPECT_EQ(copier->allocationsForTesting(), 3u) << "a copy of another size gets storage of its own";
    EXPECT_EQ(fourth->bytes, small.size());
    EXPECT_TRUE(filledWith(*fourth, 4));

    // A picture may outlive its copier (the cast keeps it while it lingers).
    copier.reset();
    EXPECT_TRUE(filledWith(*third, 3));
    third.reset();
    fourth.reset();
}

TEST(PortalOutputs, EachStreamIsMatchedToTheOutputItShows) {
    struct Row {
        const char* name;
        std::vector<PortalStreamInfo> streams;
        std::vector<std::uint32_t> displays;
    };
    const std::vector<WaylandOutput> outputs = {
        {.id = 7, .name = "DP-1", .x = 0, .y = 0, .logicalWidth = 1920, .logicalHeight = 1080},
        {.id = 9, .name = "DP-2", .x = 1920, .y = 0, .logicalWidth = 1280, .logicalHeight = 1024}};
    const Row rows[] = {
        {"by place",
         {{.node = 50, .x = 1920, .y = 0, .placed = true}, {.node = 51, .x = 0, .y = 0, .placed = true}},
         {9, 7}},
        {"by size where the portal gives no place", {{.node = 50, .width = 1280, .height = 1024}}, {9}},
        {"the one stream left takes the one output left",
         {{.node = 50, .x = 0, .y = 0, .placed = true}, {.node = 51}},
         {7, 9}},
        {"a place is matched before a loose match takes its output",
         {{.node = 50}, {.node = 51, .x = 0, .y = 0, .placed = true}},
         {9, 7}},
        {"the person's pick of the second monitor, with no place and no size it has: none",
         {{.node = 50, .width = 800, .height = 600}},
         {0}},
        {"one stream with nothing to go by and two outputs: none", {{.node = 50}}, {0}},
        {"two streams that fit neither output: none",
         {{.node = 50, .width = 800, .height = 600}, {.node = 51}},
         {0, 0}},
        {"more streams than outputs: none by order", {{.node = 50}, {.node = 51}, {.node = 52}}, {0, 0, 0}},
    };
    const auto check = [](const Row& r, const std::vector<WaylandOutput>& outputs) {
        auto streams = r.streams;
        matchOutputs(streams, outputs);
        std::vector<std::uint32_t> displays;
        for (const auto& s : streams) displays.push_back(s.display);
        EXPECT_EQ(displays, r.displays) << r.name;
    };
    for (const auto& r : rows) check(r, outputs);
    // Two monitors of one size: a size without a place names neither, whichever the person picked.
    const std::vector<WaylandOutput> twins = {
        {.id = 7, .name = "DP-1", .x = 0, .y = 0, .logicalWidth = 1920, .logicalHeight = 1080},
        {.id = 8, .name = "DP-2", .x = 1920, .y = 0, .logicalWidth = 1920, .logicalHeight = 1080},
        {.id = 9, .name = "DP-3", .x = 3840, .y = 0, .logicalWidth = 1280, .logicalHeight = 1024}};
    const Row twinRows[] = {
        {"one stream of the size two outputs have: none", {{.node = 50, .width = 1920, .height = 1080}}, {0}},
        {"two streams of that size: none",
         {{.node = 50, .width = 1920, .height = 1080}, {.node = 51, .width = 1920, .height = 1080}},
         {0, 0}},
        {"the size only one output has", {{.node = 50, .width = 1280, .height = 1024}}, {9}},
        {"one of the two placed: the other is the one left of its size",
         {{.node = 50, .width = 1920, .height = 1080}, {.node = 51, .x = 0, .y = 0, .placed = true}},
         {8, 7}},
    };
    for (const auto& r : twinRows) check(r, twins);
    // One monitor, one stream: whatever the portal says of it, it shows that monitor.
    std::vector<PortalStreamInfo> one = {{.node = 50, .width = 800, .height = 600}};
    matchOutputs(one, {outputs[1]});
    EXPECT_EQ(one[0].display, 9u) << "the only stream of the only output";
    EXPECT_EQ(outputId("DP-1"), outputId("DP-1"));
    EXPECT_NE(outputId("DP-1"), outputId("DP-2"));
}

TEST_F(PortalCaptureTest, TheDrawnPictureArrivesAsBt709Nv12ThenIdleSamples) {
    Collector collector;
    auto stream = startStream(collector, 1280, 720);
    ASSERT_TRUE(stream);
    std::string why;
    auto probe = seat->startProbe(why);
    ASSERT_TRUE(probe) << why;
    auto picture = collector.waitForPicture([](const dispatch::PixelBuffer& p) { return bool(showsProbe(p)); }, probe.get());
    ASSERT_TRUE(picture) << "no picture came";
    EXPECT_EQ(picture->width(), 1280);
    EXPECT_EQ(picture->height(), 720);
    EXPECT_TRUE(showsProbe(*picture));

    // A still screen gives idle samples; a redraw a picture again.
    int idlesBefore = 0, picturesBefore = 0;
    {
        std::lock_guard g(collector.m);
        idlesBefore = collector.idles;
    }
    ASSERT_TRUE(collector.waitUntil([&] { return collector.idles >= idlesBefore + 3; }));
    {
        std::lock_guard g(collector.m);
        picturesBefore = int(collector.pictures.size());
    }
    probe->send("redraw");
    EXPECT_TRUE(collector.waitUntil([&] { return int(collector.pictures.size()) > picturesBefore; }))
        << "waited 10 s for a picture after the probe drew again";
    stream->stop();
}

// A viewer that joins a running cast gets the current picture at once, though the screen stays
// still (the compositor sends a picture only for a change).
TEST_F(PortalCaptureTest, ASecondStreamOfARunningCastGetsTheCurrentPictureOnAStillScreen) {
    Collector first;
    auto stream = startStream(first, 1280, 720);
    ASSERT_TRUE(stream);
    std::string why;
    auto probe = seat->startProbe(why);
    ASSERT_TRUE(probe) << why;
    ASSERT_TRUE(first.waitForPicture([](const dispatch::PixelBuffer& p) { return bool(showsProbe(p)); }, probe.get()));
    // The screen is still: the first stream gets idle samples.
    int idles = 0;
    {
        std::lock_guard g(first.m);
        idles = first.idles;
    }
    ASSERT_TRUE(first.waitUntil([&] { return first.idles >= idles + 3; }));

    Collector second;
    const auto joined = std::chrono::steady_clock::now();
    auto another = startStream(second, 640, 360);
    ASSERT_TRUE(another);
    ASSERT_TRUE(second.waitUntil([&] { return !second.pictures.empty(); }, 3s))
        << "the second stream showed nothing on a still screen";
    const auto waited =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - joined);
    std::printf("the second stream's first picture came %lld ms after it started\n",
                static_cast<long long>(waited.count()));
    std::lock_guard g(second.m);
    EXPECT_EQ(second.pictures.front()->width(), 640);
    EXPECT_TRUE(showsProbe(*second.pictures.front()));
    another->stop();
    stream->stop();
}

TEST_F(PortalCaptureTest, ScalesToTheConfiguredSizeAndFollowsAResize) {
    Collector collector;
    auto stream = startStream(collector, 640, 360);
    ASSERT_TRUE(stream);
    std::string why;
    auto probe = seat->startProbe(why);
    ASSERT_TRUE(probe) << why;
    auto picture = collector.waitForPicture([](const dispatch::PixelBuffer& p) { return bool(showsProbe(p)); }, probe.get());
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), 640);
    EXPECT_TRUE(showsProbe(*picture));

    ASSERT_EQ(seat->swaymsg({"output", "HEADLESS-1", "resolution", "1024x768"}), 0);
    ASSERT_TRUE(probe->waitForLine("configure 1024 768", 10s));
    const auto display = source->displays();
    ASSERT_TRUE(collector.waitUntil([&] {
        const auto now = source->displays();
        return !now.displays.empty() && now.displays[0].mode == VideoSize{1024, 768};
    }));
    {
        std::lock_guard g(collector.m);
        collector.pictures.clear();
    }
    probe->send("redraw");
    picture = collector.waitForPicture([](const dispatch::PixelBuffer& p) { return bool(showsProbe(p)); }, probe.get());
    ASSERT_TRUE(picture);
    EXPECT_TRUE(showsProbe(*picture));

    stream->updateConfiguration({1024, 768, 30, false, false});
    {
        std::lock_guard g(collector.m);
        collector.pictures.clear();
    }
    // A picture of the mode before may still be on its way; the new shape must come.
    picture = collector.waitForPicture(
        [](const dispatch::PixelBuffer& p) { return p.width() == 1024 && p.height() == 768; }, probe.get());
    ASSERT_TRUE(picture) << "no picture of the new mode at the new size";
    EXPECT_TRUE(showsProbe(*picture));
    stream->stop();
}

// The display's mode changes under a running capture: the size the host logs and compares is that
// of the pictures the cast sends, with the display in its new mode; started again, the same.
TEST_F(PortalCaptureTest, ACapturesPictureSizeFollowsAModeChangeUnderItsStream) {
    const auto displays = CaptureDisplay::all(*source);
    ASSERT_FALSE(displays.empty());
    const CaptureDisplay stored = displays.front();
    ASSERT_EQ((VideoSize{stored.pixelWidth, stored.pixelHeight}), (VideoSize{1280, 720}));
    std::mutex m;
    std::condition_variable cv;
    dispatch::PixelBufferRef newest;
    dispatch::SystemExecutors executors;
    ScreenCapture capture(*source, executors, stored, 1280, 720, 30, false, false, {}, {});
    capture.setOnFrame([&](const dispatch::PixelBufferRef& p, std::int64_t) {
        std::lock_guard g(m);
        newest = p;
        cv.notify_all();
    });
    std::string why;
    auto probe = seat->startProbe(why);
    ASSERT_TRUE(probe) << why;
    // A picture of this size that shows the probe, drawn again every half second meanwhile.
    const auto pictureOf = [&](VideoSize size) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        std::unique_lock lock(m);
        const auto good = [&] {
            return newest && VideoSize{newest->width(), newest->height()} == size && showsProbe(*newest);
        };
        while (!cv.wait_for(lock, 500ms, good) && std::chrono::steady_clock::now() < until) probe->send("redraw");
        return good();
    };
    capture.start().get();
    ASSERT_TRUE(pictureOf({1280, 720}));
    EXPECT_EQ(capture.pictureSize(), (VideoSize{1280, 720}));

    ASSERT_EQ(seat->swaymsg({"output", "HEADLESS-1", "resolution", "1024x768"}), 0);
    ASSERT_TRUE(probe->waitForLine("configure 1024 768", 10s));
    probe->send("redraw");
    ASSERT_TRUE(pictureOf({960, 720})) << "no picture of the new mode";
    EXPECT_EQ(capture.pictureSize(), (VideoSize{960, 720}));
    EXPECT_EQ(capture.display(), (CaptureDisplay{stored.id, 1024, 768, stored.isMain}));

    capture.pause().get();
    capture.start().get();
    EXPECT_EQ(capture.pictureSize(), (VideoSize{960, 720})) << "started again, before a picture";
    capture.stop().get();
}

// The display's mode changes under a running capture, to one smaller than the viewer's box and to
// one larger: the pictures sent after it are those a start on the display in its new mode sends,
// never larger than the display.
TEST_F(PortalCaptureTest, ThePicturesSentFollowTheDisplaysNewMode) {
    struct Row {
        const char* name;
        VideoSize mode;
        VideoSize bound;  // the viewer's
        VideoSize newMode;
        VideoSize before;
        VideoSize after;
    };
    const Row rows[] = {
        {"a mode smaller than the box", {1024, 768}, {1024, 640}, {960, 540}, {852, 640}, {960, 540}},
        {"a mode larger than the box", {960, 540}, {1024, 640}, {1920, 1080}, {960, 540}, {1024, 576}},
    };
    std::string why;
    auto probe = seat->startProbe(why);
    ASSERT_TRUE(probe) << why;
    dispatch::SystemExecutors executors;
    const auto resolution = [&](VideoSize size) {
        const auto text = std::to_string(size.width) + "x" + std::to_string(size.height);
        if (seat->swaymsg({"output", "HEADLESS-1", "resolution", text}) != 0) return false;
        for (int i = 0; i < 1000; ++i) {
            const auto now = source->displays();
            if (!now.displays.empty() && now.displays[0].mode == size) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(resolution(r.mode));
        const auto displays = CaptureDisplay::all(*source);
        ASSERT_FALSE(displays.empty());
        const CaptureDisplay display = displays.front();
        // As the host starts a stream: the smaller of display and viewer, each way, for the codec.
        const VideoSize box = fitted(VideoCodec::h264, std::min(r.mode.width, r.bound.width),
                                     std::min(r.mode.height, r.bound.height));
        ScreenCapture capture(*source, executors, display, box.width, box.height, 30, false, false, {}, {}, r.bound);
        OrbenvaileMediaTesting::SentSizes sent;
        capture.setOnFrame([&](const dispatch::PixelBufferRef& p, std::int64_t) { sent.add({p->width(), p->height()}); });
        // The probe draws again, so that the compositor has something new to send.
        const auto nudge = [&] { probe->send("redraw"); };
        capture.start().get();
        ASSERT_TRUE(sent.waitFor(r.before, 0, 1, 20s, nudge)) << "no picture of the first mode";
        EXPECT_EQ(capture.pictureSize(), r.before);
        const std::size_t changedAt = sent.count();
        ASSERT_TRUE(resolution(r.newMode));
        ASSERT_TRUE(sent.waitFor(r.after, changedAt, 8, 20s, nudge))
            << "no pictures of the new mode; sent:" << sent.runsSince(changedAt);
        capture.stop().get();
        const auto since = sent.since(changedAt);
        // Pictures of the mode before may still have been on their way; any other size is a fault.
        const auto counted = OrbenvaileMediaTesting::afterModeChange(since, r.before, r.after);
        EXPECT_EQ(counted.others, 0u) << "pictures of another size after the mode change:" << sent.runsSince(changedAt);
        EXPECT_EQ(counted.oldAfterNew, 0u) << "a picture of the old mode after the new:" << sent.runsSince(changedAt);
        EXPECT_LE(r.after.width, r.newMode.width);
        EXPECT_LE(r.after.height, r.newMode.height);
        EXPECT_EQ(capture.pictureSize(), r.after);
        EXPECT_EQ(capture.display(), (CaptureDisplay{display.id, r.newMode.width, r.newMode.height, display.isMain}));
        std::cout << "portal " << r.mode.width << "x" << r.mode.height << " -> " << r.newMode.width << "x"
                  << r.newMode.height << " with box " << r.bound.width << "x" << r.bound.height << ": sent "
                  << r.before.width << "x" << r.before.height << " before; after: " << counted.following << " of "
                  << since.size() << " at " << r.after.width << "x" << r.after.height << ", " << counted.late
                  << " late of the old mode" << std::endl;
    }
}

// A display of another shape than the configured size is fitted inside it with its shape kept:
// the pictures come at the fitted size, not stretched to the configured one.
TEST_F(PortalCaptureTest, PicturesKeepTheDisplaysShapeFittedInsideTheConfiguredSize) {
    ASSERT_EQ(seat->swaymsg({"output", "HEADLESS-1", "resolution", "1024x768"}), 0);
    Collector collector;
    ASSERT_TRUE(collector.waitUntil([&] {
        const auto now = source->displays();
        return !now.displays.empty() && now.displays[0].mode == VideoSize{1024, 768};
    }));
    auto stream = startStream(collector, 1024, 640);
    ASSERT_TRUE(stream);
    std::string why;
    auto probe = seat->startProbe(why);
    ASSERT_TRUE(probe) << why;
    auto picture =
        collector.waitForPicture([](const dispatch::PixelBuffer& p) { return bool(showsProbe(p)); }, probe.get());
    ASSERT_TRUE(picture);
    EXPECT_EQ(std::pair(picture->width(), picture->height()), std::pair(852, 640));
    EXPECT_TRUE(showsProbe(*picture));

    // A new configuration fits the display anew, also on a still screen: the picture the cast
    // keeps comes again at the new size, nothing drawn meanwhile.
    stream->updateConfiguration({1280, 720, 30, false, false});
    ASSERT_TRUE(collector.waitUntil([&] {
        return !collector.pictures.empty() && collector.pictures.back()->height() == 720;
    })) << "no picture at the new size on a still screen";
    {
        std::lock_guard g(collector.m);
        picture = collector.pictures.back();
    }
    EXPECT_EQ(std::pair(picture->width(), picture->height()), std::pair(960, 720));
    EXPECT_TRUE(showsProbe(*picture));
    stream->stop();
}

TEST_F(PortalCaptureTest, ACastTheDesktopEndedStopsAsTheDesktopsAndTheNextStreamOpensANewOne) {
    Collector collector;
    auto stream = startStream(collector, 640, 360);
    ASSERT_TRUE(stream);
    const auto id = source->displays().mainDisplay;
    const auto first = source->session();
    ASSERT_TRUE(first);
    const std::string handle = first->handle();
    std::string why;
    auto probe = seat->startProbe(why);
    ASSERT_TRUE(probe) << why;
    ASSERT_TRUE(collector.waitForPicture([](const dispatch::PixelBuffer&) { return true; }, probe.get()));

    // The compositor's cast service ends, taking its PipeWire node with it; the portal never says
    // the session closed, so it was not the person.
    ASSERT_TRUE(seat->stopPortalBackend());
    ASSERT_TRUE(collector.waitUntil([&] { return collector.stopped.has_value(); })) << "the stream did not stop";
    EXPECT_EQ(*collector.stopped, "display " + std::to_string(id) + " is not available for capture");
    EXPECT_EQ(collector.stoppedKind, StreamStop::Kind::endedByDesktop);
    EXPECT_FALSE(source->session()) << "an ended cast is still offered";

    // The desktop's service is back; the next stream opens a cast of its own and shows the screen.
    ASSERT_TRUE(seat->startPortalBackend());
    Collector again;
    auto next = startStream(again, 640, 360);
    ASSERT_TRUE(next);
    ASSERT_TRUE(source->session());
    EXPECT_NE(source->session()->handle(), handle);
    EXPECT_TRUE(again.waitForPicture([](const dispatch::PixelBuffer& p) { return bool(showsProbe(p)); }, probe.get()))
        << "no picture from the new cast";
    EXPECT_FALSE(again.stopped.has_value()) << *again.stopped;
    next->stop();
    stream->stop();
}

// Whose stop a cast's end was: the person's where the portal said the session closed, else the
// desktop's. A stand-in portal gives the seat's cast node to this capture and says it closed (or
// not); then the seat's own cast ends, taking the node with it.
TEST_F(PortalCaptureTest, ACastsEndIsThePersonsWhereThePortalSaysTheSessionClosedElseTheDesktops) {
    struct Row {
        const char* name;
        bool portalSaysClosed;
        StreamStop::Kind kind;
    };
    const Row rows[] = {{"the portal says the session closed", true, StreamStop::Kind::endedByPerson},
                        {"the node went without the portal's word", false, StreamStop::Kind::endedByDesktop}};
    std::string why;
    auto probe = seat->startProbe(why);
    ASSERT_TRUE(probe) << why;
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        PortalOptions seatPortal;
        seatPortal.busAddress = seat->busAddress();
        seatPortal.timeout = 10s;
        auto cast = std::make_unique<PortalSession>(seatPortal);
        ASSERT_EQ(cast->streams().size(), 1u);
        OrbenvaileWaylandTesting::StandInPortal::Options standIn;
        standIn.remoteDesktop = false;
        standIn.streams = {{cast->streams()[0].node, 0, 0, 1280, 720}};
        standIn.pipeWireSocket = seat->runtimeDir() + "/pipewire-0";
        auto portal = OrbenvaileWaylandTesting::StandInPortal::start(standIn, why);
        if (!portal) GTEST_SKIP() << why;
        PortalCaptureOptions options;
        options.portal.busAddress = portal->busAddress();
        options.portal.timeout = 10s;
        options.waylandDisplay = seat->waylandSocket();
        PortalScreenSource capture(options);
        Collector collector;
        ContentFilter filter;
        filter.display = capture.displays().mainDisplay;
        auto stream = capture.startStream(filter, {640, 360, 30, false, false}, collector.output());
        ASSERT_TRUE(capture.session());

        if (r.portalSaysClosed) portal->closeSession(capture.session()->handle());
        cast.reset();
        // The back-end ends a closed cast at its next frame: the test client draws meanwhile.
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!collector.waitUntil([&] { return collector.stopped.has_value(); }, 200ms) &&
               std::chrono::steady_clock::now() < until)
            probe->send("redraw");
        ASSERT_TRUE(collector.stopped.has_value()) << "the stream did not stop";
        EXPECT_EQ(collector.stoppedKind, r.kind);
        stream->stop();
    }
}

// In a cast of two monitors, one monitor's node going ends that monitor's stream only: the other
// stream goes on, and the next stream opens no second cast (no second dialog). The stand-in portal
// shares two monitors, each with the node of a cast of the seat's own.
TEST_F(PortalCaptureTest, OneMonitorsNodeGoingEndsItsOwnStreamAndTheCastGoesOn) {
    ASSERT_EQ(seat->swaymsg({"create_output"}), 0);
    ASSERT_TRUE(Collector().waitUntil([&] { return source->displays().displays.size() == 2; }));
    const auto outputs = listOutputs(seat->waylandSocket());
    ASSERT_EQ(outputs.size(), 2u);
    PortalOptions seatPortal;
    seatPortal.busAddress = seat->busAddress();
    seatPortal.timeout = 10s;
    auto first = std::make_unique<PortalSession>(seatPortal);
    auto second = std::make_unique<PortalSession>(seatPortal);
    ASSERT_EQ(first->streams().size(), 1u);
    ASSERT_EQ(second->streams().size(), 1u);
    OrbenvaileWaylandTesting::StandInPortal::Options standIn;
    standIn.remoteDesktop = false;
    standIn.streams = {
        {first->streams()[0].node, outputs[0].x, outputs[0].y, outputs[0].logicalWidth, outputs[0].logicalHeight},
        {second->streams()[0].node, outputs[1].x, outputs[1].y, outputs[1].logicalWidth, outputs[1].logicalHeight}};
    standIn.pipeWireSocket = seat->runtimeDir() + "/pipewire-0";
    std::string why;
    auto portal = OrbenvaileWaylandTesting::StandInPortal::start(standIn, why);
    if (!portal) GTEST_SKIP() << why;
    PortalCaptureOptions options;
    options.portal.busAddress = portal->busAddress();
    options.portal.timeout = 10s;
    options.waylandDisplay = seat->waylandSocket();
    PortalScreenSource capture(options);
    auto probe = seat->startProbe(why);
    ASSERT_TRUE(probe) << why;

    Collector one, two;
    ContentFilter filter;
    filter.display = outputs[0].id;
    auto streamOne = capture.startStream(filter, {640, 360, 30, false, false}, one.output());
    filter.display = outputs[1].id;
    auto streamTwo = capture.startStream(filter, {640, 360, 30, false, false}, two.output());
    ASSERT_TRUE(one.waitForPicture([](const dispatch::PixelBuffer&) { return true; }, probe.get()));
    ASSERT_TRUE(capture.session());
    const std::string handle = capture.session()->handle();

    // The second monitor's node goes (its cast ends); the portal says nothing of the session.
    second.reset();
    // The back-end ends a closed cast at its next frame: the test client draws meanwhile.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!two.waitUntil([&] { return two.stopped.has_value(); }, 200ms) && std::chrono::steady_clock::now() < until)
        probe->send("redraw");
    ASSERT_TRUE(two.stopped.has_value()) << "the stream of the gone node did not stop";
    EXPECT_EQ(*two.stopped, "display " + std::to_string(outputs[1].id) + " is not available for capture");
    ASSERT_TRUE(capture.session()) << "one monitor's end ended the whole cast";
    EXPECT_EQ(capture.session()->handle(), handle);
    {
        std::lock_guard g(one.m);
        one.pictures.clear();
    }
    EXPECT_TRUE(one.waitForPicture([](const dispatch::PixelBuffer&) { return true; }, probe.get()))
        << "the other monitor's stream did not go on";
    EXPECT_FALSE(one.stopped.has_value()) << *one.stopped;

    // The next viewer of the first monitor joins the same cast.
    Collector three;
    filter.display = outputs[0].id;
    auto streamThree = capture.startStream(filter, {640, 360, 30, false, false}, three.output());
    EXPECT_EQ(portal->sessions().size(), 1u) << "a second cast was opened";
    EXPECT_TRUE(three.waitForPicture([](const dispatch::PixelBuffer&) { return true; }, probe.get()));
    streamThree->stop();
    streamTwo->stop();
    streamOne->stop();
}

TEST_F(PortalCaptureTest, AnUnknownDisplayOrBadConfigurationIsRefused) {
    Collector collector;
    ContentFilter filter;
    filter.display = source->displays().mainDisplay + 1000;
    EXPECT_THROW(source->startStream(filter, {640, 360, 30, false, false}, collector.output()), ScreenSourceError);
    filter.display = source->displays().mainDisplay;
    EXPECT_THROW(source->startStream(filter, {0, 360, 30, false, false}, collector.output()), ScreenSourceError);
}

TEST(PortalSessionTest, ThePortalsWordThatTheSessionClosedIsRead) {
    std::string why;
    auto portal = OrbenvaileWaylandTesting::StandInPortal::start({}, why);
    if (!portal) GTEST_SKIP() << why;
    PortalOptions options;
    options.busAddress = portal->busAddress();
    options.timeout = 10s;
    PortalSession session(options);
    EXPECT_FALSE(session.closedByPortal());
    portal->closeSession(session.handle());
    EXPECT_TRUE(session.closedByPortal(10s));
}

TEST(PortalSessionTest, ABusThatCannotBeReachedIsAnError) {
    PortalOptions options;
    options.busAddress = "unix:path=/nonexistent/orbenvaile-bus";
    try {
        PortalSession session(options);
        FAIL() << "a session opened without a bus";
    } catch (const PortalError& e) {
        EXPECT_NE(std::string(e.what()).find("the session bus cannot be reached"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace OrbenvaileMedia::portal
