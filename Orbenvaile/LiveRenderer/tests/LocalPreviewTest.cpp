#include "Orbenvaile/LiveRenderer/LocalPreview.hpp"

#include <QApplication>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "dispatch/SerialExecutor.hpp"
#include "testing/live/XDisplay.hpp"
#include "testing/media/FakeScreenSource.hpp"

namespace Orbenvaile {
namespace {

template <class F>
bool waitFor(F done) {
    for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

TEST(LocalPreview, MissingDisplayFallsBackToTheFirstAndLeavingStopsOnce) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    OrbenvaileLiveTesting::TestArgs args;
    QApplication app(args.argc, args.argv);
    dispatch::SystemExecutors executors;
    auto source = OrbenvaileMediaTesting::FakeScreenSource::withDisplay(5, 2560, 1600);

    {
        LocalPreview preview(99, *source, executors, false);
        ASSERT_TRUE(preview.capture());
        EXPECT_EQ(preview.capture()->display().id, 5u);
        EXPECT_EQ(preview.capture()->width(), 960);
        EXPECT_EQ(preview.capture()->height(), 600);
        ASSERT_TRUE(waitFor([&] { return !source->streams.empty(); }));
        const auto config = source->lastStream()->configurations.front();
        EXPECT_EQ(config.framesPerSecond, 5);
        EXPECT_TRUE(config.showsCursor);
        EXPECT_FALSE(config.capturesAudio);

        preview.leftWindow();
        preview.leftWindow();
        EXPECT_EQ(preview.stops(), 1);
        EXPECT_FALSE(preview.capture());
        EXPECT_TRUE(waitFor([&] { return source->lastStream()->stopped(); }));
    }

    // No capturable display: black, and nothing asked for.
    source->displayList = {};
    LocalPreview black(5, *source, executors, false);
    EXPECT_FALSE(black.capture());
}

}  // namespace
}  // namespace Orbenvaile
