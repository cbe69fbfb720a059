// The host pipeline through the transport into the real host engine on loopback, out of its
// sealed datagrams at the real viewer engine, and through the media sink into the viewer pipeline
// and a headless surface: once with generated pictures, once captured from Xvfb.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "OrbenvaileMedia/AnnexB.hpp"
#include "OrbenvaileMedia/H264SPS.hpp"
#include "OrbenvaileMedia/HostPipeline.hpp"
#include "OrbenvaileMedia/ScreenCapture.hpp"
#include "OrbenvaileMedia/VideoSurface.hpp"
#include "OrbenvaileMedia/ViewerPipeline.hpp"
#include "OrbenvaileMedia/platform/ffmpeg/FfmpegVideoBackends.hpp"
#include "OrbenvaileMedia/platform/x11_capture/X11ScreenSource.hpp"
#include "OrbenvaileStreaming/EngineHostTransport.hpp"
#include "LoopbackHost.hpp"
#include "OrbenvaileStreaming/PipelineMediaSink.hpp"
#include "MovingWindow.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "testing/media/FakeMediaSinks.hpp"
#include "testing/media/Patterns.hpp"
#include "testing/media/Xvfb.hpp"

namespace OrbenvaileStreaming {
namespace {

using namespace std::chrono_literals;
using OrbenvaileMedia::VideoCodec;

// The pipeline's media clock reads the number of the source picture being handed in, so every
// capture time names its source.
class SourceClock final : public dispatch::Clock {
public:
    std::atomic<int> index{0};
    static dispatch::Micros timeUsOf(int i) { return 1'000'000 + static_cast<dispatch::Micros>(i) * 1000; }
    dispatch::Micros nowUs() const override { return timeUsOf(index.load()); }
    std::int64_t wallMs() const override { return 1'700'000'000'000; }
    static int indexOf(std::uint32_t captureTimeMs) { return static_cast<int>(captureTimeMs) - 1000; }
};

// FNV-1a of a frame's bytes.
template <class Bytes>
std::uint64_t checksum(const Bytes& bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (const std::uint8_t b : bytes) h = (h ^ b) * 0x100000001b3ull;
    return h;
}

// The engine's transport, keeping the checksum of the frame being submitted for the transport's
// `onSubmitted`, which runs within `submitVideo` on the same thread and learns the frame's id.
class ChecksummingTransport final : public OrbenvaileMedia::HostVideoTransport {
public:
    explicit ChecksummingTransport(std::shared_ptr<EngineHostTransport> engine) : engine_(std::move(engine)) {}
    OrbenvaileMedia::FrameDecision frameDecision(bool idle) override { return engine_->frameDecision(idle); }
    void submitVideo(OrbenvaileMedia::ByteView frame, bool isKeyframe, std::uint32_t captureTimeMs) override {
        submitting = checksum(frame);
        engine_->submitVideo(frame, isKeyframe, captureTimeMs);
    }
    void submitAudio(OrbenvaileMedia::ByteView packet, std::uint8_t stream, std::uint32_t captureTimeMs) override {
        engine_->submitAudio(packet, stream, captureTimeMs);
    }
    std::uint64_t submitting = 0;

private:
    std::shared_ptr<EngineHostTransport> engine_;
};

// Keeps the reason a viewer session closed, for the test's messages.
class ViewerEvents final : public OrbenvaileEngine::ViewerListener {
public:
    void onEvent(const OrbenvaileEngine::ViewerEvent& event) override {
        const auto* s = std::get_if<OrbenvaileEngine::ViewerEvent::state>(&event.value);
        if (!s) return;
        if (const auto* c = std::get_if<OrbenvaileEngine::ViewerState::closed>(&s->state.value)) {
            std::lock_guard guard(mutex);
            closed = c->reason;
        }
    }
    std::string closedReason() {
        std::lock_guard guard(mutex);
        return closed.value_or("not closed");
    }

private:
    std::mutex mutex;
    std::optional<std::string> closed;
};

struct EndToEnd : ::testing::Test {
    // Both ends at `width` x `height`; the viewer engine offers only H.264.
    void connect(int width, int height) {
        viewSize = {width, height};

        // The viewer's media end: the view is half the picture in points at a backing scale of 2.
        surface = std::make_shared<OrbenvaileMedia::VideoSurface>(executors);
        surface->layout({width / 2.0, height / 2.0}, 2.0, {3840, 2160});
        surface->setOnPresented([this] { ++presented; });
        viewerPipeline = std::make_shared<OrbenvaileMedia::ViewerPipeline>(
            backends, std::make_unique<OrbenvaileMediaTesting::FakeAudioPlayback>());
        viewerPipeline->setView(surface);
        viewerPipeline->setOnPicture([this](const dispatch::PixelBufferRef& p, std::uint32_t t) {
            std::lock_guard guard(lock);
            pictures.emplace_back(p, t);
            decoded.notify_all();
        });
        sink = std::make_shared<PipelineMediaSink>(viewerPipeline);
        sink->setOnReceived([this](const OrbenvaileEngine::VideoFrame& f) {
            std::lock_guard guard(lock);
            received.push_back(f);
            idOfEngineTime[f.captureTimeMs] = f.id;
            decoded.notify_all();
        });

        auto options = OrbenvaileEngine::ViewerOptions::init(
            "127.0.0.1", loopback.host->controlPort(), loopback.signer->publicKey(),
            OrbenvaileEngine::ViewerCredential{OrbenvaileEngine::ViewerCredential::guest{"Ann", "abcd-efgh"}}, width, height);
        options.decoders = {"h264"};
        viewerEngine = OrbenvaileEngine::ViewerEngine::connect(options, nullptr, viewerEvents, sink);
        sink->setEngine(viewerEngine);
        const auto session = loopback.waitForViewer();
        ASSERT_TRUE(session.has_value()) << viewerEvents->closedReason();
        {
            std::lock_guard guard(loopback.events->mutex);
            codec = OrbenvaileMedia::choose(*loopback.events->decoders);
        }
        ASSERT_EQ(codec, VideoCodec::h264);

        // The host's media end.
        transport = std::make_shared<EngineHostTransport>(loopback.host, *session);
        checksumming = std::make_shared<ChecksummingTransport>(transport);
        transport->setOnSubmitted([this](std::uint32_t id, std::uint32_t captureTimeMs) {
            std::lock_guard guard(lock);
            sourceOfId[id] = SourceClock::indexOf(captureTimeMs);
            checksumOfId[id] = checksumming->submitting;
        });
        hostPipeline = std::make_unique<OrbenvaileMedia::HostPipeline>(
            codec, checksumming,
            OrbenvaileMedia::HostPipeline::Environment{backends, clock, executors, utility, nullptr});
        hostPipeline->setOnEncodedSize([this](int w, int h) { transport->announce(codec, w, h, 1); });
    }

    // One picture to the pipeline, as the capture hands it out.
    // The capture's frame and idle callbacks may come from two threads: one offer at a time, each
    // with its own source's time, so a picture never takes the time of the one offered after it.
    void offer(const dispatch::PixelBufferRef& picture, bool idle) {
        std::lock_guard offering(offerLock);
        int index = 0;
        {
            std::lock_guard guard(lock);
            index = static_cast<int>(sources.size());
            clock.index = index;
            sources.push_back(picture);
        }
        hostPipeline->submit(picture, idle, SourceClock::timeUsOf(index));
    }

    std::size_t decodedCount() {
        std::lock_guard guard(lock);
        return pictures.size();
    }
    // What the two ends did so far, for a missed deadline's message.
    std::string progress() {
        std::lock_guard guard(lock);
        return std::to_string(sources.size()) + " pictures offered, " + std::to_string(sourceOfId.size()) +
               " frames sent, " + std::to_string(received.size()) + " received, " + std::to_string(pictures.size()) +
               " decoded";
    }

    // Every frame sent arrived, byte for byte, in the order sent, and was decoded, each picture its
    // own source's, in order and faithful; the first frame a keyframe whose parameter set promises
    // no reordering; the picture fills the view. Judged once the host's last frame has arrived.
    // A slow viewer may skip frames by the stream's own rules: a full media queue drops video until
    // the next keyframe, and a keyframe makes the older frames not yet sent or not yet whole
    // useless. So a frame may be missing only where the next one that arrives is a keyframe, and
    // the last ones only when the media queue dropped frames (its keyframe never comes: the host
    // stopped).
    void expectFaithful(std::size_t atLeast) {
        hostPipeline->stop();
        std::uint32_t lastSent = 0;
        bool lastArrived = false;
        {
            std::unique_lock guard(lock);
            ASSERT_FALSE(sourceOfId.empty()) << "the host sent no frame";
            lastSent = sourceOfId.rbegin()->first;
            lastArrived = decoded.wait_for(guard, 30s, [&] {
                return !received.empty() && received.back().id >= lastSent && pictures.size() >= received.size();
            });
        }
        const auto viewerStats = viewerEngine->stats();
        const std::string skipped = std::to_string(viewerStats.framesDroppedForPlatform) +
                                    " frames dropped by the media queue, " + std::to_string(viewerStats.framesLost) +
                                    " lost";
        if (!lastArrived) {
            std::lock_guard guard(lock);
            ASSERT_TRUE(viewerStats.framesDroppedForPlatform > 0 && pictures.size() >= received.size())
                << "waited 30 s for the host's last frame (" << lastSent
                << ") to arrive and every frame that arrived to be decoded: " << received.size()
                << " arrived (the last "
                << (received.empty() ? std::string("none") : std::to_string(received.back().id)) << "), "
                << pictures.size() << " decoded, " << skipped;
        }
        std::lock_guard guard(lock);
        ASSERT_GE(pictures.size(), atLeast) << hostPipeline->stats().encoded << " encoded";
        EXPECT_EQ(pictures.size(), received.size());
        EXPECT_EQ(viewerPipeline->counts().undecodable, 0);

        ASSERT_FALSE(received.empty());
        EXPECT_TRUE(received.front().isKeyframe);
        std::optional<OrbenvaileMedia::H264SequenceParameters> sps;
        for (const auto& nal : OrbenvaileMedia::AnnexB::split(received.front().data))
            if (!sps && !nal.empty() && (nal[0] & 31) == 7) sps = OrbenvaileMedia::H264SequenceParameters::fromNal(nal);
        ASSERT_TRUE(sps.has_value());
        EXPECT_EQ(sps->maxNumReorderFrames, 0);
        EXPECT_EQ(sps->width, viewSize.width);
        EXPECT_EQ(sps->height, viewSize.height);
        std::uint32_t due = 0;
        for (const auto& f : received) {
            ASSERT_TRUE(checksumOfId.count(f.id)) << "frame " << f.id << " arrived but was never sent";
            EXPECT_EQ(checksum(f.data), checksumOfId.at(f.id)) << "frame " << f.id << " arrived changed";
            EXPECT_GE(f.id, due) << "frame " << f.id << " arrived after frame " << due - 1 << ": out of order";
            EXPECT_TRUE(f.id <= due || f.isKeyframe)
                << "frame " << f.id << " arrived where " << due << " was due, and it is no keyframe: frames lost ("
                << skipped << ")";
            due = f.id + 1;
        }

        int last = -1;
        for (const auto& [picture, engineTime] : pictures) {
            ASSERT_TRUE(idOfEngineTime.count(engineTime)) << engineTime;
            const auto id = idOfEngineTime.at(engineTime);
            ASSERT_TRUE(sourceOfId.count(id)) << id;
            const int source = sourceOfId.at(id);
            ASSERT_GE(source, 0);
            ASSERT_LT(static_cast<std::size_t>(source), sources.size());
            EXPECT_GT(source, last) << "frame " << id;
            last = source;
            EXPECT_GT(OrbenvaileMediaTesting::lumaPsnr(*sources[static_cast<std::size_t>(source)], *picture), 30.0)
                << "frame " << id << " from source " << source;
        }

        const auto presentBy = std::chrono::steady_clock::now() + 10s;
        while (presented == 0 && std::chrono::steady_clock::now() < presentBy) std::this_thread::sleep_for(10ms);
        EXPECT_GT(presented, 0) << "waited 10 s for the surface to present a picture";
        EXPECT_EQ(surface->pictureRect(),
                  (OrbenvaileMedia::InputGeometry::Rect{0, 0, viewSize.width / 2.0, viewSize.height / 2.0}));
    }

    // The host stops and lets its listener go: nothing of its threads outlives the test.
    void TearDown() override {
        if (hostPipeline) hostPipeline->stop();
        if (viewerEngine) viewerEngine->stop();
        viewerEngine.reset();
        EXPECT_TRUE(loopback.stop());
        for (int i = 0; i < 500 && (OrbenvaileEngine::coreHandleMap<OrbenvaileEngine::ViewerListener>().size() +
                                    OrbenvaileEngine::coreHandleMap<OrbenvaileEngine::MediaSink>().size()) != 0;
             ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(OrbenvaileEngine::coreHandleMap<OrbenvaileEngine::ViewerListener>().size(), 0u);
        EXPECT_EQ(OrbenvaileEngine::coreHandleMap<OrbenvaileEngine::MediaSink>().size(), 0u);
    }

    OrbenvaileMedia::VideoSize viewSize;
    testing::LoopbackHost loopback;
    VideoCodec codec = VideoCodec::hevc;

    OrbenvaileMedia::ffmpeg::FfmpegVideoBackends backends;
    dispatch::SystemExecutors executors;
    dispatch::SerialExecutor utility{dispatch::QueueName::fromLabel("orbenvaile.utility")};
    SourceClock clock;
    std::shared_ptr<EngineHostTransport> transport;
    std::shared_ptr<ChecksummingTransport> checksumming;
    std::unique_ptr<OrbenvaileMedia::HostPipeline> hostPipeline;

    std::shared_ptr<OrbenvaileMedia::VideoSurface> surface;
    std::atomic<int> presented{0};
    std::shared_ptr<OrbenvaileMedia::ViewerPipeline> viewerPipeline;
    std::shared_ptr<ViewerEvents> viewerEvents = std::make_shared<ViewerEvents>();
    std::shared_ptr<PipelineMediaSink> sink;
    std::shared_ptr<OrbenvaileEngine::ViewerEngine> viewerEngine;

    std::mutex offerLock;
    std::mutex lock;
    std::condition_variable decoded;
    std::vector<dispatch::PixelBufferRef> sources;                         // by index
    std::map<std::uint32_t, int> sourceOfId;                               // frame id -> source index
    std::map<std::uint32_t, std::uint64_t> checksumOfId;                   // frame id -> checksum as sent
    std::map<std::uint32_t, std::uint32_t> idOfEngineTime;                 // the engine's capture time -> id
    std::vector<OrbenvaileEngine::VideoFrame> received;                    // at the sink
    std::vector<std::pair<dispatch::PixelBufferRef, std::uint32_t>> pictures;  // decoded
};

TEST_F(EndToEnd, GeneratedPicturesArriveDecodedInOrderAndFaithful) {
    if (!OrbenvaileMedia::ffmpeg::FfmpegVideoBackends::hasEncoder(VideoCodec::h264))
        GTEST_SKIP() << "this libavcodec has no H.264 encoder";
    ASSERT_NO_FATAL_FAILURE(connect(640, 360));
    // A picture that moves every frame, at about 30 frames a second, until 30 are decoded.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (int i = 0; decodedCount() < 30; ++i) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "waited 60 s for 30 pictures decoded: " << progress();
        offer(OrbenvaileMediaTesting::movingPicture(640, 360, i), false);
        std::this_thread::sleep_for(33ms);  // the source's pace
    }
    expectFaithful(30);
}

TEST_F(EndToEnd, AnXvfbScreenCapturedAndSentArrivesDecodedInOrderAndFaithful) {
    if (!OrbenvaileMedia::ffmpeg::FfmpegVideoBackends::hasEncoder(VideoCodec::h264))
        GTEST_SKIP() << "this libavcodec has no H.264 encoder";
    std::string why;
    const auto server = OrbenvaileMediaTesting::Xvfb::start(1920, 1080, why);
    if (!server) GTEST_SKIP() << why;
    testing::MovingWindow mover(server->display());
    ASSERT_NO_FATAL_FAILURE(connect(1920, 1080));

    OrbenvaileMedia::x11::X11ScreenSource source({server->display(), nullptr});
    OrbenvaileMedia::ScreenCapture capture(source, executors, OrbenvaileMedia::CaptureDisplay::all(source).front(), 1920,
                                           1080, 30, false, false, {}, {});
    capture.setOnFrame([this](const dispatch::PixelBufferRef& p, std::int64_t) { offer(p, false); });
    capture.setOnIdle([this](const dispatch::PixelBufferRef& p) { offer(p, true); });
    capture.start().get();
    // The window moves about 30 times a second until 20 pictures are decoded.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    for (int i = 0; decodedCount() < 20 && std::chrono::steady_clock::now() < deadline; ++i) {
        mover.moveTo(i);
        std::this_thread::sleep_for(33ms);  // the window's pace
    }
    capture.stop().get();
    ASSERT_GE(decodedCount(), 20u) << "waited 60 s for 20 pictures decoded: " << progress();
    expectFaithful(20);
}

}  // namespace
}  // namespace OrbenvaileStreaming
