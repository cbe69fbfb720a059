#include <gtest/gtest.h>

#include "OrbenvaileMedia/ScreenSource.hpp"

namespace OrbenvaileMedia {
namespace {

TEST(StreamConfiguration, ThePictureIsTheDisplayFittedInsideItsSizeWithItsShapeKept) {
    struct Row {
        const char* name;
        VideoSize display;
        int width, height;
        VideoSize picture;
    };
    const Row rows[] = {
        {"a 4:3 display for a 16:10 viewer: its height bounds it", {1024, 768}, 1024, 640, {852, 640}},
        {"a 16:9 display for a 4:3 box: its width bounds it", {1920, 1080}, 1024, 768, {1024, 576}},
        {"the same shape, smaller", {2560, 1440}, 1280, 720, {1280, 720}},
        {"the display's own size", {1366, 768}, 1366, 768, {1366, 768}},
        {"a portrait display in a landscape box", {1080, 1920}, 1280, 720, {404, 720}},
        {"an odd size comes out even", {1001, 1001}, 999, 999, {998, 998}},
        {"a box larger than the display fills it", {800, 600}, 1600, 1600, {1600, 1200}},
        {"a display of no size takes the box, even", {0, 0}, 1023, 767, {1022, 766}},
        {"a sliver never reaches zero", {4000, 10}, 100, 100, {100, 2}},
    };
    for (const auto& row : rows) {
        const StreamConfiguration configuration{row.width, row.height, 30, true, false};
        EXPECT_EQ(configuration.pictureSize(row.display), row.picture) << row.name;
    }
}

}  // namespace
}  // namespace OrbenvaileMedia
