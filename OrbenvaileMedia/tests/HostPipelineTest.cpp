#include <gtest/gtest.h>

#include <cstring>

#include "OrbenvaileMedia/HostPipeline.hpp"
#include "dispatch/ManualClock.hpp"
#include "testing/media/FakeMediaSinks.hpp"
#include "testing/media/FakeScreenSource.hpp"
#include "testing/media/FakeVideoBackends.hpp"

namespace OrbenvaileMedia {
namespace {

using OrbenvaileMediaTesting::encodeAt;
using OrbenvaileMediaTesting::FakeHostTransport;
using OrbenvaileMediaTesting::FakeScreenSource;
using OrbenvaileMediaTesting::FakeSoundEncoder;
using OrbenvaileMediaTesting::FakeVideoBackends;

FrameDecision hold(std::optional<std::uint32_t> retryAfterMs) {
    FrameDecision d;
    d.bitsPerSecond = 4'000'000;
    d.framesPerSecond = 30;
    d.retryAfterMs = retryAfterMs;
    return d;
}

struct PipelineFixture : ::testing::Test {
    dispatch::ManualClock clock;
    FakeVideoBackends backends;
    std::unique_ptr<dispatch::Executor> utility = clock.makeExecutor(dispatch::QueueName::fromLabel("orbenvaile.utility"));
    std::shared_ptr<FakeHostTransport> transport = std::make_shared<FakeHostTransport>();
    int soundEncodersMade = 0;
    bool soundEncoderFails = false;
    std::unique_ptr<HostPipeline> pipeline;
    std::vector<VideoSize> encodedSizes;
    std::vector<std::string> errors;
    dispatch::PixelBufferRef frame = dispatch::PixelBuffer::make(1280, 720);

    PipelineFixture() {
        transport->standing = encodeAt();
        pipeline = std::make_unique<HostPipeline>(VideoCodec::h264, transport, environment());
        pipeline->setOnEncodedSize([this](int w, int h) { encodedSizes.push_back({w, h}); });
        pipeline->setOnError([this](const std::exception& e) { errors.push_back(e.what()); });
    }
    HostPipeline::Environment environment() {
        return {backends, clock, clock, *utility, [this](int channels, int bps) -> std::unique_ptr<SoundEncoder> {
                    if (soundEncoderFails) throw std::runtime_error("opus refused");
                    EXPECT_EQ(channels, 2);
                    EXPECT_EQ(bps, 48000);
                    ++soundEncodersMade;
                    return std::make_unique<FakeSoundEncoder>();
                }};
    }
    bool offer(const dispatch::PixelBufferRef& picture = nullptr) { return pipeline->submit(picture ? picture : frame, false); }
    bool offerIdle() { return pipeline->submit(frame, true); }
};

TEST_F(PipelineFixture, DecisionsWithoutEncoding) {
    // Dropped outright, then held for 40 ms and asked again.
    transport->script({hold(std::nullopt), hold(40), hold(std::nullopt)});
    EXPECT_FALSE(offer());
    EXPECT_EQ(pipeline->stats().heldBack, 0);
    EXPECT_FALSE(offer());
    EXPECT_EQ(pipeline->stats().heldBack, 1);
    clock.advance(39'000);
    EXPECT_EQ(transport->asked().size(), 2u);
    clock.advance(1'000);
    EXPECT_EQ(transport->asked().size(), 3u);
    EXPECT_EQ(pipeline->stats().retriesSent, 0);  // that decision did not encode it
    EXPECT_EQ(pipeline->stats().submitted, 2);
    // Held again, and this time the retry encodes.
    transport->script({hold(40)});
    EXPECT_FALSE(offer());
    clock.advance(40'000);
    const auto stats = pipeline->stats();
    EXPECT_EQ(stats.retriesSent, 1);
    EXPECT_EQ(stats.encoded, 1);
    EXPECT_EQ(stats.submitted, 3);
    EXPECT_EQ(transport->videos().size(), 1u);
}

TEST_F(PipelineFixture, TwoHoldsOneTimer) {
    auto first = dispatch::PixelBuffer::make(1280, 720);
    auto second = dispatch::PixelBuffer::make(640, 360);
    transport->script({hold(40), hold(40)});
    offer(first);
    clock.advance(20'000);
    offer(second);
    clock.advance(20'000);  // the first timer fires with the newest frame
    EXPECT_EQ(pipeline->stats().heldBack, 2);
    EXPECT_EQ(transport->asked().size(), 3u);
    EXPECT_EQ(pipeline->stats().retriesSent, 1);
    EXPECT_EQ(pipeline->encodedSize(), (VideoSize{640, 360}));
    clock.advance(100'000);
    EXPECT_EQ(transport->asked().size(), 3u);
}

TEST_F(PipelineFixture, AnEncodedFrameCancelsTheRetry) {
    transport->script({hold(40)});
    offer();
    EXPECT_TRUE(offer());
    clock.advance(100'000);
    EXPECT_EQ(transport->asked().size(), 2u);
    EXPECT_EQ(pipeline->stats().retriesSent, 0);
}

TEST_F(PipelineFixture, IdleFrames) {
    auto idleEncode = encodeAt();
    auto idleForce = encodeAt();
    idleForce.encode = false;
    idleForce.forceKeyframe = true;
    auto idleRestart = encodeAt(2'000'000);
    idleRestart.encode = false;
    idleRestart.restartEncoder = true;
    transport->script({encodeAt(), idleEncode, idleForce, idleRestart});
    EXPECT_TRUE(offer());
    EXPECT_FALSE(offerIdle());  // encode alone does not take an idle frame
    EXPECT_TRUE(offerIdle());
    EXPECT_TRUE(offerIdle());
    const auto stats = pipeline->stats();
    EXPECT_EQ(stats.submitted, 1);
    EXPECT_EQ(stats.encoded, 3);
    EXPECT_EQ(stats.encoderSessions, 2);
    EXPECT_EQ(transport->asked(), (std::vector<bool>{false, true, true, true}));
    EXPECT_EQ(backends.encoders[0]->forced, (std::vector<bool>{false, true}));
    // An idle frame is never held back.
    auto idleHold = hold(40);
    idleHold.forceKeyframe = true;
    idleHold.encode = false;
    backends.encoders[1]->refuseNext = -1;
    transport->script({idleHold});
    EXPECT_FALSE(offerIdle());
    EXPECT_EQ(pipeline->stats().heldBack, 0);
}

TEST_F(PipelineFixture, SizeChangesAndRestarts) {
    EXPECT_TRUE(offer());
    EXPECT_EQ(encodedSizes, (std::vector<VideoSize>{{1280, 720}}));
    // A new size: a new encoder at the fitted size.
    EXPECT_TRUE(offer(dispatch::PixelBuffer::make(4100, 2306)));
    EXPECT_EQ(encodedSizes.back(), (VideoSize{4096, 2304}));
    EXPECT_EQ(backends.openings.back().width, 4096);
    // A restart at the same size: a new session with the floor, no size report.
    auto restart = encodeAt(1'000'000);
    restart.restartEncoder = true;
    restart.minAllowedFrameQP = 28;
    transport->script({restart});
    EXPECT_TRUE(offer(dispatch::PixelBuffer::make(4100, 2306)));
    EXPECT_EQ(backends.openings.back().minAllowedFrameQP, 28);
    EXPECT_EQ(backends.openings.back().bitsPerSecond, 1'000'000);
    EXPECT_EQ(encodedSizes.size(), 2u);
    EXPECT_EQ(pipeline->stats().encoderSessions, 3);
    // A floor without a restart is not used.
    auto floorOnly = encodeAt();
    floorOnly.minAllowedFrameQP = 30;
    transport->script({floorOnly});
    EXPECT_TRUE(offer());
    EXPECT_EQ(backends.openings.back().minAllowedFrameQP, std::nullopt);
    // Old encoders are invalidated on the utility executor.
    EXPECT_EQ(backends.invalidatedEncoders.load(), 0);
    clock.runPending();
    EXPECT_EQ(backends.invalidatedEncoders.load(), 3);
}

TEST_F(PipelineFixture, ZeroRatesBecomeOneOnlyWhenCreating) {
    transport->script({encodeAt(0, 0), encodeAt(0, 0)});
    EXPECT_TRUE(offer());
    EXPECT_EQ(backends.openings.back().bitsPerSecond, 1);
    EXPECT_EQ(backends.openings.back().framesPerSecond, 1);
    EXPECT_TRUE(offer());
    EXPECT_EQ(backends.encoders.back()->rates, (std::vector<std::pair<int, int>>{{0, 1}}));
}

TEST_F(PipelineFixture, OutputsReachTheTransport) {
    backends.prepareEncoder = [](auto& e) { e.completeAtOnce = false; };
    EXPECT_TRUE(offer());
    const auto capturedAt = clock.nowMs32();
    clock.advance(25'000);
    backends.encoders.back()->completeNext();
    auto videos = transport->videos();
    ASSERT_EQ(videos.size(), 1u);
    EXPECT_TRUE(videos[0].isKeyframe);
    EXPECT_EQ(videos[0].captureTimeMs, capturedAt);
    EXPECT_EQ(pipeline->stats().worstEncodeMs, 25);
    EXPECT_EQ(pipeline->stats().keyframes, 1);
    // Three in flight: the fourth is held back 10 ms and retried.
    EXPECT_TRUE(offer());
    EXPECT_TRUE(offer());
    EXPECT_TRUE(offer());
    EXPECT_FALSE(offer());
    EXPECT_EQ(pipeline->stats().heldBack, 1);
    backends.encoders.back()->completeNext();
    clock.advance(10'000);
    EXPECT_EQ(pipeline->stats().retriesSent, 1);
    EXPECT_EQ(pipeline->stats().encoded, 5);
    // A retired encoder's output is dropped.
    auto& old = *backends.encoders.back();
    EXPECT_TRUE(offer(dispatch::PixelBuffer::make(640, 360)));
    const auto before = transport->videos().size();
    old.completeNext();
    EXPECT_EQ(transport->videos().size(), before);
}

TEST_F(PipelineFixture, NothingAfterStop) {
    backends.prepareEncoder = [](auto& e) { e.completeAtOnce = false; };
    EXPECT_TRUE(offer());
    transport->script({hold(40)});
    EXPECT_FALSE(offer());
    pipeline->stop();
    EXPECT_FALSE(offer());
    EXPECT_FALSE(offerIdle());
    backends.encoders.back()->completeNext();
    EXPECT_TRUE(transport->videos().empty());
    clock.advance(100'000);
    EXPECT_EQ(transport->asked().size(), 2u);  // the held frame is gone with its retry
    EXPECT_EQ(pipeline->stats().submitted, 2);
    EXPECT_EQ(backends.invalidatedEncoders.load(), 1);
}

TEST_F(PipelineFixture, NoTransportRefusesEverything) {
    transport.reset();
    EXPECT_FALSE(offer());
    EXPECT_FALSE(offerIdle());
    EXPECT_EQ(pipeline->stats(), HostPipeline::Stats{});
}

TEST_F(PipelineFixture, FailedCreationAfterASizeChange) {
    EXPECT_TRUE(offer());
    backends.failOpenings(2, -22);
    auto bigger = dispatch::PixelBuffer::make(1920, 1080);
    EXPECT_FALSE(offer(bigger));
    EXPECT_FALSE(offer(bigger));
    EXPECT_EQ(errors, (std::vector<std::string>(2, "no hardware H.264 encoder for 1920x1080 (status -22)")));
    EXPECT_TRUE(offer(bigger));
    EXPECT_EQ(encodedSizes.back(), (VideoSize{1920, 1080}));
    // A failed restart at an unchanged size keeps the old encoder.
    backends.failOpenings(1, -22);
    auto restart = encodeAt();
    restart.restartEncoder = true;
    transport->script({restart});
    EXPECT_TRUE(offer(bigger));
    EXPECT_EQ(backends.encoders.back()->forced.back(), true);
    EXPECT_EQ(pipeline->stats().encoderSessions, 2);
}

TEST_F(PipelineFixture, AttachedToACapture) {
    auto source = FakeScreenSource::withDisplay(1, 1280, 720);
    ScreenCapture capture(*source, clock, {1, 1280, 720, true}, 1280, 720, 30, false, true, {}, {});
    pipeline->attach(capture, true);
    EXPECT_EQ(soundEncodersMade, 1);
    capture.start();
    clock.runPending();
    auto stream = source->lastStream();
    stream->deliverFrame(frame, 5);
    stream->deliverIdle();
    std::vector<float> block(1920 * 3 / 2, 0.25f);
    OrbenvaileMedia::Data bytes(block.size() * 4);
    std::memcpy(bytes.data(), block.data(), bytes.size());
    stream->deliverAudio({true, 32, false, 2, {bytes}, 0});
    stream->deliverAudio({true, 32, false, 2, {bytes}, 0});
    stream->deliverAudio({true, 32, false, 2, {OrbenvaileMedia::Data{0, 0, 0, 0}}, 0});  // the encoder throws
    clock.runPending();
    EXPECT_EQ(pipeline->stats().submitted, 1);
    EXPECT_EQ(transport->asked(), (std::vector<bool>{false, true}));
    const auto audios = transport->audios();
    ASSERT_EQ(audios.size(), 3u);
    for (std::size_t i = 0; i < audios.size(); ++i) {
        EXPECT_EQ(audios[i].stream, 0);
        EXPECT_EQ(audios[i].packet.back(), i);
    }
    pipeline->stop();
    stream->deliverAudio({true, 32, false, 2, {bytes}, 0});
    stream->deliverAudio({true, 32, false, 2, {bytes}, 0});
    clock.runPending();
    EXPECT_EQ(transport->audios().size(), 3u);
}

TEST_F(PipelineFixture, SoundEncoderFailureLeavesVideo) {
    soundEncoderFails = true;
    auto source = FakeScreenSource::withDisplay(1, 1280, 720);
    ScreenCapture capture(*source, clock, {1, 1280, 720, true}, 1280, 720, 30, false, true, {}, {});
    pipeline->attach(capture, true);
    EXPECT_EQ(errors, std::vector<std::string>{"opus refused"});
    capture.start();
    clock.runPending();
    auto stream = source->lastStream();
    stream->deliverAudio({true, 32, false, 2, {OrbenvaileMedia::Data(7680)}, 0});  // no sound callback was set
    stream->deliverFrame(frame, 0);
    clock.runPending();
    EXPECT_TRUE(transport->audios().empty());
    EXPECT_EQ(transport->videos().size(), 1u);
}

}  // namespace
}  // namespace OrbenvaileMedia
