#include <gtest/gtest.h>

#include <vector>

#include "OrbenvaileMedia/AnnexB.hpp"
#include "OrbenvaileMedia/VideoDecoder.hpp"
#include "testing/media/FakeVideoBackends.hpp"

namespace OrbenvaileMedia {
namespace {

using namespace OrbenvaileMediaTesting;

const Data sps = h264ParameterSets()[0];
const Data pps = h264ParameterSets()[1];
const Data idr{0x65, 0x88, 0x01};
const Data slice{0x41, 0x9A, 0x02};
const Data aud{0x09, 0xF0};

Data frame(std::vector<Data> units) { return AnnexB::join(units); }

struct DecoderFixture : ::testing::Test {
    FakeVideoBackends backends;
    VideoDecoder decoder{backends, VideoCodec::h264};
    FakeDecoderBackend& fake = *backends.decoders.back();
    std::vector<std::uint32_t> pictures;
    std::vector<std::string> errors;

    DecoderFixture() {
        decoder.setOnFrame([this](const dispatch::PixelBufferRef&, std::uint32_t t) { pictures.push_back(t); });
        decoder.setOnError([this](const VideoError& e) { errors.push_back(e.description()); });
    }
    std::string thrown(const Data& bytes) {
        try {
            decoder.decode(bytes, 0);
        } catch (const VideoError& e) {
            return e.description();
        }
        return "";
    }
};

TEST_F(DecoderFixture, FramesWithoutSlicesAreMalformedAndLeaveTheEpoch) {
    const std::vector<Data> cases[] = {{sps, pps}, {aud}, {aud, aud}, {}, {sps, aud, pps}};
    for (const auto& units : cases) EXPECT_EQ(thrown(frame(units)), "malformed frame");
    EXPECT_EQ(thrown(Data{0xAA, 0xBB}), "malformed frame");
    EXPECT_EQ(decoder.keyframeEpochForTesting(), 0);
    EXPECT_TRUE(fake.configured.empty());
}

TEST_F(DecoderFixture, SlicesBeforeAnyKeyframeAreMalformed) {
    EXPECT_EQ(thrown(frame({slice})), "malformed frame");
    EXPECT_EQ(thrown(frame({{}})), "malformed frame");  // an empty unit counts as a slice
    EXPECT_TRUE(fake.frames.empty());
}

TEST_F(DecoderFixture, KeyframeConfiguresAndSlicesGoLengthPrefixedWithoutDelimiters) {
    decoder.decode(frame({aud, sps, pps, idr}), 7);
    decoder.decode(frame({aud, slice}), 8);
    ASSERT_EQ(fake.configured.size(), 1u);
    EXPECT_EQ(fake.configured[0], (std::vector<Data>{sps, pps}));
    EXPECT_EQ(fake.frames, (std::vector<Data>{AnnexB::lengthPrefixed({idr}), AnnexB::lengthPrefixed({slice})}));
    EXPECT_EQ(pictures, (std::vector<std::uint32_t>{7, 8}));
    EXPECT_EQ(decoder.keyframeEpochForTesting(), 1);
}

TEST_F(DecoderFixture, EqualParameterSetsShareOneSession) {
    decoder.decode(frame({sps, pps, idr}), 1);
    decoder.decode(frame({sps, pps, idr}), 2);
    EXPECT_EQ(fake.sessionsMade, 1);
    EXPECT_EQ(fake.configured.size(), 1u);
    EXPECT_EQ(decoder.keyframeEpochForTesting(), 2);
    // New parameter sets the session cannot take make a new one; ones it can take keep it.
    const Data otherPps{0x68, 0xEE, 0x3C, 0x80};
    decoder.decode(frame({sps, otherPps, idr}), 3);
    EXPECT_EQ(fake.sessionsMade, 2);
    EXPECT_EQ(fake.discards, 1);
    fake.acceptsNewParameterSets = true;
    decoder.decode(frame({sps, pps, idr}), 4);
    EXPECT_EQ(fake.sessionsMade, 2);
    EXPECT_EQ(fake.configured.back(), (std::vector<Data>{sps, pps}));
}

TEST_F(DecoderFixture, ResetDiscardsAtTheNextFrame) {
    decoder.decode(frame({sps, pps, idr}), 1);
    decoder.reset();
    EXPECT_EQ(thrown(frame({slice})), "malformed frame");  // the session went with the reset
    EXPECT_EQ(fake.discards, 1);
    decoder.decode(frame({sps, pps, idr}), 2);
    EXPECT_EQ(fake.sessionsMade, 2);
}

TEST_F(DecoderFixture, FailuresThrownAndSessionBreakingOnesDiscard) {
    fake.configureStatus = -22;
    EXPECT_EQ(thrown(frame({sps, pps, idr})), "decoder error -22");
    fake.configureStatus = 0;
    decoder.decode(frame({sps, pps, idr}), 1);
    fake.refuseNext = -1094995529;
    EXPECT_EQ(thrown(frame({slice})), "decoder error -1094995529");
    EXPECT_EQ(fake.discards, 0);
    fake.refuseNext = invalidSession;
    EXPECT_EQ(thrown(frame({slice})), "decoder error -12903");
    EXPECT_EQ(fake.discards, 1);
    EXPECT_EQ(thrown(frame({slice})), "malformed frame");
}

TEST_F(DecoderFixture, LateFailureOfAnOlderEpochIsDropped) {
    fake.completeAtOnce = false;
    decoder.decode(frame({sps, pps, idr}), 1);   // epoch 1
    decoder.decode(frame({slice}), 2);           // epoch 1
    decoder.decode(frame({sps, pps, idr}), 3);   // epoch 2
    decoder.decode(frame({slice}), 4);           // epoch 2
    EXPECT_TRUE(fake.completeNext(-1));          // frame 1: older epoch, dropped
    EXPECT_TRUE(fake.completeNext(decoderMalfunction));  // frame 2: dropped, but the session is marked
    EXPECT_TRUE(fake.completeNext(0));           // frame 3 shows
    EXPECT_TRUE(fake.completeNext(-7));          // frame 4: current epoch, reported
    EXPECT_EQ(errors, (std::vector<std::string>{"decoder error -7"}));
    EXPECT_EQ(pictures, (std::vector<std::uint32_t>{3}));
    // The malfunction marked the session for rebuilding: the next frame discards it.
    EXPECT_EQ(thrown(frame({slice})), "malformed frame");
    EXPECT_EQ(fake.discards, 1);
}

TEST(VideoDecoderHevc, ParameterSetsAndDelimitersByHevcTypes) {
    FakeVideoBackends backends;
    VideoDecoder decoder(backends, VideoCodec::hevc);
    auto& fake = *backends.decoders.back();
    const auto sets = hevcParameterSets();
    const Data hevcAud{0x46, 0x01, 0x50};
    const Data hevcIdr{0x26, 0x01, 0xAF};
    decoder.decode(frame({hevcAud, sets[0], sets[1], sets[2], hevcIdr}), 1);
    EXPECT_EQ(fake.configured.at(0), sets);
    EXPECT_EQ(fake.frames.at(0), AnnexB::lengthPrefixed({hevcIdr}));
    try {
        decoder.decode(frame({hevcAud, sets[1]}), 2);
        FAIL();
    } catch (const VideoError& e) {
        EXPECT_EQ(e.kind(), VideoError::Kind::malformedFrame);
    }
    EXPECT_EQ(decoder.keyframeEpochForTesting(), 1);
}

}  // namespace
}  // namespace OrbenvaileMedia
