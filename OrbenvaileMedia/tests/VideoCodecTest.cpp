#include <gtest/gtest.h>

#include "OrbenvaileMedia/VideoCodec.hpp"
#include "OrbenvaileMedia/VideoError.hpp"

namespace OrbenvaileMedia {
namespace {

TEST(VideoCodec, FittedTable) {
    struct Case {
        VideoCodec codec;
        int w, h;
        VideoSize out;
    };
    const Case cases[] = {
        {VideoCodec::h264, 5120, 2880, {4096, 2304}},
        {VideoCodec::h264, 3840, 2400, {3686, 2304}},
        {VideoCodec::h264, 4097, 100, {4096, 100}},
        {VideoCodec::h264, 1921, 1081, {1920, 1080}},
        {VideoCodec::h264, 1, 1, {2, 2}},
        {VideoCodec::h264, 0, 0, {2, 2}},
        {VideoCodec::h264, 100000, 3, {4096, 2}},
        {VideoCodec::h264, -5, 3000, {2, 3000}},
        {VideoCodec::hevc, 5120, 2880, {5120, 2880}},
        {VideoCodec::hevc, 385, 1, {384, 2}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fitted(c.codec, c.w, c.h), c.out) << wireName(c.codec) << " " << c.w << "x" << c.h;
    }
}

TEST(VideoCodec, ChooseAndWireNamesTable) {
    EXPECT_EQ(choose({}), VideoCodec::hevc);
    EXPECT_EQ(choose({"h264"}), VideoCodec::h264);
    EXPECT_EQ(choose({"h264", "hevc"}), VideoCodec::hevc);
    EXPECT_EQ(choose({"av1", "vp9"}), VideoCodec::hevc);
    EXPECT_EQ(choose({"H264", "vp9"}), VideoCodec::hevc);
    EXPECT_EQ(videoCodecFromWireName("h264"), VideoCodec::h264);
    EXPECT_EQ(videoCodecFromWireName("hevc"), VideoCodec::hevc);
    EXPECT_EQ(videoCodecFromWireName("HEVC"), std::nullopt);
    EXPECT_EQ(maxSize(VideoCodec::h264), (VideoSize{4096, 2304}));
    EXPECT_EQ(maxSize(VideoCodec::hevc), std::nullopt);
}

TEST(VideoError, DescriptionsTable) {
    EXPECT_EQ(VideoError::noHardwareEncoder(VideoCodec::h264, 1920, 1080, -22).description(),
              "no hardware H.264 encoder for 1920x1080 (status -22)");
    EXPECT_EQ(VideoError::noHardwareEncoder(VideoCodec::hevc, 2, 2, 7).description(),
              "no hardware HEVC encoder for 2x2 (status 7)");
    EXPECT_EQ(VideoError::decoder(-1094995529).description(), "decoder error -1094995529");
    EXPECT_EQ(std::string(VideoError::malformedFrame().what()), "malformed frame");
}

}  // namespace
}  // namespace OrbenvaileMedia
