#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

#include "OrbenvaileMedia/H264SPS.hpp"

namespace OrbenvaileMedia {
namespace {

// Writes SPS fields bit by bit, as an encoder would, to build test units.
class SpsBuilder {
public:
    SpsBuilder& bits(std::uint64_t v, unsigned n) {
        for (unsigned i = n; i-- > 0;) bits_.push_back((v >> i) & 1);
        return *this;
    }
    SpsBuilder& flag(bool b) { return bits(b ? 1 : 0, 1); }
    SpsBuilder& ue(std::uint64_t v) {
        const std::uint64_t code = v + 1;
        unsigned width = 0;
        while ((code >> width) != 0) ++width;
        return bits(0, width - 1).bits(code, width);
    }
    SpsBuilder& se(std::int64_t v) { return ue(v > 0 ? static_cast<std::uint64_t>(2 * v - 1) : static_cast<std::uint64_t>(-2 * v)); }
    // Profile 66 up to and including frame_cropping_flag (no cropping).
    SpsBuilder& baselineHead(std::uint64_t refFrames, std::uint64_t widthMbsMinus1, std::uint64_t heightMbsMinus1) {
        return bits(66, 8).bits(0xC01E, 16).ue(0).ue(0).ue(2).ue(refFrames).flag(false).ue(widthMbsMinus1)
            .ue(heightMbsMinus1).flag(true).flag(true).flag(false);
    }
    std::size_t position() const { return bits_.size(); }
    // Stop bit, padding, emulation prevention and the NAL header.
    Data nal() const {
        auto b = bits_;
        b.push_back(1);
        while (b.size() % 8) b.push_back(0);
        Data rbsp(b.size() / 8);
        for (std::size_t i = 0; i < b.size(); ++i) rbsp[i / 8] |= static_cast<std::uint8_t>(b[i] << (7 - i % 8));
        Data out{0x67};
        const Data escaped = H264SPS::escape(rbsp);
        out.insert(out.end(), escaped.begin(), escaped.end());
        return out;
    }

private:
    std::vector<int> bits_;
};

H264SPS::Failure failureOf(const Data& nal) {
    try {
        H264SPS::parse(nal);
    } catch (const H264SPS::ParseError& e) {
        return e.failure;
    }
    ADD_FAILURE() << "parsed";
    return H264SPS::Failure::notSPS;
}

const Data baseline{0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x06, 0x03, 0x19};
const Data baselineRewritten{0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x06, 0x03, 0x1A, 0x01, 0xB4, 0x11, 0x08, 0xD4};

TEST(H264SPS, EightByteBaselineReadsAndRewritesToThirteenBytes) {
    EXPECT_EQ(H264SequenceParameters::fromNal(baseline),
              (H264SequenceParameters{66, 1, std::nullopt, std::nullopt, 384, 384}));
    const auto rewritten = H264SPS::withoutReordering(baseline);
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(*rewritten, baselineRewritten);
    EXPECT_EQ(H264SequenceParameters::fromNal(*rewritten), (H264SequenceParameters{66, 1, 0, 1, 384, 384}));
    const auto layout = H264SPS::parse(*rewritten);
    ASSERT_TRUE(layout.restriction);
    EXPECT_EQ(layout.restriction->maxBytesPerPicDenom, 2u);
    EXPECT_EQ(layout.restriction->log2MaxMvLengthVertical, 16u);
    // Rewriting again changes nothing.
    EXPECT_EQ(H264SPS::withoutReordering(*rewritten), rewritten);
}

TEST(H264SPS, KeptRestrictionKeepsItsFiveValues) {
    SpsBuilder b;
    b.baselineHead(3, 23, 23).flag(true);                  // VUI present
    b.flag(false).flag(false).flag(false).flag(false);     // aspect, overscan, signal type, chroma loc
    b.flag(false).flag(false).flag(false).flag(false);     // timing, nal hrd, vcl hrd, pic_struct
    b.flag(true).flag(false).ue(3).ue(4).ue(10).ue(11).ue(2).ue(4);
    const auto in = b.nal();
    EXPECT_EQ(H264SequenceParameters::fromNal(in), (H264SequenceParameters{66, 3, 2, 4, 384, 384}));
    const auto out = H264SPS::withoutReordering(in);
    ASSERT_TRUE(out);
    const auto layout = H264SPS::parse(*out);
    EXPECT_EQ(layout.parameters, (H264SequenceParameters{66, 3, 0, 3, 384, 384}));
    ASSERT_TRUE(layout.restriction);
    EXPECT_FALSE(layout.restriction->motionVectorsOverPicBoundaries);
    EXPECT_EQ(layout.restriction->maxBytesPerPicDenom, 3u);
    EXPECT_EQ(layout.restriction->maxBitsPerMbDenom, 4u);
    EXPECT_EQ(layout.restriction->log2MaxMvLengthHorizontal, 10u);
    EXPECT_EQ(layout.restriction->log2MaxMvLengthVertical, 11u);
}

TEST(H264SPS, VuiWithoutRestrictionIsKeptAndGetsTheDefaults) {
    SpsBuilder b;
    b.baselineHead(0, 119, 67).flag(true);
    b.flag(true).bits(255, 8).bits(1, 16).bits(1, 16);            // aspect ratio, extended SAR
    b.flag(false);                                                  // overscan
    b.flag(true).bits(5, 3).flag(false).flag(true).bits(0x010101, 24);  // BT.709, video range
    b.flag(false);                                                  // chroma loc
    b.flag(true).bits(1, 32).bits(48, 32).flag(false);              // timing
    b.flag(true).ue(1).bits(0x4F, 8).ue(100).ue(200).flag(true).ue(5).ue(6).flag(false).bits(0xABCDE, 20);  // nal hrd
    b.flag(false);                                                  // vcl hrd
    b.flag(false);                                                  // low_delay_hrd_flag
    b.flag(false);                                                  // pic_struct
    const std::size_t restrictionAt = b.position();
    b.flag(false);
    const auto in = b.nal();
    const auto before = H264SPS::parse(in);
    EXPECT_EQ(before.restrictionFlagPosition, restrictionAt);
    EXPECT_EQ(before.parameters, (H264SequenceParameters{66, 0, std::nullopt, std::nullopt, 1920, 1088}));

    const auto out = H264SPS::withoutReordering(in);
    ASSERT_TRUE(out);
    const auto after = H264SPS::parse(*out);
    EXPECT_EQ(after.parameters, (H264SequenceParameters{66, 0, 0, 1, 1920, 1088}));
    EXPECT_EQ(after.restrictionFlagPosition, restrictionAt);
    ASSERT_TRUE(after.restriction);
    EXPECT_TRUE(after.restriction->motionVectorsOverPicBoundaries);
    EXPECT_EQ(after.restriction->maxBytesPerPicDenom, 2u);
    EXPECT_EQ(after.restriction->maxBitsPerMbDenom, 1u);
    // Every bit before the restriction flag is the input's.
    const Data a = H264SPS::unescape(ByteView(in).subspan(1));
    const Data z = H264SPS::unescape(ByteView(*out).subspan(1));
    for (std::size_t i = 0; i < restrictionAt; ++i) {
        ASSERT_EQ((a[i / 8] >> (7 - i % 8)) & 1, (z[i / 8] >> (7 - i % 8)) & 1) << "bit " << i;
    }
}

TEST(H264SPS, EmulationBytesAreReadAndWritten) {
    EXPECT_EQ(H264SPS::unescape(Data{0, 0, 3, 1, 0, 0, 3, 0, 0, 3}), (Data{0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(H264SPS::escape(Data{0, 0, 1, 0, 0, 0, 0, 0, 4}), (Data{0, 0, 3, 1, 0, 0, 3, 0, 0, 3, 0, 4}));
    // A seq_parameter_set_id with 31 leading zeros puts 00 00 00 in the RBSP.
    SpsBuilder b;
    b.bits(66, 8).bits(0xC01E, 16).ue((std::uint64_t{1} << 31) - 1).ue(0).ue(2).ue(1).flag(false).ue(23).ue(23)
        .flag(true).flag(true).flag(false).flag(false);
    const auto in = b.nal();
    const Data emulation{0, 0, 3};
    ASSERT_NE(std::search(in.begin(), in.end(), emulation.begin(), emulation.end()), in.end());
    EXPECT_EQ(H264SequenceParameters::fromNal(in), (H264SequenceParameters{66, 1, std::nullopt, std::nullopt, 384, 384}));
    const auto out = H264SPS::withoutReordering(in);
    ASSERT_TRUE(out);
    const Data escapedZeros{0, 0, 3, 0};
    EXPECT_NE(std::search(out->begin(), out->end(), escapedZeros.begin(), escapedZeros.end()), out->end());
    EXPECT_EQ(H264SequenceParameters::fromNal(*out), (H264SequenceParameters{66, 1, 0, 1, 384, 384}));
}

TEST(H264SPS, LargestExpGolombValuesDoNotOverflow) {
    const std::uint64_t largest = (std::uint64_t{1} << 32) - 2;
    SpsBuilder b;
    b.baselineHead(largest, largest, largest);
    // Cropping by the largest amounts as well: the height goes negative without overflowing.
    SpsBuilder c;
    c.bits(66, 8).bits(0xC01E, 16).ue(0).ue(0).ue(2).ue(1).flag(false).ue(largest).ue(0).flag(true).flag(true)
        .flag(true).ue(0).ue(0).ue(largest).ue(largest).flag(false);
    const auto big = H264SequenceParameters::fromNal(b.flag(false).nal());
    ASSERT_TRUE(big);
    EXPECT_EQ(big->width, 16 * static_cast<std::int64_t>(largest + 1));
    EXPECT_EQ(big->height, 16 * static_cast<std::int64_t>(largest + 1));
    EXPECT_EQ(big->maxNumRefFrames, static_cast<std::int64_t>(largest));
    const auto cropped = H264SequenceParameters::fromNal(c.nal());
    ASSERT_TRUE(cropped);
    EXPECT_EQ(cropped->height, 16 - 2 * 2 * static_cast<std::int64_t>(largest));
    // The rewrite writes max_dec_frame_buffering = 2^32 - 2 and reads it back.
    const auto rewritten = H264SPS::withoutReordering(b.nal());
    ASSERT_TRUE(rewritten);
    EXPECT_EQ(H264SequenceParameters::fromNal(*rewritten)->maxDecFrameBuffering, static_cast<std::int64_t>(largest));
}

TEST(H264SPS, HostileAndShortUnitsTable) {
    SpsBuilder zeros32;
    zeros32.bits(66, 8).bits(0xC01E, 16).bits(0, 32).bits(1, 1);
    SpsBuilder pocCycle;  // a cycle count of 2^32 - 2 with few bits behind it
    pocCycle.bits(66, 8).bits(0xC01E, 16).ue(0).ue(0).ue(1).flag(false).se(1).se(-1).ue((std::uint64_t{1} << 32) - 2);
    SpsBuilder cpbCount;  // an HRD with 2^32 - 1 schedules
    cpbCount.baselineHead(1, 23, 23).flag(true).flag(false).flag(false).flag(false).flag(false).flag(false)
        .flag(true).ue((std::uint64_t{1} << 32) - 2).bits(0, 8);
    SpsBuilder scaling;  // high profile with scaling lists whose deltas go far below zero
    scaling.bits(100, 8).bits(0, 16).ue(0).ue(1).ue(0).ue(0).flag(false).flag(true);
    for (int i = 0; i < 8; ++i) {
        scaling.flag(true);
        for (int j = 0; j < (i < 6 ? 16 : 64); ++j) scaling.se(-(std::int64_t{1} << 31) + 1);
    }

    struct Case {
        const char* name;
        Data nal;
        H264SPS::Failure failure;
    };
    const Case cases[] = {
        {"empty", {}, H264SPS::Failure::notSPS},
        {"PPS", {0x68, 0xCE, 0x38, 0x80}, H264SPS::Failure::notSPS},
        {"header only", {0x67}, H264SPS::Failure::truncated},
        {"cut short", Data(baseline.begin(), baseline.begin() + 5), H264SPS::Failure::truncated},
        {"32 leading zeros", zeros32.nal(), H264SPS::Failure::truncated},
        {"huge poc cycle", pocCycle.nal(), H264SPS::Failure::truncated},
        {"huge cpb count", cpbCount.nal(), H264SPS::Failure::truncated},
        {"scaling deltas", scaling.nal(), H264SPS::Failure::truncated},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf(c.nal), c.failure) << c.name;
        EXPECT_EQ(H264SequenceParameters::fromNal(c.nal), std::nullopt) << c.name;
        EXPECT_EQ(H264SPS::withoutReordering(c.nal), std::nullopt) << c.name;
    }
    EXPECT_FALSE(H264SPS::isSPS(Data{}));
    EXPECT_TRUE(H264SPS::isSPS(Data{0x27}));
}

TEST(H264SPS, RewritingAListChangesOnlyReadableSPS) {
    const Data pps{0x68, 0xCE, 0x38, 0x80};
    const Data idr{0x65, 0x88, 0x84, 0x00};
    const Data cut(baseline.begin(), baseline.begin() + 5);
    EXPECT_EQ(H264SPS::rewritingSPS({pps, baseline, idr}), (std::vector<Data>{pps, baselineRewritten, idr}));
    EXPECT_EQ(H264SPS::rewritingSPS({cut, pps}), (std::vector<Data>{cut, pps}));
    EXPECT_EQ(H264SPS::rewritingSPS({{}, {0x67}}), (std::vector<Data>{{}, {0x67}}));
}

}  // namespace
}  // namespace OrbenvaileMedia
