// Screen capture on Wayland at 1920x1080, on the headless Wayland seat (sway, the ScreenCast
// portal, PipeWire): pictures per second the portal stream hands out as NV12 while the test client
// redraws the whole screen 30 times a second (the portal back-end sends at most 30); and the
// work each picture costs this side, the copy out of PipeWire's buffer and the conversion to NV12,
// next to the X11 path's read and conversion (x11_capture_bench's BM_CaptureFrame/root_read).
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "OrbenvaileMedia/platform/portal_capture/PortalCapture.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "testing/wayland/ProbePicture.hpp"
#include "testing/wayland/WaylandSeat.hpp"

namespace {

using namespace OrbenvaileMedia;
using namespace std::chrono_literals;

constexpr int width = 1920, height = 1080;

void BM_PortalStreamFrames(benchmark::State& state) {
    std::string why;
    auto seat = OrbenvaileWaylandTesting::WaylandSeat::start({width, height, "#202020"}, why);
    if (!seat) return state.SkipWithError(why.c_str());
    portal::PortalCaptureOptions options;
    options.portal.busAddress = seat->busAddress();
    options.portal.timeout = 10s;
    options.waylandDisplay = seat->waylandSocket();
    portal::PortalScreenSource source(options);
    const auto display = source.displays().mainDisplay;

    std::mutex m;
    std::condition_variable cv;
    int pictures = 0;
    dispatch::SerialExecutor queue{dispatch::QueueName{"bench.capture", "bench-capture"}};
    ScreenStreamOutput out;
    out.screenQueue = &queue;
    out.onScreen = [&](const ScreenSample& s) {
        if (s.status != ScreenSample::FrameStatus::complete) return;
        std::lock_guard g(m);
        ++pictures;
        cv.notify_all();
    };
    ContentFilter filter;
    filter.display = display;
    auto stream = source.startStream(filter, {width, height, 60, false, false}, out);
    auto probe = seat->startProbe(why);
    if (!probe) return state.SkipWithError(why.c_str());
    std::atomic<bool> drawing{true};
    std::thread painter([&] {
        while (drawing) {
            probe->send("redraw");
            std::this_thread::sleep_for(33ms);
        }
    });
    {
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, 10s, [&] { return pictures > 0; })) {
            drawing = false;
            painter.join();
            return state.SkipWithError("no picture came");
        }
    }
    for (auto _ : state) {
        std::unique_lock lock(m);
        const int seen = pictures;
        cv.wait_for(lock, 2s, [&] { return pictures > seen; });
    }
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    drawing = false;
    painter.join();
    stream->stop();
}
BENCHMARK(BM_PortalStreamFrames)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(150);

// What the stream does with each buffer: copy it out of PipeWire's memory, then convert to NV12.
void BM_CopyAndConvert(benchmark::State& state) {
    std::vector<std::uint8_t> shared(static_cast<std::size_t>(width) * height * 4), copy(shared.size());
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const auto c = OrbenvaileWaylandTesting::probeColour(x, y, width, height) ^ static_cast<std::uint32_t>(x * 7 + y);
            std::memcpy(&shared[(static_cast<std::size_t>(y) * width + x) * 4], &c, 4);
        }
    dispatch::PixelBufferPool pool(width, height, 8);
    portal::Nv12ScalerRef scaler;
    for (auto _ : state) {
        std::memcpy(copy.data(), shared.data(), shared.size());
        benchmark::DoNotOptimize(portal::convertToNv12(copy.data(), width * 4, portal::PackedRgb::bgrx, width, height,
                                                       pool, scaler));
    }
    state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CopyAndConvert)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
