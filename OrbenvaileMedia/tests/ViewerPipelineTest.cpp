#include <gtest/gtest.h>

#include "OrbenvaileMedia/VideoEncoder.hpp"
#include "OrbenvaileMedia/ViewerPipeline.hpp"
#include "dispatch/ManualClock.hpp"
#include "testing/media/FakeMediaSinks.hpp"
#include "testing/media/FakeVideoBackends.hpp"

namespace OrbenvaileMedia {
namespace {

using OrbenvaileMediaTesting::FakeAudioPlayback;
using OrbenvaileMediaTesting::FakeVideoBackends;

// Annex B frames as the encoder makes them: a keyframe with parameter sets, then plain frames.
std::vector<Data> encodedFrames(VideoCodec codec, int count) {
    FakeVideoBackends backends;
    VideoEncoder encoder(backends, {codec, 64, 64, 1'000'000, 30, std::nullopt, false, false});
    std::vector<Data> frames;
    encoder.setOnFrame([&](const VideoEncoder::Output& o) { frames.push_back(o.payload); });
    auto picture = dispatch::PixelBuffer::make(64, 64);
    for (int i = 0; i < count; ++i) encoder.encode(picture, i, static_cast<std::uint32_t>(i), false);
    return frames;
}

struct ViewerFixture : ::testing::Test {
    FakeVideoBackends backends;
    FakeAudioPlayback* audio = nullptr;
    std::unique_ptr<ViewerPipeline> pipeline;
    int undecodable = 0;
    std::vector<std::uint32_t> pictureTimes;

    ViewerFixture() {
        auto player = std::make_unique<FakeAudioPlayback>();
        audio = player.get();
        pipeline = std::make_unique<ViewerPipeline>(backends, std::move(player));
        pipeline->setOnUndecodable([this] { ++undecodable; });
        pipeline->setOnPicture([this](const dispatch::PixelBufferRef&, std::uint32_t t) { pictureTimes.push_back(t); });
    }
    void receive(const Data& frame, VideoCodec codec, std::uint32_t time = 0) {
        pipeline->receive(frame, codec, false, time);
    }
};

TEST_F(ViewerFixture, CountsAndRestarts) {
    pipeline->restartDecoder();  // nothing before the first frame
    const auto frames = encodedFrames(VideoCodec::hevc, 3);
    receive(frames[0], VideoCodec::hevc, 10);
    receive(frames[1], VideoCodec::hevc, 11);
    receive(frames[2], VideoCodec::hevc, 12);
    EXPECT_EQ(pipeline->counts(), (ViewerPipeline::Counts{3, 0}));
    EXPECT_EQ(pictureTimes, (std::vector<std::uint32_t>{10, 11, 12}));
    pipeline->restartDecoder();
    receive(frames[1], VideoCodec::hevc);
    EXPECT_EQ(pipeline->counts(), (ViewerPipeline::Counts{3, 1}));
    EXPECT_EQ(undecodable, 1);
    receive(frames[0], VideoCodec::hevc);  // a keyframe makes a new session
    EXPECT_EQ(pipeline->counts(), (ViewerPipeline::Counts{4, 1}));
    EXPECT_EQ(backends.decoders.size(), 1u);
}

TEST_F(ViewerFixture, ACodecSwitchReplacesTheDecoder) {
    const auto hevc = encodedFrames(VideoCodec::hevc, 2);
    const auto h264 = encodedFrames(VideoCodec::h264, 2);
    receive(hevc[0], VideoCodec::hevc);
    receive(h264[1], VideoCodec::h264);  // not a keyframe: malformed until one arrives
    EXPECT_EQ(backends.decoders.size(), 2u);
    EXPECT_EQ(backends.decoders.back()->codec, VideoCodec::h264);
    EXPECT_EQ(pipeline->counts(), (ViewerPipeline::Counts{1, 1}));
    receive(h264[0], VideoCodec::h264);
    receive(h264[1], VideoCodec::h264);
    EXPECT_EQ(pipeline->counts(), (ViewerPipeline::Counts{3, 1}));
    EXPECT_EQ(backends.decoders.size(), 2u);
}

TEST_F(ViewerFixture, ALateFailureCountsOnce) {
    backends.prepareDecoder = [](auto& d) { d.completeAtOnce = false; };
    const auto frames = encodedFrames(VideoCodec::h264, 2);
    receive(frames[0], VideoCodec::h264);
    receive(frames[1], VideoCodec::h264);
    backends.decoders.back()->completeNext();
    backends.decoders.back()->completeNext(-5);
    EXPECT_EQ(pipeline->counts(), (ViewerPipeline::Counts{1, 1}));
    EXPECT_EQ(undecodable, 1);
}

TEST_F(ViewerFixture, PicturesGoToTheSurfaceWhileItLives) {
    dispatch::ManualClock clock;
    auto surface = std::make_shared<VideoSurface>(clock);
    surface->layout({64, 64}, 1, {1920, 1080});
    pipeline->setView(surface);
    const auto frames = encodedFrames(VideoCodec::h264, 2);
    receive(frames[0], VideoCodec::h264);
    clock.runPending();
    EXPECT_TRUE(surface->lastPresented());
    surface.reset();
    receive(frames[1], VideoCodec::h264, 7);
    EXPECT_EQ(pipeline->counts().decoded, 2);
    EXPECT_EQ(pictureTimes.back(), 7u);
}

TEST_F(ViewerFixture, Sound) {
    const struct {
        const char* name;
        std::function<void(ViewerPipeline&)> act;
        std::vector<int> depths;
        std::vector<std::uint8_t> removed;
    } cases[] = {
        {"tunnel then relay", [](auto& p) { p.setPath(PathKind::tcpTunnel); p.setPath(PathKind::udpRelay); }, {120, 60}, {}},
        {"direct and web transport", [](auto& p) { p.setPath(PathKind::direct); p.setPath(PathKind::webTransport); }, {60, 60}, {}},
        {"microphone off twice", [](auto& p) { p.hostMicrophone(false); p.hostMicrophone(false); }, {}, {1}},
        {"microphone live", [](auto& p) { p.hostMicrophone(true); }, {}, {}},
    };
    for (const auto& c : cases) {
        auto player = std::make_unique<FakeAudioPlayback>();
        auto* fake = player.get();
        ViewerPipeline p(backends, std::move(player));
        c.act(p);
        EXPECT_EQ(fake->depths, c.depths) << c.name;
        EXPECT_EQ(fake->removed, c.removed) << c.name;
    }
    pipeline->receiveAudio(2, 65535, Data{1, 2, 3});
    EXPECT_EQ(audio->packets, (std::vector<FakeAudioPlayback::Packet>{{2, 65535, {1, 2, 3}}}));
    pipeline->start();
    pipeline->stop();
    EXPECT_EQ(audio->starts, 1);
    EXPECT_EQ(audio->stops, 1);
    audio->failStart = true;
    EXPECT_THROW(pipeline->start(), std::runtime_error);
    EXPECT_EQ(pathKindFromRaw("tcpTunnel"), PathKind::tcpTunnel);
    EXPECT_EQ(pathKindFromRaw("relay"), std::nullopt);
}

}  // namespace
}  // namespace OrbenvaileMedia
