#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "OrbenvaileMedia/AnnexB.hpp"
#include "OrbenvaileMedia/H264SPS.hpp"
#include "OrbenvaileMedia/NalTypes.hpp"
#include "OrbenvaileMedia/VideoDecoder.hpp"
#include "OrbenvaileMedia/VideoEncoder.hpp"
#include "OrbenvaileMedia/platform/ffmpeg/FfmpegVideoBackends.hpp"
#include "dispatch/PixelBuffer.hpp"
#include "testing/media/Patterns.hpp"

namespace OrbenvaileMedia::ffmpeg {
namespace {

using OrbenvaileMediaTesting::lumaPsnr;
using OrbenvaileMediaTesting::movingPicture;

VideoEncoderSettings settingsFor(VideoCodec codec, int width, int height, int bitsPerSecond = 8'000'000) {
    return {.codec = codec, .width = width, .height = height, .bitsPerSecond = bitsPerSecond, .framesPerSecond = 30,
            .minAllowedFrameQP = std::nullopt, .h264Baseline = false, .allowsSoftware = false};
}

std::vector<int> typesOf(VideoCodec codec, const Data& payload) {
    std::vector<int> types;
    for (const auto& unit : AnnexB::split(payload)) {
        types.push_back(codec == VideoCodec::h264 ? unit[0] & 31 : (unit[0] >> 1) & 63);
    }
    return types;
}

// The mean absolute difference of the chroma samples, Cb and Cr in their places.
double chromaError(const dispatch::PixelBuffer& a, const dispatch::PixelBuffer& b) {
    double sum = 0;
    for (int y = 0; y < a.chromaHeight(); ++y)
        for (int x = 0; x < 2 * a.chromaWidth(); ++x)
            sum += std::abs(a.chroma()[y * a.chromaStride() + x] - b.chroma()[y * b.chromaStride() + x]);
    return sum / (2.0 * a.chromaWidth() * a.chromaHeight());
}

struct Case {
    VideoCodec codec;
    int width;
    int height;
};

void PrintTo(const Case& c, std::ostream* os) { *os << wireName(c.codec) << " " << c.width << "x" << c.height; }

class FfmpegRoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(FfmpegRoundTrip, KeyframesOnlyWhenForcedOneInOneOutAndFaithful) {
    const auto [codec, width, height] = GetParam();
    if (!FfmpegVideoBackends::hasEncoder(codec)) GTEST_SKIP() << "this libavcodec has no encoder for " << wireName(codec);
    FfmpegVideoBackends backends(FfmpegOptions{.threads = 2});
    VideoEncoder encoder(backends, settingsFor(codec, width, height));
    VideoDecoder decoder(backends, codec);
    std::vector<VideoEncoder::Output> outputs;
    std::vector<dispatch::PixelBufferRef> pictures;
    std::vector<std::string> errors;
    encoder.setOnFrame([&](const VideoEncoder::Output& o) { outputs.push_back(o); });
    decoder.setOnFrame([&](const dispatch::PixelBufferRef& p, std::uint32_t) { pictures.push_back(p); });
    decoder.setOnError([&](const VideoError& e) { errors.push_back(e.description()); });

    const std::vector<bool> forced{false, false, true, false};
    for (std::size_t i = 0; i < forced.size(); ++i) {
        const auto source = movingPicture(width, height, static_cast<int>(i));
        ASSERT_TRUE(encoder.encode(source, static_cast<std::int64_t>(i) * 33'333, static_cast<std::uint32_t>(i), forced[i]));
        // The frame has left the encoder before the next one enters ...
        ASSERT_EQ(outputs.size(), i + 1);
        EXPECT_EQ(encoder.inFlightForTesting(), 0);
        EXPECT_EQ(outputs[i].captureTimeMs, i);
        decoder.decode(outputs[i].payload, static_cast<std::uint32_t>(i));
        // ... and the decoder.
        ASSERT_EQ(pictures.size(), i + 1) << (errors.empty() ? "" : errors.back());
        EXPECT_EQ(pictures[i]->width(), width);
        EXPECT_EQ(pictures[i]->height(), height);
        EXPECT_GT(lumaPsnr(*source, *pictures[i]), 35.0) << "frame " << i;
        EXPECT_LT(chromaError(*source, *pictures[i]), 2.0) << "frame " << i;
    }
    EXPECT_TRUE(errors.empty());
    // Pictures still held keep their pixels while the decoder goes on.
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const auto source = movingPicture(width, height, static_cast<int>(i));
        EXPECT_GT(lumaPsnr(*source, *pictures[i]), 35.0) << "held frame " << i;
        EXPECT_LT(chromaError(*source, *pictures[i]), 2.0) << "held frame " << i;
    }

    const std::vector<int> parameterTypes = codec == VideoCodec::h264 ? std::vector<int>{7, 8} : std::vector<int>{32, 33, 34};
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const bool key = i == 0 || forced[i];
        EXPECT_EQ(outputs[i].isKeyframe, key) << "frame " << i;
        const auto types = typesOf(codec, outputs[i].payload);
        ASSERT_FALSE(types.empty());
        if (key) {
            ASSERT_GE(types.size(), parameterTypes.size() + 1);
            EXPECT_EQ(std::vector<int>(types.begin(), types.begin() + parameterTypes.size()), parameterTypes);
        }
        for (std::size_t u = key ? parameterTypes.size() : 0; u < types.size(); ++u) {
            EXPECT_FALSE(std::find(parameterTypes.begin(), parameterTypes.end(), types[u]) != parameterTypes.end())
                << "frame " << i << " unit " << u;
        }
    }
    if (codec == VideoCodec::h264) {
        const auto sps = H264SequenceParameters::fromNal(AnnexB::split(outputs[0].payload)[0]);
        ASSERT_TRUE(sps);
        EXPECT_EQ(sps->maxNumReorderFrames, 0);
        EXPECT_EQ(sps->width, width);
        EXPECT_EQ(sps->height, height);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, FfmpegRoundTrip,
                         ::testing::Values(Case{VideoCodec::h264, 1920, 1080}, Case{VideoCodec::h264, 384, 384},
                                           Case{VideoCodec::hevc, 1920, 1080}, Case{VideoCodec::hevc, 384, 384}),
                         [](const auto& info) {
                             return std::string(wireName(info.param.codec)) + "_" + std::to_string(info.param.width);
                         });

// The encoder lends a pool's blocks to x264 again and again: each frame must be the picture just
// put in the block (not an earlier one's), and the block must be free again once encode returns.
TEST(FfmpegEncoding, PooledPicturesAreEncodedAsTheyAreAndGoBackAtOnce) {
    constexpr int w = 384, h = 256;
    FfmpegVideoBackends backends(FfmpegOptions{.threads = 2});
    VideoEncoder encoder(backends, settingsFor(VideoCodec::h264, w, h));
    VideoDecoder decoder(backends, VideoCodec::h264);
    dispatch::PixelBufferRef decoded;
    encoder.setOnFrame([&](const VideoEncoder::Output& o) { decoder.decode(o.payload, 0); });
    decoder.setOnFrame([&](const dispatch::PixelBufferRef& p, std::uint32_t) { decoded = p; });
    dispatch::PixelBufferPool pool(w, h, 2);
    for (int i = 0; i < 12; ++i) {
        const auto source = movingPicture(w, h, i * 7);
        auto picture = pool.take();
        for (int y = 0; y < h; ++y)
            std::copy_n(source->luma() + y * source->lumaStride(), w, picture->luma() + y * picture->lumaStride());
        for (int y = 0; y < picture->chromaHeight(); ++y)
            std::copy_n(source->chroma() + y * source->chromaStride(), 2 * picture->chromaWidth(),
                        picture->chroma() + y * picture->chromaStride());
        decoded.reset();
        ASSERT_TRUE(encoder.encode(picture, i * 33'333, 0, false));
        EXPECT_EQ(picture.use_count(), 1) << "frame " << i;
        picture.reset();
        ASSERT_TRUE(decoded) << "frame " << i;
        EXPECT_GT(lumaPsnr(*source, *decoded), 35.0) << "frame " << i;
    }
    EXPECT_EQ(pool.allocatedForTesting(), 1u);
}

// With as many slice threads as a large machine gives a decoder, whatever this machine has: threaded
// decoding is where a damaged frame could hang.
TEST(FfmpegDecoding, DamagedFramesThrowOrReportButNeverCrash) {
    std::mt19937 rng(22);
    for (const auto codec : allVideoCodecs) {
        if (!FfmpegVideoBackends::hasEncoder(codec)) continue;
        FfmpegVideoBackends backends(FfmpegOptions{.threads = 8});
        VideoEncoder encoder(backends, settingsFor(codec, 384, 384, 1'000'000));
        std::vector<Data> frames;
        encoder.setOnFrame([&](const VideoEncoder::Output& o) { frames.push_back(o.payload); });
        for (int i = 0; i < 3; ++i) ASSERT_TRUE(encoder.encode(movingPicture(384, 384, i), i, 0, false));
        ASSERT_EQ(frames.size(), 3u);

        VideoDecoder decoder(backends, codec);
        int outcomes = 0;
        decoder.setOnFrame([&](const dispatch::PixelBufferRef&, std::uint32_t) { ++outcomes; });
        decoder.setOnError([&](const VideoError&) { ++outcomes; });
        int thrown = 0;
        auto feed = [&](const Data& bytes) {
            try {
                decoder.decode(bytes, 0);
            } catch (const VideoError&) {
                ++thrown;
            }
        };
        for (int round = 0; round < 12; ++round) {
            for (const auto& f : frames) {
                Data damaged = f;
                if (round % 2 == 0) {
                    damaged.resize(damaged.size() * (1 + rng() % 9) / 10);  // cut short
                } else {
                    for (int flips = 0; flips < 1 + round; ++flips) damaged[rng() % damaged.size()] ^= 1 << (rng() % 8);
                }
                feed(damaged);
            }
        }
        EXPECT_GT(thrown + outcomes, 0);
        // An intact keyframe brings it back.
        const int before = outcomes;
        feed(frames[0]);
        EXPECT_EQ(outcomes, before + 1);
    }
}

TEST(FfmpegEncoding, NewRatesKeepTheStreamDecodable) {
    for (const auto codec : allVideoCodecs) {
        if (!FfmpegVideoBackends::hasEncoder(codec)) continue;
        FfmpegVideoBackends backends;
        VideoEncoder encoder(backends, settingsFor(codec, 384, 384, 2'000'000));
        VideoDecoder decoder(backends, codec);
        std::vector<VideoEncoder::Output> outputs;
        int pictures = 0;
        encoder.setOnFrame([&](const VideoEncoder::Output& o) { outputs.push_back(o); });
        decoder.setOnFrame([&](const dispatch::PixelBufferRef&, std::uint32_t) { ++pictures; });
        const std::vector<bool> forced{false, false, true, false};
        for (std::size_t i = 0; i < forced.size(); ++i) {
            if (i == 1) encoder.update(500'000, 30);  // x264 at once; x265 at the forced keyframe
            ASSERT_TRUE(encoder.encode(movingPicture(384, 384, static_cast<int>(i)), static_cast<std::int64_t>(i), 0, forced[i]));
            ASSERT_EQ(outputs.size(), i + 1);
            EXPECT_EQ(outputs[i].isKeyframe, i == 0 || forced[i]) << wireName(codec) << " frame " << i;
            decoder.decode(outputs[i].payload, 0);
        }
        EXPECT_EQ(pictures, 4) << wireName(codec);
    }
}

// The transport protects a picture with parity only up to 200 shards of 1146 bytes; a keyframe
// beyond that crosses a lossy path unprotected. A busy 1080p desktop at the highest rate the host
// asks for, and after a change of rate, must still give keyframes within it, and the frames
// after a keyframe bring the picture to a faithful one within a fifth of a second.
TEST(FfmpegEncoding, KeyframesOfABusyScreenStayWithinWhatTheTransportProtects) {
    constexpr std::size_t protectedBytes = 200 * 1146;
    constexpr std::size_t framesPerKeyframe = 12;
    const auto screen = OrbenvaileMediaTesting::screenPicture(1920, 1080);
    for (const auto codec : allVideoCodecs) {
        if (!FfmpegVideoBackends::hasEncoder(codec)) continue;
        for (const auto& [first, second] : {std::pair{40'000'000, 20'000'000}, std::pair{20'000'000, 40'000'000}}) {
            FfmpegVideoBackends backends(FfmpegOptions{.threads = 2});
            auto settings = settingsFor(codec, 1920, 1080, first);
            settings.framesPerSecond = 60;
            VideoEncoder encoder(backends, settings);
            VideoDecoder decoder(backends, codec);
            std::vector<VideoEncoder::Output> outputs;
            dispatch::PixelBufferRef shown;
            encoder.setOnFrame([&](const VideoEncoder::Output& o) { outputs.push_back(o); });
            decoder.setOnFrame([&](const dispatch::PixelBufferRef& p, std::uint32_t) { shown = p; });
            for (std::size_t i = 0; i < 2 * framesPerKeyframe; ++i) {
                const bool forced = i == framesPerKeyframe;
                const int rate = i < framesPerKeyframe ? first : second;
                if (forced) encoder.update(second, 60);  // x264 at once, x265 with this keyframe
                ASSERT_TRUE(encoder.encode(screen, static_cast<std::int64_t>(i) * 16'667, 0, forced));
                ASSERT_EQ(outputs.size(), i + 1);
                const auto& o = outputs[i];
                ASSERT_EQ(o.isKeyframe, i == 0 || forced);
                if (o.isKeyframe) {
                    EXPECT_LE(o.payload.size(), protectedBytes) << wireName(codec) << " at " << rate << " bit/s, frame " << i;
                }
                shown.reset();
                decoder.decode(o.payload, 0);
                ASSERT_TRUE(shown) << wireName(codec) << " frame " << i;
                if (i % framesPerKeyframe == framesPerKeyframe - 1) {
                    EXPECT_GT(lumaPsnr(*screen, *shown), 34.0) << wireName(codec) << " at " << rate << " bit/s, frame " << i;
                }
            }
        }
    }
}

TEST(FfmpegEncoding, SizeTheEncoderRefusesIsNoHardwareEncoder) {
    if (!FfmpegVideoBackends::hasEncoder(VideoCodec::hevc)) GTEST_SKIP();
    FfmpegVideoBackends backends;
    try {
        VideoEncoder encoder(backends, settingsFor(VideoCodec::hevc, 2, 2));
        GTEST_SKIP() << "x265 opened at 2x2";
    } catch (const VideoError& e) {
        EXPECT_EQ(e.kind(), VideoError::Kind::noHardwareEncoder);
        EXPECT_EQ(e.description().rfind("no hardware HEVC encoder for 2x2 (status -", 0), 0u) << e.description();
    }
}

}  // namespace
}  // namespace OrbenvaileMedia::ffmpeg

namespace OrbenvaileMedia::ffmpeg {
namespace {

TEST(FfmpegThreads, SliceThreadsFromSizeAndCoresTable) {
    struct Case {
        int width, height;
        unsigned cores;
        int threads;
    };
    const Case cases[] = {
        {1920, 1080, 8, 4},  {1920, 1080, 32, 8}, {3840, 2160, 64, 8}, {1280, 720, 16, 4}, {1280, 720, 2, 1},
        {640, 360, 16, 1},   {384, 384, 8, 1},    {2, 2, 8, 1},        {1920, 1080, 1, 1}, {1920, 1080, 0, 1},
        {0, 0, 8, 4},        {0, 0, 2, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sliceThreadsFor(c.width, c.height, c.cores), c.threads) << c.width << "x" << c.height << " on " << c.cores;
}

}  // namespace
}  // namespace OrbenvaileMedia::ffmpeg
