// The whole screen path with the send leg: a 1920x1080 Xvfb screen on which a window moves at 60
// frames a second, captured at 60 frames a second, encoded (x264, x265), handed to the real host
// engine, sent as sealed datagrams on loopback to a viewer machine, reassembled, handed to the
// media sink and decoded. Time from the encoder's capture stamp to the decoded picture, median and
// p99 in ms. The viewer machine is polled every millisecond, as the core's pumps do not.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "OrbenvaileEngine/CoreObjects.hpp"
#include "OrbenvaileMedia/HostPipeline.hpp"
#include "OrbenvaileMedia/ScreenCapture.hpp"
#include "OrbenvaileMedia/ViewerPipeline.hpp"
#include "OrbenvaileMedia/platform/ffmpeg/FfmpegVideoBackends.hpp"
#include "OrbenvaileMedia/platform/x11_capture/X11ScreenSource.hpp"
#include "OrbenvaileStreaming/EngineHostTransport.hpp"
#include "OrbenvaileStreaming/PipelineMediaSink.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "scripted_viewer.hpp"
#include "testing/media/FakeMediaSinks.hpp"
#include "testing/media/Xvfb.hpp"
// Last: Xlib's macros would meet the headers above.
#include <X11/Xlib.h>

namespace {

using namespace OrbenvaileMedia;

class Approver final : public OrbenvaileEngine::HostListener {
public:
    void onEvent(const OrbenvaileEngine::HostEvent& event) override {
        std::lock_guard guard(mutex);
        if (const auto* a = std::get_if<OrbenvaileEngine::HostEvent::approvalRequested>(&event.value)) {
            if (auto h = host.lock()) h->approve(a->request.id, false);
        }
        if (const auto* r = std::get_if<OrbenvaileEngine::HostEvent::viewerReady>(&event.value)) session = r->viewer.session;
    }
    std::mutex mutex;
    std::weak_ptr<OrbenvaileEngine::HostEngine> host;
    std::optional<std::uint64_t> session;
};

void BM_CaptureSentDecoded(benchmark::State& state, VideoCodec codec) {
    if (!ffmpeg::FfmpegVideoBackends::hasEncoder(codec)) return state.SkipWithError("no encoder for this codec");
    std::string why;
    const auto server = OrbenvaileMediaTesting::Xvfb::start(1920, 1080, why);
    if (!server) return state.SkipWithError(why.c_str());

    Display* d = XOpenDisplay(server->display().c_str());
    XSetWindowAttributes a{};
    a.background_pixel = 0x3060a0;
    a.override_redirect = True;
    const Window mover = XCreateWindow(d, DefaultRootWindow(d), 100, 300, 900, 600, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
    XMapWindow(d, mover);
    XSync(d, False);

    const auto signer = OrbenvaileEngine::softwareSigner();
    const auto events = std::make_shared<Approver>();
    const auto host = OrbenvaileEngine::HostEngine::start(OrbenvaileEngine::HostOptions::init("127.0.0.1:0", "127.0.0.1:0"),
                                                          signer, OrbenvaileEngine::memorySecretStore(), events);
    {
        std::lock_guard guard(events->mutex);
        events->host = host;
    }
    host->setGuestCode(std::string("abcd-efgh"));
    using namespace orbenvaile;
    session::ViewerSettings settings;
    settings.options.protocol = model::ProtocolVersion::Ov1;
    settings.options.host = "127.0.0.1";
    settings.options.control_port = host->controlPort();
    settings.options.trusted_host_key = signer->publicKey();
    settings.options.credential = model::ViewerCredential{model::ViewerCredential::Guest{"Ann", "abcd-efgh"}};
    settings.options.width = 1920;
    settings.options.height = 1080;
    settings.options.decoders = {std::string(wireName(codec))};
    client::test::ScriptedViewer viewer(std::move(settings));
    const bool admitted = viewer.run_until([&] {
        std::lock_guard guard(events->mutex);
        return events->session.has_value();
    });
    if (!admitted) {
        host->stop();
        XCloseDisplay(d);
        return state.SkipWithError("the viewer was not admitted");
    }

    ffmpeg::FfmpegVideoBackends backends;
    dispatch::SystemExecutors executors;
    dispatch::SerialExecutor utility(dispatch::QueueName::fromLabel("orbenvaile.utility"));
    x11::X11ScreenSource source({server->display(), nullptr});

    std::mutex m;
    std::map<std::uint32_t, std::uint32_t> mediaTimeOfId;     // frame id -> the encoder's capture stamp
    std::map<std::uint32_t, std::uint32_t> idOfEngineTime;    // the engine's stamp -> frame id
    std::vector<double> ms;
    auto transport = std::make_shared<OrbenvaileStreaming::EngineHostTransport>(host, *events->session);
    transport->setOnSubmitted([&](std::uint32_t id, std::uint32_t t) {
        std::lock_guard g(m);
        mediaTimeOfId[id] = t;
    });
    auto viewerPipeline = std::make_shared<ViewerPipeline>(backends, std::make_unique<OrbenvaileMediaTesting::FakeAudioPlayback>());
    viewerPipeline->setOnPicture([&](const dispatch::PixelBufferRef&, std::uint32_t engineTime) {
        const auto now = dispatch::systemClock().nowMs32();
        std::lock_guard g(m);
        const auto id = idOfEngineTime.find(engineTime);
        if (id == idOfEngineTime.end()) return;
        const auto t = mediaTimeOfId.find(id->second);
        if (t != mediaTimeOfId.end()) ms.push_back(dispatch::msBetween(t->second, now));
    });
    OrbenvaileStreaming::PipelineMediaSink sink(viewerPipeline);
    sink.setOnReceived([&](const OrbenvaileEngine::VideoFrame& f) {
        std::lock_guard g(m);
        idOfEngineTime[f.captureTimeMs] = f.id;
    });
    HostPipeline pipeline(codec, transport, {backends, dispatch::systemClock(), executors, utility, nullptr});
    pipeline.setOnEncodedSize([&](int w, int h) { transport->announce(codec, w, h, 1); });
    ScreenCapture capture(source, executors, CaptureDisplay::all(source).front(), 1920, 1080, 60, false, false, {}, {});
    pipeline.attach(capture, false);

    std::atomic<bool> moving{true};
    std::thread mover_thread([&] {
        Display* md = XOpenDisplay(server->display().c_str());
        for (int i = 0; moving; ++i) {
            XMoveWindow(md, mover, 100 + (i * 7) % 800, 300);
            XSync(md, False);
            std::this_thread::sleep_for(std::chrono::microseconds(16'667));
        }
        XCloseDisplay(md);
    });
    capture.start().get();
    std::size_t handed = 0;
    for (auto _ : state) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        viewer.run_until([&] {
            for (; handed < viewer.frames().size(); ++handed) {
                const auto& f = viewer.frames()[handed];
                sink.onVideo({f.id, f.data, f.keyframe, std::string(wireName(codec)), f.capture_time_ms, std::nullopt,
                              f.used_fec, f.used_retransmit});
            }
            return std::chrono::steady_clock::now() >= until;
        });
    }
    capture.stop().get();
    pipeline.stop();
    moving = false;
    mover_thread.join();
    host->stop();
    XCloseDisplay(d);

    std::lock_guard g(m);
    if (ms.size() > 30) ms.erase(ms.begin(), ms.begin() + 30);  // the warm-up
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return state.SkipWithError("no pictures decoded");
    state.counters["pictures"] = static_cast<double>(ms.size());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}
BENCHMARK_CAPTURE(BM_CaptureSentDecoded, x264, VideoCodec::h264)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CaptureSentDecoded, x265, VideoCodec::hevc)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
