// Screen capture on X11 under Xvfb at 1920x1080: pictures per second read and converted to NV12,
// from the root window and composed from window pixmaps (one window left out), against a plain
// XShm read of the same screen; the host's CPU per frame to read, convert and encode with x264 at
// two slice threads and at the count chosen from size and cores; and the time from capture to a
// decoded picture (x264 and x265, with the CPU of host and viewer per picture)
// while a window moves at 60 frames a second, median and p99 in ms: once handed straight from the
// encoder to the viewer pipeline, once sent through the real host engine as sealed datagrams on
// loopback to a viewer machine, reassembled and handed to the media sink. That viewer machine is
// polled every millisecond by the benchmark's thread. Last, host screen to viewer canvas: the
// same road on to the viewing canvas, the figure taken when the canvas has drawn the picture
// (glFinish) on Xvfb's software GL.
#include <benchmark/benchmark.h>

// First: Xlib's macros must not meet the core's headers nor Qt's.
#include <QApplication>

#include "LoopbackHost.hpp"
#include "Orbenvaile/LiveRenderer/VideoGLView.hpp"
#include "OrbenvaileStreaming/EngineHostTransport.hpp"
#include "OrbenvaileStreaming/PipelineMediaSink.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "OrbenvaileMedia/HostPipeline.hpp"
#include "OrbenvaileMedia/ScreenCapture.hpp"
#include "OrbenvaileMedia/VideoEncoder.hpp"
#include "OrbenvaileMedia/ViewerPipeline.hpp"
#include "OrbenvaileMedia/platform/ffmpeg/FfmpegVideoBackends.hpp"
#include "OrbenvaileMedia/platform/x11_capture/X11ScreenSource.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "testing/media/FakeMediaSinks.hpp"
#include "testing/media/Xvfb.hpp"

namespace {

using namespace OrbenvaileMedia;

// One Xvfb for the whole run, with a few windows on it; one of them ("Hidden") can be left out.
struct Screen {
    std::unique_ptr<OrbenvaileMediaTesting::Xvfb> server;
    Display* d = nullptr;
    Window hidden = 0;
    Window mover = 0;
    std::string why;

    Screen() {
        server = OrbenvaileMediaTesting::Xvfb::start(1920, 1080, why);
        if (!server) return;
        d = XOpenDisplay(server->display().c_str());
        const unsigned long colours[] = {0x3060a0, 0xa03030, 0x30a060, 0xe0e0e0};
        for (int i = 0; i < 4; ++i) {
            XSetWindowAttributes a{};
            a.background_pixel = colours[i];
            a.override_redirect = True;
            const Window w = XCreateWindow(d, DefaultRootWindow(d), 100 + 300 * i, 80 + 150 * i, 900, 600, 0,
                                           CopyFromParent, InputOutput, CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
            const char* cls = i == 1 ? "Hidden" : "Shown";
            XClassHint hint{const_cast<char*>("bench"), const_cast<char*>(cls)};
            XSetClassHint(d, w, &hint);
            XMapWindow(d, w);
            if (i == 1) hidden = w;
            if (i == 3) mover = w;
        }
        XSync(d, False);
    }
    ~Screen() {
        if (d) XCloseDisplay(d);
    }
    std::uint32_t output(x11::X11ScreenSource& source) { return CaptureDisplay::all(source).front().id; }
};

Screen& screen() {
    static Screen s;
    return s;
}

// The process's CPU time in ms, all threads.
double processCpuMs() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

ContentFilter filterFor(std::uint32_t output, bool composed) {
    ContentFilter f{output, ContentFilter::Mode::excluding, {}, {}};
    if (composed) f.applications.push_back({"Hidden", "bench", 0});
    return f;
}

void BM_CaptureFrame(benchmark::State& state, bool composed) {
    auto& s = screen();
    if (!s.server) return state.SkipWithError(s.why.c_str());
    x11::X11ScreenSource source({s.server->display(), nullptr});
    const auto output = s.output(source);
    x11::X11FrameGrabber grabber(s.server->display(), output, filterFor(output, composed),
                                 {1920, 1080, 60, false, false});
    for (auto _ : state) benchmark::DoNotOptimize(grabber.grab());
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK_CAPTURE(BM_CaptureFrame, root_read, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CaptureFrame, composed, true)->Unit(benchmark::kMillisecond)->UseRealTime();

// The named alternative: XShm reads of the root alone, without cursor, composing or conversion.
void BM_ShmReadOnly(benchmark::State& state) {
    auto& s = screen();
    if (!s.server) return state.SkipWithError(s.why.c_str());
    Display* d = XOpenDisplay(s.server->display().c_str());
    XShmSegmentInfo shm{};
    XImage* image = XShmCreateImage(d, DefaultVisual(d, 0), DefaultDepth(d, 0), ZPixmap, nullptr, &shm, 1920, 1080);
    shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * 1080, IPC_CREAT | 0600);
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    XShmAttach(d, &shm);
    XSync(d, False);
    shmctl(shm.shmid, IPC_RMID, nullptr);
    for (auto _ : state) XShmGetImage(d, DefaultRootWindow(d), image, 0, 0, AllPlanes);
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    XShmDetach(d, &shm);
    XSync(d, False);
    shmdt(shm.shmaddr);
    image->data = nullptr;
    XDestroyImage(image);
    XCloseDisplay(d);
}
BENCHMARK(BM_ShmReadOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// Host CPU per frame: the screen read and converted, then encoded by x264 with the program's
// settings, frame after frame while a window moves; with two slice threads (the fixed count of
// old) and with the count chosen from the size and the cores (0). CPU time is the process's, all
// threads, per frame; wall time is the frame's latency through these two stages.
void BM_HostCpuPerFrame(benchmark::State& state) {
    auto& s = screen();
    if (!s.server) return state.SkipWithError(s.why.c_str());
    const int threads = static_cast<int>(state.range(0));
    x11::X11ScreenSource source({s.server->display(), nullptr});
    const auto output = s.output(source);
    x11::X11FrameGrabber grabber(s.server->display(), output, filterFor(output, false), {1920, 1080, 60, false, false});
    ffmpeg::FfmpegVideoBackends backends(ffmpeg::FfmpegOptions{.threads = threads});
    VideoEncoder encoder(backends, {.codec = VideoCodec::h264, .width = 1920, .height = 1080,
                                    .bitsPerSecond = 8'000'000, .framesPerSecond = 60, .minAllowedFrameQP = std::nullopt,
                                    .h264Baseline = false, .allowsSoftware = false});
    encoder.setOnFrame([](const VideoEncoder::Output&) {});
    Display* d = XOpenDisplay(s.server->display().c_str());
    const auto cpuMs = processCpuMs;
    std::vector<double> wall;
    double cpu = 0;
    int i = 0;
    for (auto _ : state) {
        XMoveWindow(d, s.mover, 100 + (i * 7) % 800, 300);
        XSync(d, False);
        const double c0 = cpuMs();
        const auto t0 = std::chrono::steady_clock::now();
        encoder.encode(grabber.grab(), static_cast<std::int64_t>(i) * 16'667, 0, i == 0);
        wall.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        if (i >= 10) cpu += cpuMs() - c0;  // after the keyframe and the pools filling
        ++i;
    }
    XCloseDisplay(d);
    state.counters["host_cpu_ms_per_frame"] = i > 10 ? cpu / (i - 10) : 0;
    if (wall.size() > 10) wall.erase(wall.begin(), wall.begin() + 10);
    std::sort(wall.begin(), wall.end());
    if (!wall.empty()) state.counters["wall_median_ms"] = wall[wall.size() / 2];
}
BENCHMARK(BM_HostCpuPerFrame)->Arg(2)->Arg(0)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// Median and p99 of the latencies after the first 30 (the warm-up).
void reportLatency(benchmark::State& state, std::vector<double> ms) {
    if (ms.size() > 30) ms.erase(ms.begin(), ms.begin() + 30);
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return state.SkipWithError("no pictures decoded");
    state.counters["pictures"] = static_cast<double>(ms.size());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

// Moves the screen's mover window every 60th of a second until stopped.
class Mover {
public:
    explicit Mover(Screen& s) : thread_([this, &s] {
        Display* d = XOpenDisplay(s.server->display().c_str());
        for (int i = 0; moving_; ++i) {
            XMoveWindow(d, s.mover, 100 + (i * 7) % 800, 300);
            XSync(d, False);
            std::this_thread::sleep_for(std::chrono::microseconds(16'667));
        }
        XCloseDisplay(d);
    }) {}
    ~Mover() {
        moving_ = false;
        thread_.join();
    }

private:
    std::atomic<bool> moving_{true};
    std::thread thread_;
};

// Hands encoded frames straight to a viewer pipeline: the engines' send leg is not in this figure.
class LoopbackTransport final : public HostVideoTransport {
public:
    explicit LoopbackTransport(ViewerPipeline& viewer, VideoCodec codec) : viewer_(viewer), codec_(codec) {}
    FrameDecision frameDecision(bool) override {
        FrameDecision d;
        d.encode = true;
        d.bitsPerSecond = 8'000'000;
        d.framesPerSecond = 60;
        return d;
    }
    void submitVideo(ByteView frame, bool isKeyframe, std::uint32_t captureTimeMs) override {
        viewer_.receive(frame, codec_, isKeyframe, captureTimeMs);
    }

private:
    ViewerPipeline& viewer_;
    VideoCodec codec_;
};

void BM_CaptureToDecoded(benchmark::State& state, VideoCodec codec) {
    auto& s = screen();
    if (!s.server) return state.SkipWithError(s.why.c_str());
    if (!ffmpeg::FfmpegVideoBackends::hasEncoder(codec)) return state.SkipWithError("no encoder for this codec");
    ffmpeg::FfmpegVideoBackends backends;
    dispatch::SystemExecutors executors;
    dispatch::SerialExecutor utility(dispatch::QueueName::fromLabel("orbenvaile.utility"));
    x11::X11ScreenSource source({s.server->display(), nullptr});
    ViewerPipeline viewer(backends, std::make_unique<OrbenvaileMediaTesting::FakeAudioPlayback>());
    std::mutex m;
    std::vector<double> ms;
    viewer.setOnPicture([&](const dispatch::PixelBufferRef&, std::uint32_t captureTimeMs) {
        std::lock_guard g(m);
        ms.push_back(dispatch::msBetween(captureTimeMs, dispatch::systemClock().nowMs32()));
    });
    auto transport = std::make_shared<LoopbackTransport>(viewer, codec);
    HostPipeline pipeline(codec, transport, {backends, dispatch::systemClock(), executors, utility, nullptr});
    ScreenCapture capture(source, executors, CaptureDisplay::all(source).front(), 1920, 1080, 60, false, false, {}, {});
    pipeline.attach(capture, false);

    Mover mover(s);
    const double cpu0 = processCpuMs();
    capture.start().get();
    for (auto _ : state) std::this_thread::sleep_for(std::chrono::seconds(5));
    capture.stop().get();
    const double cpu = processCpuMs() - cpu0;
    pipeline.stop();

    std::lock_guard g(m);
    // Host and viewer share this process: the CPU of both per decoded picture.
    if (!ms.empty()) state.counters["host_and_viewer_cpu_ms_per_frame"] = cpu / static_cast<double>(ms.size());
    reportLatency(state, ms);
}
BENCHMARK_CAPTURE(BM_CaptureToDecoded, x264, VideoCodec::h264)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CaptureToDecoded, x265, VideoCodec::hevc)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The viewing canvas, noting which picture each paint drew once the GL work is done.
class TimedCanvas final : public Orbenvaile::VideoGLView {
public:
    using VideoGLView::VideoGLView;
    std::function<void(const dispatch::PixelBufferRef&)> onDrawn;

protected:
    void paintGL() override {
        VideoGLView::paintGL();
        glFinish();
        if (const auto p = surface().lastPresented(); p && onDrawn) onDrawn(p->picture);
    }
};

// With the send leg: the encoder's capture stamp reaches the decoded picture through the frame id.
// With `toCanvas` the road goes on to the viewing canvas, and the figure is taken once the canvas
// has drawn the picture; the viewer machine then runs on a thread of its own, as an engine's
// media thread, and the canvas on this one.
void BM_CaptureSentDecoded(benchmark::State& state, VideoCodec codec, bool toCanvas) {
    auto& s = screen();
    if (!s.server) return state.SkipWithError(s.why.c_str());
    if (!ffmpeg::FfmpegVideoBackends::hasEncoder(codec)) return state.SkipWithError("no encoder for this codec");
    static int argc = 1;
    static char name[] = "x11-capture-bench";
    static char* argv[] = {name, nullptr};
    std::unique_ptr<QApplication> app;
    if (toCanvas) {
        ::setenv("DISPLAY", s.server->display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        app = std::make_unique<QApplication>(argc, argv);
        if (!Orbenvaile::VideoGLView::glAvailable()) return state.SkipWithError("no OpenGL context");
    }
    OrbenvaileStreaming::testing::LoopbackHost loopback;
    const auto session = loopback.admitGuest(1920, 1080, {std::string(wireName(codec))});
    if (!session) {
        loopback.stop();
        return state.SkipWithError("the viewer was not admitted");
    }
    ffmpeg::FfmpegVideoBackends backends;
    dispatch::SystemExecutors executors;
    dispatch::SerialExecutor utility(dispatch::QueueName::fromLabel("orbenvaile.utility"));
    x11::X11ScreenSource source({s.server->display(), nullptr});

    std::mutex m;
    std::map<std::uint32_t, std::uint32_t> stampOfId;       // frame id -> the encoder's capture stamp
    std::map<std::uint32_t, std::uint32_t> idOfEngineTime;  // the engine's own stamp -> frame id
    std::map<const dispatch::PixelBuffer*, std::uint32_t> stampOfPicture;  // decoded, not drawn yet
    std::vector<double> ms;
    auto transport = std::make_shared<OrbenvaileStreaming::EngineHostTransport>(loopback.host, *session);
    transport->setOnSubmitted([&](std::uint32_t id, std::uint32_t stamp) {
        std::lock_guard g(m);
        stampOfId[id] = stamp;
    });
    auto viewer = std::make_shared<ViewerPipeline>(backends, std::make_unique<OrbenvaileMediaTesting::FakeAudioPlayback>());
    viewer->setOnPicture([&](const dispatch::PixelBufferRef& picture, std::uint32_t engineTime) {
        const auto now = dispatch::systemClock().nowMs32();
        std::lock_guard g(m);
        const auto id = idOfEngineTime.find(engineTime);
        if (id == idOfEngineTime.end()) return;
        const auto t = stampOfId.find(id->second);
        if (t == stampOfId.end()) return;
        if (toCanvas) {
            stampOfPicture[picture.get()] = t->second;
        } else {
            ms.push_back(dispatch::msBetween(t->second, now));
        }
    });
    std::unique_ptr<TimedCanvas> canvas;
    if (toCanvas) {
        auto surface = std::make_shared<VideoSurface>(executors);
        viewer->setView(surface);
        canvas = std::make_unique<TimedCanvas>(surface);
        canvas->onDrawn = [&](const dispatch::PixelBufferRef& picture) {
            const auto now = dispatch::systemClock().nowMs32();
            std::lock_guard g(m);
            const auto t = stampOfPicture.find(picture.get());
            if (t == stampOfPicture.end()) return;  // drawn before
            ms.push_back(dispatch::msBetween(t->second, now));
            stampOfPicture.erase(t);
        };
        canvas->resize(960, 540);
        canvas->show();
    }
    OrbenvaileStreaming::PipelineMediaSink sink(viewer);
    sink.setOnReceived([&](const OrbenvaileEngine::VideoFrame& f) {
        std::lock_guard g(m);
        idOfEngineTime[f.captureTimeMs] = f.id;
    });
    HostPipeline pipeline(codec, transport, {backends, dispatch::systemClock(), executors, utility, nullptr});
    pipeline.setOnEncodedSize([&](int w, int h) { transport->announce(codec, w, h, 1); });
    ScreenCapture capture(source, executors, CaptureDisplay::all(source).front(), 1920, 1080, 60, false, false, {}, {});
    pipeline.attach(capture, false);

    Mover mover(s);
    capture.start().get();
    std::size_t handed = 0;
    for (auto _ : state) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        std::atomic<bool> done{false};
        auto pump = [&] {
            loopback.viewer->run_until([&] {
                for (; handed < loopback.viewer->frames().size(); ++handed) {
                    const auto& f = loopback.viewer->frames()[handed];
                    sink.onVideo({f.id, f.data, f.keyframe, std::string(wireName(codec)), f.capture_time_ms,
                                  std::nullopt, f.used_fec, f.used_retransmit});
                }
                return done.load() || std::chrono::steady_clock::now() >= until;
            });
        };
        if (!toCanvas) {
            pump();
            continue;
        }
        std::thread media(pump);
        while (std::chrono::steady_clock::now() < until) QApplication::processEvents(QEventLoop::AllEvents, 5);
        done = true;
        media.join();
    }
    capture.stop().get();
    pipeline.stop();
    loopback.stop();
    std::lock_guard g(m);
    if (canvas) state.counters["canvas_draws"] = static_cast<double>(canvas->drawnCount());
    reportLatency(state, ms);
}
BENCHMARK_CAPTURE(BM_CaptureSentDecoded, x264, VideoCodec::h264, false)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CaptureSentDecoded, x265, VideoCodec::hevc, false)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
// Host screen to viewer canvas.
BENCHMARK_CAPTURE(BM_CaptureSentDecoded, x264_to_canvas, VideoCodec::h264, true)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
