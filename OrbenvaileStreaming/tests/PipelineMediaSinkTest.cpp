#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "OrbenvaileMedia/VideoEncoder.hpp"
#include "EngineFakes.hpp"
#include "OrbenvaileStreaming/PipelineMediaSink.hpp"
#include "testing/media/FakeMediaSinks.hpp"
#include "testing/media/FakeVideoBackends.hpp"

namespace OrbenvaileStreaming {
namespace {

using testing::FakeViewerEngine;
using OrbenvaileMedia::Data;
using OrbenvaileMedia::VideoCodec;
using OrbenvaileMedia::ViewerPipeline;
using OrbenvaileMediaTesting::FakeAudioPlayback;
using OrbenvaileMediaTesting::FakeVideoBackends;

std::vector<Data> encodedFrames(FakeVideoBackends& backends, VideoCodec codec, int count) {
    OrbenvaileMedia::VideoEncoder encoder(backends, {codec, 64, 64, 1'000'000, 30, std::nullopt, false, false});
    std::vector<Data> frames;
    encoder.setOnFrame([&](const OrbenvaileMedia::VideoEncoder::Output& o) { frames.push_back(o.payload); });
    auto picture = dispatch::PixelBuffer::make(64, 64);
    for (int i = 0; i < count; ++i) encoder.encode(picture, i, static_cast<std::uint32_t>(i), false);
    return frames;
}

OrbenvaileEngine::VideoFrame frameOf(const Data& data, std::string codec, std::uint32_t id = 0, bool key = false) {
    return {id, data, key, std::move(codec), 1000 + id, std::int64_t{25}, true, false};
}

struct SinkFixture : ::testing::Test {
    FakeVideoBackends backends;
    FakeAudioPlayback* audio = nullptr;
    std::shared_ptr<ViewerPipeline> pipeline;
    std::unique_ptr<PipelineMediaSink> sink;
    std::shared_ptr<FakeViewerEngine> engine = std::make_shared<FakeViewerEngine>();
    std::vector<OrbenvaileEngine::VideoFrame> received;
    std::vector<std::uint32_t> pictureTimes;

    SinkFixture() {
        auto player = std::make_unique<FakeAudioPlayback>();
        audio = player.get();
        pipeline = std::make_shared<ViewerPipeline>(backends, std::move(player));
        pipeline->setOnPicture([this](const dispatch::PixelBufferRef&, std::uint32_t t) { pictureTimes.push_back(t); });
        sink = std::make_unique<PipelineMediaSink>(pipeline);
        sink->setOnReceived([this](const OrbenvaileEngine::VideoFrame& f) { received.push_back(f); });
    }
};

TEST_F(SinkFixture, KnownCodecsReachTheCallbackThenThePipeline) {
    sink->setEngine(engine);
    const auto hevc = encodedFrames(backends, VideoCodec::hevc, 2);
    const auto h264 = encodedFrames(backends, VideoCodec::h264, 1);
    const std::vector<OrbenvaileEngine::VideoFrame> frames = {frameOf(hevc[0], "hevc", 0, true), frameOf(hevc[1], "hevc", 1),
                                                              frameOf(h264[0], "h264", 2, true)};
    for (const auto& f : frames) sink->onVideo(f);
    EXPECT_EQ(received, frames);  // whole, id, age and recovery flags included
    EXPECT_EQ(pipeline->counts(), (ViewerPipeline::Counts{3, 0}));
    EXPECT_EQ(pictureTimes, (std::vector<std::uint32_t>{1000, 1001, 1002}));
    ASSERT_EQ(backends.decoders.size(), 2u);  // the codec switch replaced the first
    EXPECT_EQ(backends.decoders.back()->codec, VideoCodec::h264);
    EXPECT_EQ(engine->undecodable, 0);
}

TEST_F(SinkFixture, AnUnknownCodecNameIsOneUndecodableFrameAndGoesNowhere) {
    const auto h264 = encodedFrames(backends, VideoCodec::h264, 1);
    sink->setEngine(engine);
    int expected = 0;
    for (const std::string name : {"H264", "", "HEVC", "h265", "h264 ", "vp8"}) {
        sink->onVideo(frameOf(h264[0], name, 0, true));
        EXPECT_EQ(engine->undecodable, ++expected) << '"' << name << '"';
    }
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(pipeline->counts(), (ViewerPipeline::Counts{0, 0}));
    EXPECT_TRUE(backends.decoders.empty());
}

TEST_F(SinkFixture, WithoutAnEngineOrAfterItIsGoneNothingIsReported) {
    const auto h264 = encodedFrames(backends, VideoCodec::h264, 2);
    EXPECT_FALSE(sink->hasEngine());
    sink->onVideo(frameOf(h264[0], "H264"));  // no engine yet: dropped silently

    sink->setEngine(engine);
    EXPECT_TRUE(sink->hasEngine());
    std::weak_ptr<FakeViewerEngine> weak = engine;
    engine.reset();
    EXPECT_TRUE(weak.expired());  // held weakly
    sink->onVideo(frameOf(h264[0], ""));
    sink->onVideo(frameOf(h264[1], "h264"));  // a failing frame of the pipeline's
    EXPECT_EQ(pipeline->counts(), (ViewerPipeline::Counts{0, 1}));

    sink->setEngine(nullptr);
    EXPECT_FALSE(sink->hasEngine());
}

TEST_F(SinkFixture, ThePipelinesOwnUndecodableFramesReachTheEngineWhileTheSinkLives) {
    sink->setEngine(engine);
    const auto h264 = encodedFrames(backends, VideoCodec::h264, 2);
    sink->onVideo(frameOf(h264[1], "h264", 1));  // no keyframe before it
    EXPECT_EQ(pipeline->counts(), (ViewerPipeline::Counts{0, 1}));
    EXPECT_EQ(engine->undecodable, 1);
    EXPECT_EQ(received.size(), 1u);

    sink.reset();  // the pipeline outlives the sink and reports to nobody
    pipeline->restartDecoder();
    pipeline->receive(h264[1], VideoCodec::h264, false, 0);
    EXPECT_EQ(pipeline->counts(), (ViewerPipeline::Counts{0, 2}));
    EXPECT_EQ(engine->undecodable, 1);
}

TEST_F(SinkFixture, SoundGoesStraightToThePlayerAndCamerasToTheirCallback) {
    sink->onAudio({0, 7, 123, {1, 2}});
    sink->onAudio({1, 65535, 0, {3}});
    sink->onAudio({250, 0, 4'294'967'295u, {}});
    EXPECT_EQ(audio->packets, (std::vector<FakeAudioPlayback::Packet>{{0, 7, {1, 2}}, {1, 65535, {3}}, {250, 0, {}}}));

    const OrbenvaileEngine::CameraFrame camera{1, 9, {0, 0, 0, 1, 0x65}, true, 77};
    sink->onCamera(camera);  // no callback: dropped
    std::vector<OrbenvaileEngine::CameraFrame> cameras;
    sink->setOnCameraFrame([&](const OrbenvaileEngine::CameraFrame& f) { cameras.push_back(f); });
    sink->onCamera(camera);
    EXPECT_EQ(cameras, std::vector<OrbenvaileEngine::CameraFrame>{camera});
    EXPECT_TRUE(received.empty());
    EXPECT_TRUE(backends.decoders.empty());
}

}  // namespace
}  // namespace OrbenvaileStreaming
