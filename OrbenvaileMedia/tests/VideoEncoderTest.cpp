#include <gtest/gtest.h>

#include <vector>

#include "OrbenvaileMedia/AnnexB.hpp"
#include "OrbenvaileMedia/H264SPS.hpp"
#include "OrbenvaileMedia/VideoEncoder.hpp"
#include "testing/media/FakeVideoBackends.hpp"

namespace OrbenvaileMedia {
namespace {

using OrbenvaileMediaTesting::FakeVideoBackends;

VideoEncoderSettings settingsFor(VideoCodec codec) {
    return {.codec = codec, .width = 1921, .height = 1081, .bitsPerSecond = 8'000'000, .framesPerSecond = 30,
            .minAllowedFrameQP = std::nullopt, .h264Baseline = false, .allowsSoftware = false};
}

struct EncoderFixture : ::testing::Test {
    FakeVideoBackends backends;
    std::vector<VideoEncoder::Output> outputs;
    dispatch::PixelBufferRef picture = dispatch::PixelBuffer::make(16, 16);

    std::unique_ptr<VideoEncoder> make(VideoCodec codec) {
        auto encoder = std::make_unique<VideoEncoder>(backends, settingsFor(codec));
        encoder->setOnFrame([this](const VideoEncoder::Output& o) { outputs.push_back(o); });
        return encoder;
    }
};

TEST_F(EncoderFixture, OpensAtTheFittedSizeOrThrows) {
    auto encoder = make(VideoCodec::h264);
    EXPECT_EQ(encoder->width(), 1920);
    EXPECT_EQ(backends.openings.back().width, 1920);
    EXPECT_EQ(backends.openings.back().height, 1080);
    backends.failOpenings(1, -22);
    try {
        make(VideoCodec::hevc);
        FAIL() << "opened";
    } catch (const VideoError& e) {
        EXPECT_EQ(e.description(), "no hardware HEVC encoder for 1920x1080 (status -22)");
    }
}

TEST_F(EncoderFixture, FourthFrameRefusedButAForcedOneTaken) {
    backends.prepareEncoder = [](auto& e) { e.completeAtOnce = false; };
    auto encoder = make(VideoCodec::h264);
    auto& fake = *backends.encoders.back();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(encoder->encode(picture, i, i, false));
    EXPECT_FALSE(encoder->encode(picture, 3, 3, false));
    EXPECT_EQ(encoder->inFlightForTesting(), 3);
    EXPECT_TRUE(encoder->encode(picture, 4, 4, true));
    EXPECT_EQ(encoder->inFlightForTesting(), 4);
    // Outputs and failures both bring the count down, once each.
    EXPECT_TRUE(fake.completeNext());
    EXPECT_TRUE(fake.completeNext(-5));
    EXPECT_EQ(encoder->inFlightForTesting(), 2);
    EXPECT_EQ(outputs.size(), 1u);
    EXPECT_EQ(fake.forced, (std::vector<bool>{false, false, false, true}));
}

TEST_F(EncoderFixture, RefusedSubmitReportedTooFallsOnce) {
    backends.prepareEncoder = [](auto& e) { e.completeAtOnce = false; };
    auto encoder = make(VideoCodec::h264);
    auto& fake = *backends.encoders.back();
    EXPECT_TRUE(encoder->encode(picture, 0, 0, false));
    EXPECT_TRUE(encoder->encode(picture, 1, 1, false));
    // A faulty back-end refuses the frame and also reports its failure through the completion.
    fake.refuseNext = -12345;
    fake.alsoCompleteRefused = true;
    EXPECT_FALSE(encoder->encode(picture, 2, 2, false));
    EXPECT_EQ(encoder->inFlightForTesting(), 2);
    // So the limit still holds at three.
    EXPECT_TRUE(encoder->encode(picture, 3, 3, false));
    EXPECT_FALSE(encoder->encode(picture, 4, 4, false));
    // A plain refusal leaves the count as it was.
    fake.alsoCompleteRefused = false;
    fake.refuseNext = -1;
    EXPECT_FALSE(encoder->encode(picture, 5, 5, true));
    EXPECT_EQ(encoder->inFlightForTesting(), 3);
}

TEST_F(EncoderFixture, KeyframesCarryParameterSetsAndOtherFramesNone) {
    for (const auto codec : allVideoCodecs) {
        outputs.clear();
        backends.prepareEncoder = [](auto& e) {
            // The stream also carries its parameter sets in-band, as some encoders do.
            e.inBandUnits = e.parameterSets;
        };
        auto encoder = make(codec);
        EXPECT_TRUE(encoder->encode(picture, 0, 100, false));
        EXPECT_TRUE(encoder->encode(picture, 1, 101, false));
        EXPECT_TRUE(encoder->encode(picture, 2, 102, true));
        ASSERT_EQ(outputs.size(), 3u);
        const auto key = AnnexB::split(outputs[0].payload);
        const auto other = AnnexB::split(outputs[1].payload);
        EXPECT_TRUE(outputs[0].isKeyframe);
        EXPECT_FALSE(outputs[1].isKeyframe);
        EXPECT_TRUE(outputs[2].isKeyframe);
        EXPECT_EQ(outputs[1].captureTimeMs, 101u);
        ASSERT_EQ(outputs[0].payload.size() > 4, true);
        EXPECT_EQ(Data(outputs[0].payload.begin(), outputs[0].payload.begin() + 4), (Data{0, 0, 0, 1}));
        if (codec == VideoCodec::h264) {
            ASSERT_EQ(key.size(), 3u);  // SPS (rewritten), PPS, slice
            EXPECT_EQ(key[0], (Data{0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x06, 0x03, 0x1A, 0x01, 0xB4, 0x11, 0x08, 0xD4}));
            EXPECT_EQ(H264SequenceParameters::fromNal(key[0])->maxNumReorderFrames, 0);
            EXPECT_EQ(key[1], OrbenvaileMediaTesting::h264ParameterSets()[1]);
            EXPECT_EQ(key[2][0], 0x65);
            ASSERT_EQ(other.size(), 1u);
            EXPECT_EQ(other[0][0], 0x41);
        } else {
            ASSERT_EQ(key.size(), 4u);  // VPS, SPS, PPS as the session gave them, slice
            const auto sets = OrbenvaileMediaTesting::hevcParameterSets();
            EXPECT_EQ(std::vector<Data>(key.begin(), key.begin() + 3), sets);
            EXPECT_EQ((key[3][0] >> 1) & 63, 19);
            ASSERT_EQ(other.size(), 1u);
            EXPECT_EQ((other[0][0] >> 1) & 63, 1);
        }
    }
}

TEST_F(EncoderFixture, UnreadableOutputIsDroppedAndRatesGoThroughOnChange) {
    backends.prepareEncoder = [](auto& e) { e.malformedData = Data{0, 0, 0, 9, 0x65}; };
    auto encoder = make(VideoCodec::h264);
    EXPECT_TRUE(encoder->encode(picture, 0, 0, false));
    EXPECT_TRUE(outputs.empty());
    EXPECT_EQ(encoder->inFlightForTesting(), 0);

    encoder->update(8'000'000, 30);  // the stored values: nothing
    encoder->update(4'000'000, 30);
    encoder->update(4'000'000, 30);
    encoder->update(4'000'000, 60);
    EXPECT_EQ(backends.encoders.back()->rates, (std::vector<std::pair<int, int>>{{4'000'000, 30}, {4'000'000, 60}}));

    encoder->invalidate();
    EXPECT_FALSE(encoder->encode(picture, 1, 1, true));
    EXPECT_EQ(backends.invalidatedEncoders, 1);  // and the back-end is gone
}

}  // namespace
}  // namespace OrbenvaileMedia
