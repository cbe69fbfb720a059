// Screen capture on Wayland at 1920x1080, on the headless Wayland seat (sway, the ScreenCast
// portal, PipeWire): pictures per second the portal stream hands out as NV12 while the test client
// redraws the whole screen 30 times a second (the portal back-end sends at most 30); and the
// work each picture costs this side, the copy out of PipeWire's buffer and the conversion to NV12,
// next to the X11 path's read and conversion (x11_capture_bench's BM_CaptureFrame/root_read).
// Then the copy out of each PipeWire buffer at 1920x1080 and 3840x2160: into fresh storage each
// time against into the storage of a copy nobody holds any more.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "OrbenvaileMedia/platform/portal_capture/CastFrame.hpp"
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

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

std::size_t heapInUse() {
    const auto info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// The process's resident bytes: the heap's free storage it keeps counts too.
double residentBytes() {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// The stream's copy of each buffer, kept as the cast's picture while the one before is let go of,
// on a thread of its own as on PipeWire's loop thread (whose malloc arena gives memory back as the
// main thread's does not). Counters: the process's page faults per frame (ru_minflt around the
// loop), the bytes they bring in per frame (at a page each), the heap the copies still hold after
// the loop (the kept picture, and the spare storage where there is one), and how much the
// process's resident size grew from before the first copy.
template <typename Copy>
void copyOut(benchmark::State& state, Copy copy) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const std::vector<std::uint8_t> buffer(static_cast<std::size_t>(w) * h * 4, 0x5a);  // PipeWire's, mapped once
    std::thread([&] {
        const std::size_t heapBefore = heapInUse();
        const double residentBefore = residentBytes();
        portal::SharedFrame kept = copy(buffer.data(), w, h);
        kept = copy(buffer.data(), w, h);
        const long before = minorFaults();
        for (auto _ : state) {
            auto frame = copy(buffer.data(), w, h);
            benchmark::DoNotOptimize(frame->pixels.get());
            kept = std::move(frame);
        }
        const double frames = static_cast<double>(state.iterations());
        const double faults = static_cast<double>(minorFaults() - before);
        state.counters["page_faults_per_frame"] = faults / frames;
        state.counters["fault_bytes_per_frame"] = faults * static_cast<double>(sysconf(_SC_PAGESIZE)) / frames;
        state.counters["held_bytes"] = static_cast<double>(heapInUse() - heapBefore);
        state.counters["resident_growth_bytes"] = residentBytes() - residentBefore;
        state.counters["frame_bytes"] = static_cast<double>(buffer.size());
    }).join();
}

// The named alternative: fresh storage for every buffer.
void BM_CopyOutFresh(benchmark::State& state) {
    copyOut(state, [](const std::uint8_t* pixels, int w, int h) {
        auto frame = std::make_shared<portal::CastFrame>();
        frame->bytes = static_cast<std::size_t>(w) * h * 4;
        frame->pixels = std::make_unique_for_overwrite<std::uint8_t[]>(frame->bytes);
        std::memcpy(frame->pixels.get(), pixels, frame->bytes);
        frame->width = w;
        frame->height = h;
        frame->stride = w * 4;
        return portal::SharedFrame(std::move(frame));
    });
}
BENCHMARK(BM_CopyOutFresh)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();

// What the stream does: the storage of a copy nobody holds any more.
void BM_CopyOutReused(benchmark::State& state) {
    portal::CastFrameCopier copier;
    copyOut(state, [&](const std::uint8_t* pixels, int w, int h) {
        return copier.copy(pixels, portal::PackedRgb::bgrx, w, h, w * 4);
    });
}
BENCHMARK(BM_CopyOutReused)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
