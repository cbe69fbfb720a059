// The loopback tool's stream: frames sized as the encoders make them at the rate each frame
// decision gives, and the option that keeps them fixed.
#include <gtest/gtest.h>

#include "loopback_session.hpp"

namespace orbenvaile::tools {
namespace {

TEST(LoopbackShape, FramesShrinkWithTheRateAsTheEncodersDo) {
    struct Row {
        const char* name;
        bool keyframe;
        std::uint64_t bits_per_second;
        std::size_t bytes;
    };
    const StreamShape shape;  // 200 KB keyframes, 30 KB deltas, 60 a second
    const Row rows[] = {
        {"a keyframe at the ceiling is the shape's", true, 40'000'000, 200'000},
        {"a delta at the ceiling is the shape's", false, 40'000'000, 30'000},
        {"a keyframe at 2.4 Mbit/s is half a second of it", true, 2'400'000, 150'000},
        {"a restarted encoder's keyframe at the least rate", true, 1'500'000, 93'750},
        {"a delta at 8 Mbit/s is a sixtieth of a second of it", false, 8'000'000, 16'666},
        {"no rate given: the shape's", false, 0, 30'000},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(encoded_size(shape, row.keyframe, row.bits_per_second), row.bytes) << row.name;
    }
    StreamShape fixed = shape;
    fixed.follow_rate = false;
    EXPECT_EQ(encoded_size(fixed, true, 1'500'000), 200'000u);
    EXPECT_EQ(encoded_size(fixed, false, 1'500'000), 30'000u);
}

TEST(LoopbackShape, TheRateCanBeIgnoredFromTheCommandLine) {
    std::string error;
    bool help = false;
    const auto following = parse_arguments({"--seconds", "1"}, error, help);
    ASSERT_TRUE(following) << error;
    EXPECT_TRUE(following->shape.follow_rate);
    EXPECT_EQ(following->shape.keyframe_bytes, 200'000u);
    const auto fixed = parse_arguments({"--follow-rate", "0"}, error, help);
    ASSERT_TRUE(fixed) << error;
    EXPECT_FALSE(fixed->shape.follow_rate);
    EXPECT_FALSE(parse_arguments({"--follow-rate", "2"}, error, help));
    EXPECT_EQ(error, "--follow-rate: out of range");
}

}  // namespace
}  // namespace orbenvaile::tools
