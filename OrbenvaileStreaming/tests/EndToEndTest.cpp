// The host pipeline through the transport into the real host engine on loopback, out of its
// sealed datagrams at a scripted viewer machine, and through the media sink into the viewer
// pipeline and a headless surface.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "OrbenvaileEngine/CoreObjects.hpp"
#include "OrbenvaileEngine/CoreRuntime.hpp"
#include "OrbenvaileMedia/AnnexB.hpp"
#include "OrbenvaileMedia/H264SPS.hpp"
#include "OrbenvaileMedia/HostPipeline.hpp"
#include "OrbenvaileMedia/VideoSurface.hpp"
#include "OrbenvaileMedia/ViewerPipeline.hpp"
#include "OrbenvaileMedia/platform/ffmpeg/FfmpegVideoBackends.hpp"
#include "OrbenvaileStreaming/EngineHostTransport.hpp"
#include "OrbenvaileStreaming/PipelineMediaSink.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "scripted_viewer.hpp"
#include "testing/media/FakeMediaSinks.hpp"
#include "testing/media/Patterns.hpp"

namespace OrbenvaileStreaming {
namespace {

using namespace std::chrono_literals;
using OrbenvaileMedia::VideoCodec;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kWanted = 30;  // decoded pictures

// Lets every asking viewer in with control and keeps what the test waits for.
class HostEvents final : public OrbenvaileEngine::HostListener {
public:
    void onEvent(const OrbenvaileEngine::HostEvent& event) override {
        using E = OrbenvaileEngine::HostEvent;
        if (const auto* a = std::get_if<E::approvalRequested>(&event.value)) {
            std::shared_ptr<OrbenvaileEngine::HostEngine> h;
            {
                std::lock_guard guard(mutex);
                h = host.lock();
            }
            if (h) h->approve(a->request.id, true);
        }
        std::lock_guard guard(mutex);
        if (const auto* r = std::get_if<E::viewerReady>(&event.value)) session = r->viewer.session;
        if (const auto* c = std::get_if<E::codecs>(&event.value)) decoders = c->decoders;
        if (const auto* c = std::get_if<E::viewerClosed>(&event.value)) closed = c->reason;
    }
    std::mutex mutex;
    std::weak_ptr<OrbenvaileEngine::HostEngine> host;
    std::optional<std::uint64_t> session;
    std::optional<std::vector<std::string>> decoders;
    std::optional<std::string> closed;
};

// The pipeline's media clock reads the number of the source picture being handed in, so every
// capture time names its source.
class SourceClock final : public dispatch::Clock {
public:
    std::atomic<int> index{0};
    dispatch::Micros nowUs() const override { return 1'000'000 + static_cast<dispatch::Micros>(index.load()) * 1000; }
    std::int64_t wallMs() const override { return 1'700'000'000'000; }
    static int indexOf(std::uint32_t captureTimeMs) { return static_cast<int>(captureTimeMs) - 1000; }
};

struct FakeViewerEngine {
    std::atomic<int> undecodable{0};
    void frameUndecodable() { ++undecodable; }
};

void waitUntilListenersLetGo() {
    for (int i = 0; i < 500 && OrbenvaileEngine::coreHandleMap<OrbenvaileEngine::HostListener>().size() != 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(OrbenvaileEngine::coreHandleMap<OrbenvaileEngine::HostListener>().size(), 0u);
}

TEST(EndToEnd, HostPipelineThroughTheHostEngineToTheViewerPipeline) {
    if (!OrbenvaileMedia::ffmpeg::FfmpegVideoBackends::hasEncoder(VideoCodec::h264))
        GTEST_SKIP() << "this libavcodec has no H.264 encoder";

    // The host, with a guest code.
    const auto signer = OrbenvaileEngine::softwareSigner();
    const auto events = std::make_shared<HostEvents>();
    const auto host = OrbenvaileEngine::HostEngine::start(
        OrbenvaileEngine::HostOptions::init("127.0.0.1:0", "127.0.0.1:0"), signer, OrbenvaileEngine::memorySecretStore(), events);
    {
        std::lock_guard guard(events->mutex);
        events->host = host;
    }
    host->setGuestCode(std::string("abcd-efgh"));

    // A viewer that can decode only H.264.
    using namespace orbenvaile;
    session::ViewerSettings settings;
    settings.options.protocol = model::ProtocolVersion::Ov1;
    settings.options.host = "127.0.0.1";
    settings.options.control_port = host->controlPort();
    settings.options.trusted_host_key = signer->publicKey();
    settings.options.credential = model::ViewerCredential{model::ViewerCredential::Guest{"Ann", "abcd-efgh"}};
    settings.options.width = kWidth;
    settings.options.height = kHeight;
    settings.options.decoders = {"h264"};
    client::test::ScriptedViewer viewer(std::move(settings));
    const auto ready = [&] {
        std::lock_guard guard(events->mutex);
        return events->session.has_value() && events->decoders.has_value();
    };
    ASSERT_TRUE(viewer.run_until(ready)) << events->closed.value_or("not admitted");
    std::uint64_t session;
    VideoCodec codec;
    {
        std::lock_guard guard(events->mutex);
        session = *events->session;
        codec = OrbenvaileMedia::choose(*events->decoders);
    }
    ASSERT_EQ(codec, VideoCodec::h264);

    // The host's media end.
    OrbenvaileMedia::ffmpeg::FfmpegVideoBackends backends;
    dispatch::SystemExecutors executors;
    dispatch::SerialExecutor utility(dispatch::QueueName::fromLabel("orbenvaile.utility"));
    SourceClock clock;
    std::mutex lock;
    std::map<std::uint32_t, int> sourceOfId;  // frame id -> source index
    auto transport = std::make_shared<EngineHostTransport>(host, session);
    transport->setOnSubmitted([&](std::uint32_t id, std::uint32_t captureTimeMs) {
        std::lock_guard guard(lock);
        sourceOfId[id] = SourceClock::indexOf(captureTimeMs);
    });
    OrbenvaileMedia::HostPipeline host_pipeline(codec, transport, {backends, clock, executors, utility, nullptr});
    host_pipeline.setOnEncodedSize([&](int w, int h) { transport->announce(codec, w, h, 1); });

    // The viewer's media end.
    auto surface = std::make_shared<OrbenvaileMedia::VideoSurface>(executors);
    surface->layout({kWidth, kHeight}, 1.0, {1920, 1080});
    std::atomic<int> presented{0};
    surface->setOnPresented([&] { ++presented; });
    auto viewer_pipeline =
        std::make_shared<OrbenvaileMedia::ViewerPipeline>(backends, std::make_unique<OrbenvaileMediaTesting::FakeAudioPlayback>());
    viewer_pipeline->setView(surface);
    std::map<std::uint32_t, std::uint32_t> idOfEngineTime;  // the engine's capture time -> frame id
    std::vector<std::pair<dispatch::PixelBufferRef, std::uint32_t>> pictures;
    std::condition_variable decoded;
    viewer_pipeline->setOnPicture([&](const dispatch::PixelBufferRef& p, std::uint32_t t) {
        std::lock_guard guard(lock);
        pictures.emplace_back(p, t);
        decoded.notify_all();
    });
    const auto viewer_engine = std::make_shared<FakeViewerEngine>();
    PipelineMediaSink sink(viewer_pipeline);
    sink.setEngine(viewer_engine);
    std::vector<OrbenvaileEngine::VideoFrame> received;
    sink.setOnReceived([&](const OrbenvaileEngine::VideoFrame& f) {
        std::lock_guard guard(lock);
        received.push_back(f);
        idOfEngineTime[f.captureTimeMs] = f.id;
    });

    // A picture that moves every frame, at about 30 frames a second, for at most 5 s.
    std::vector<dispatch::PixelBufferRef> sources;
    std::size_t handed = 0;
    const auto pump = [&](std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        viewer.run_until([&] { return std::chrono::steady_clock::now() >= until; });
        for (; handed < viewer.frames().size(); ++handed) {
            const auto& f = viewer.frames()[handed];
            sink.onVideo({f.id, f.data, f.keyframe, std::string(OrbenvaileMedia::wireName(codec)), f.capture_time_ms,
                          std::nullopt, f.used_fec, f.used_retransmit});
        }
    };
    for (int i = 0; i < 150; ++i) {
        {
            std::lock_guard guard(lock);
            if (pictures.size() >= static_cast<std::size_t>(kWanted)) break;
        }
        sources.push_back(OrbenvaileMediaTesting::movingPicture(kWidth, kHeight, i));
        clock.index = i;
        host_pipeline.submit(sources.back(), false);
        pump(33ms);
    }
    {
        std::unique_lock guard(lock);
        decoded.wait_for(guard, 5s, [&] { return pictures.size() >= received.size(); });
    }
    host_pipeline.stop();

    std::lock_guard guard(lock);
    ASSERT_GE(pictures.size(), static_cast<std::size_t>(kWanted)) << host_pipeline.stats().encoded << " encoded";
    EXPECT_EQ(viewer_engine->undecodable, 0);
    EXPECT_EQ(viewer_pipeline->counts().undecodable, 0);

    // The first frame is a keyframe whose parameter set promises no reordering.
    ASSERT_FALSE(received.empty());
    EXPECT_TRUE(received.front().isKeyframe);
    std::optional<OrbenvaileMedia::H264SequenceParameters> sps;
    for (const auto& nal : OrbenvaileMedia::AnnexB::split(received.front().data))
        if (!sps && !nal.empty() && (nal[0] & 31) == 7) sps = OrbenvaileMedia::H264SequenceParameters::fromNal(nal);
    ASSERT_TRUE(sps.has_value());
    EXPECT_EQ(sps->maxNumReorderFrames, 0);
    EXPECT_EQ(sps->width, kWidth);
    EXPECT_EQ(sps->height, kHeight);

    // Frame ids count from 0 and every one names the source it was encoded from.
    for (std::size_t k = 0; k < received.size(); ++k) EXPECT_EQ(received[k].id, k);

    // Every picture is its own source's, in order, and faithful to it.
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

    // The picture fills the view.
    for (int i = 0; i < 200 && presented == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_EQ(surface->pictureRect(), (OrbenvaileMedia::InputGeometry::Rect{0, 0, kWidth, kHeight}));

    host->stop();
    waitUntilListenersLetGo();
}

}  // namespace
}  // namespace OrbenvaileStreaming
