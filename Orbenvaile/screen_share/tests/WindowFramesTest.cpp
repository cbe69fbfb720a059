#include "Orbenvaile/screen_share/WindowFrames.hpp"

#include <gtest/gtest.h>

namespace Orbenvaile::screen_share {
namespace {

TEST(WindowFrames, Names) {
    EXPECT_EQ(std::string(previewFrameName), "LocalScreenSharePreview");
    EXPECT_EQ(viewerFrameName("v1"), "ScreenShareViewer-v1");
    EXPECT_NE(frameKey(viewerFrameName("a")), frameKey(viewerFrameName("b")));
}

TEST(WindowFrames, StoredText) {
    EXPECT_EQ(frameText({-120, 40, 800, 600}), "-120 40 800 600");
    EXPECT_EQ(parseFrame("-120 40 800 600"), (FrameRect{-120, 40, 800, 600}));
    const char* refused[] = {"", "1 2 3", "1 2 3 4 5", "1 2 0 4", "1 2 3 -4", "a b c d", "1 2 3 4x",
                             "1.5 2 3 4", "99999999999 2 3 4", "1 2 3000000 4"};
    for (const char* text : refused) EXPECT_FALSE(parseFrame(text)) << text;
}

TEST(WindowFrames, BroughtOntoAScreen) {
    const FrameRect left{0, 0, 1280, 800};
    const FrameRect right{1280, 0, 1024, 768};
    const std::vector<FrameRect> two{left, right};
    struct Row {
        const char* what;
        FrameRect saved;
        std::vector<FrameRect> areas;
        FrameRect want;
    };
    const Row rows[] = {
        {"on a screen: kept", {100, 100, 480, 300}, two, {100, 100, 480, 300}},
        {"on the second screen: kept", {1400, 100, 800, 600}, two, {1400, 100, 800, 600}},
        {"over the edge: onto the screen it overlaps most", {1100, 100, 480, 300}, two, {1280, 100, 480, 300}},
        {"past the right of every screen: onto the nearest", {5000, 300, 480, 300}, two, {1824, 300, 480, 300}},
        {"above and left of every screen", {-3000, -2000, 480, 300}, two, {0, 0, 480, 300}},
        {"that screen is gone", {1400, 200, 800, 600}, {left}, {480, 200, 800, 600}},
        {"larger than the screen: shrunk to it", {-50, -50, 2000, 1000}, {left}, {0, 0, 1280, 800}},
        {"work area not at the origin", {0, 0, 480, 300}, {{0, 28, 1280, 772}}, {0, 28, 480, 300}},
        {"no screen: unchanged", {5000, 5000, 480, 300}, {}, {5000, 5000, 480, 300}},
    };
    for (const auto& row : rows) EXPECT_EQ(frameOnScreen(row.saved, row.areas), row.want) << row.what;
}

TEST(WindowFrames, StoreKeepsEachName) {
    OrbenvaileEngine::platform::UserDefaults defaults;
    FrameStore store(defaults);
    EXPECT_FALSE(store.load(viewerFrameName("a")));
    ASSERT_TRUE(store.save(viewerFrameName("a"), {10, 20, 800, 600}));
    ASSERT_TRUE(store.save(viewerFrameName("b"), {300, 200, 900, 700}));
    EXPECT_EQ(store.load(viewerFrameName("a")), (FrameRect{10, 20, 800, 600}));
    EXPECT_EQ(store.load(viewerFrameName("b")), (FrameRect{300, 200, 900, 700}));
    // Something else under the key reads as nothing saved.
    ASSERT_TRUE(defaults.setString(frameKey(previewFrameName), "left"));
    EXPECT_FALSE(store.load(previewFrameName));
}

}  // namespace
}  // namespace Orbenvaile::screen_share
