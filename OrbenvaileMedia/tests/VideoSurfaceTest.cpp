#include <gtest/gtest.h>

#include "OrbenvaileMedia/VideoSurface.hpp"
#include "dispatch/ManualClock.hpp"
#include "dispatch/SerialExecutor.hpp"

#include <condition_variable>

namespace OrbenvaileMedia {
namespace {

using Filter = VideoPlacement::Filter;

TEST(VideoPlacement, Placements) {
    const struct {
        int fw, fh, tw, th;
        bool upscales, sharpens;
        VideoPlacement placement;
    } cases[] = {
        {1920, 1080, 1920, 1080, true, false, {0, 0, 1920, 1080, Filter::bilinear()}},
        {3840, 2160, 1280, 720, true, false, {0, 0, 1280, 720, Filter::reduced(3)}},
        {3840, 2160, 2560, 1440, true, false, {0, 0, 2560, 1440, Filter::bilinear()}},  // exactly 1.5
        {3840, 2160, 400, 225, true, false, {0, 0, 400, 225, Filter::reduced(8)}},      // 9.6, capped
        {1280, 720, 1920, 1200, true, false, {0, 60, 1920, 1080, Filter::bilinear()}},
        {1280, 720, 1920, 1200, true, true, {0, 60, 1920, 1080, Filter::sharpened()}},
        {1280, 720, 1920, 1200, false, false, {320, 240, 1280, 720, Filter::bilinear()}},
        {1000, 1000, 1050, 1050, true, true, {0, 0, 1050, 1050, Filter::bilinear()}},  // exactly 1.05
        {100, 100, 105, 110, false, true, {2, 5, 100, 100, Filter::bilinear()}},       // margin 5: 2 and 3
        {1000, 500, 1601, 500, true, false, {300, 0, 1000, 500, Filter::bilinear()}}, // odd margin splits 300 / 301
        {1920, 1080, 1, 1, true, false, {0, 0, 1, 1, Filter::reduced(8)}},
        {1920, 1080, 0, 0, true, false, {0, 0, 1, 1, Filter::reduced(8)}},  // -1 / 2 truncates to 0
    };
    for (const auto& c : cases)
        EXPECT_EQ(VideoPlacement::make(c.fw, c.fh, c.tw, c.th, c.upscales, c.sharpens), c.placement)
            << c.fw << "x" << c.fh << " in " << c.tw << "x" << c.th;
}

TEST(VideoPlacement, Drawables) {
    const struct {
        VideoPlacement::Size bounds;
        double scale, zoom;
        VideoPlacement::Size screen;
        VideoPlacement::Size size;
        double factor;
    } cases[] = {
        {{3000, 1000}, 2, 1, {2560, 1440}, {5120, 1707}, 2 * 5120.0 / 6000},
        {{800, 600}, 2, 1, {2560, 1440}, {1600, 1200}, 2},
        {{800, 600}, 1, 1.5, {1920, 1080}, {1200, 900}, 1.5},
        {{0, 0}, 2, 1, {2560, 1440}, {1, 1}, 2},
        {{10000, 100}, 1, 1, {0, 0}, {8192, 82}, 0.8192},       // no screen: 8192
        {{6000, 100}, 1, 1, {5000, 3000}, {6000, 100}, 1},      // within twice the screen
        {{9000, 100}, 1, 1, {5000, 3000}, {8192, 91}, 8192.0 / 9000},
    };
    for (const auto& c : cases) {
        auto d = VideoPlacement::drawable(c.bounds, c.scale, c.zoom, c.screen);
        EXPECT_EQ(d.size, c.size) << c.bounds.width;
        EXPECT_NEAR(d.factor, c.factor, 1e-12) << c.bounds.width;
    }
}

struct SurfaceFixture : ::testing::Test {
    dispatch::ManualClock clock;
    VideoSurface surface{clock};
    int presented = 0;

    SurfaceFixture() { surface.setOnPresented([this] { ++presented; }); }
};

TEST_F(SurfaceFixture, NewestFrameWins) {
    surface.layout({960, 540}, 2, {3840, 2160});
    auto first = dispatch::PixelBuffer::make(1920, 1080);
    auto second = dispatch::PixelBuffer::make(1280, 720);
    surface.display(first);
    surface.display(second);
    EXPECT_FALSE(surface.pictureRect());
    clock.runPending();
    EXPECT_EQ(presented, 1);
    ASSERT_TRUE(surface.lastPresented());
    EXPECT_EQ(surface.lastPresented()->picture, second);
    EXPECT_EQ(surface.pixelSize(), (VideoSize{1920, 1080}));
    // Enlarged to fill the drawable; the rect is in points.
    EXPECT_EQ(surface.pictureRect(), (InputGeometry::Rect{0, 0, 960, 540}));
}

TEST_F(SurfaceFixture, RedrawsOnResizeAndSettings) {
    surface.layout({1920, 1200}, 1, {1920, 1200});
    surface.display(dispatch::PixelBuffer::make(1280, 720));
    clock.runPending();
    EXPECT_EQ(surface.pictureRect(), (InputGeometry::Rect{0, 60, 1920, 1080}));
    // A new size draws the last picture again without a new one arriving.
    surface.layout({1280, 1000}, 1, {1920, 1200});
    clock.runPending();
    EXPECT_EQ(presented, 2);
    EXPECT_EQ(surface.pictureRect(), (InputGeometry::Rect{0, 140, 1280, 720}));
    // The same size again draws nothing.
    surface.layout({1280, 1000}, 1, {1920, 1200});
    clock.runPending();
    EXPECT_EQ(presented, 2);
    surface.setUpscales(false);
    surface.layout({1920, 1200}, 1, {1920, 1200});  // both land in one draw
    clock.runPending();
    EXPECT_EQ(presented, 3);
    EXPECT_EQ(surface.pictureRect(), (InputGeometry::Rect{320, 240, 1280, 720}));
    surface.setUpscales(false);  // unchanged: no redraw
    clock.runPending();
    EXPECT_EQ(presented, 3);
    surface.setUpscales(true);
    surface.setSharpensUpscaling(true);
    clock.runPending();
    EXPECT_EQ(presented, 4);
    EXPECT_EQ(surface.lastPresented()->placement.filter, Filter::sharpened());
    surface.setZoomFactor(2);
    clock.runPending();
    EXPECT_EQ(surface.pixelSize(), (VideoSize{3840, 2400}));
    EXPECT_EQ(surface.pictureRect(), (InputGeometry::Rect{0, 60, 1920, 1080}));
}

TEST_F(SurfaceFixture, EmptyBoundsDrawNothingUntilTheyGrow) {
    surface.layout({0, 0}, 2, {2560, 1440});
    EXPECT_EQ(surface.pixelSize(), (VideoSize{1, 1}));
    surface.display(dispatch::PixelBuffer::make(64, 64));
    clock.runPending();
    EXPECT_EQ(presented, 0);
    EXPECT_FALSE(surface.pictureRect());
    surface.layout({100, 50}, 2, {2560, 1440});
    clock.runPending();
    EXPECT_EQ(presented, 1);
    EXPECT_EQ(surface.pictureRect(), (InputGeometry::Rect{25, 0, 50, 50}));
}

TEST(VideoSurface, RunsOnTheRenderExecutor) {
    dispatch::SystemExecutors executors;
    std::string label;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    {
        VideoSurface surface(executors);
        surface.setOnPresented([&] {
            std::lock_guard g(m);
            label = dispatch::currentQueueLabel();
            done = true;
            cv.notify_all();
        });
        surface.layout({320, 200}, 1, {1920, 1080});
        surface.display(dispatch::PixelBuffer::make(320, 200));
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return done; }));
    }
    EXPECT_EQ(label, "orbenvaile.render");
}

}  // namespace
}  // namespace OrbenvaileMedia
