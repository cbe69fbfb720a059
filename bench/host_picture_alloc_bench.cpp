// Heap allocations per frame on the host's picture path once the first keyframe is out, counted
// by a malloc of this program's own that every allocation in the process goes through (C++ new,
// FFmpeg, x264, Xlib): reading and converting the 1920x1080 screen under Xvfb, encoding it with
// x264, and cutting, protecting, pacing and sealing it as datagrams. Each stage is counted on its
// own, frame after frame, while a window moves; the figures are allocations per frame. The
// engine gives the buffers of sent datagrams back to the link, and the next ones are written
// into them.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>

#include "OrbenvaileMedia/CaptureDisplay.hpp"
#include "OrbenvaileMedia/VideoEncoder.hpp"
#include "OrbenvaileMedia/platform/ffmpeg/FfmpegVideoBackends.hpp"
#include "OrbenvaileMedia/platform/x11_capture/X11ScreenSource.hpp"
#include "orbenvaile/transport/datagram_link.hpp"
#include "orbenvaile/transport/shard_sender.hpp"
#include "testing/media/Xvfb.hpp"

// Last: Xlib's macros must not meet the core's headers.
#include <X11/Xlib.h>

namespace {
std::atomic<long> allocations{0};
}

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
int posix_memalign(void** out, std::size_t alignment, std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    void* p = __libc_memalign(alignment, n);
    if (!p) return ENOMEM;
    *out = p;
    return 0;
}
void* aligned_alloc(std::size_t alignment, std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, n);
}
void* memalign(std::size_t alignment, std::size_t n) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_memalign(alignment, n);
}
}

namespace {

using namespace OrbenvaileMedia;
using namespace orbenvaile;

crypto::Secret<32> key_of(std::uint8_t b) {
    std::array<std::uint8_t, 32> a;
    a.fill(b);
    return crypto::Secret<32>(a);
}

void BM_HostPictureAllocations(benchmark::State& state) {
    std::string why;
    auto server = OrbenvaileMediaTesting::Xvfb::start(1920, 1080, why);
    if (!server) return state.SkipWithError(why.c_str());
    Display* d = XOpenDisplay(server->display().c_str());
    XSetWindowAttributes a{};
    a.background_pixel = 0x3060a0;
    a.override_redirect = True;
    const Window mover = XCreateWindow(d, DefaultRootWindow(d), 100, 100, 900, 600, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWBackPixel | CWOverrideRedirect, &a);
    XMapWindow(d, mover);
    XSync(d, False);

    x11::X11ScreenSource source({server->display(), nullptr});
    const auto output = CaptureDisplay::all(source).front().id;
    x11::X11FrameGrabber grabber(server->display(), output, {output, ContentFilter::Mode::excluding, {}, {}},
                                 {1920, 1080, 60, false, false});
    ffmpeg::FfmpegVideoBackends backends;
    VideoEncoder encoder(backends, {.codec = VideoCodec::h264, .width = 1920, .height = 1080,
                                    .bitsPerSecond = 8'000'000, .framesPerSecond = 60, .minAllowedFrameQP = std::nullopt,
                                    .h264Baseline = false, .allowsSoftware = false});
    // The bench's own copy of each frame goes into room kept for it, so it counts nothing.
    Data frame;
    frame.reserve(8 << 20);
    bool encoded = false;
    bool keyframe = false;
    encoder.setOnFrame([&](const VideoEncoder::Output& o) {
        frame.assign(o.payload.begin(), o.payload.end());
        keyframe = o.isKeyframe;
        encoded = true;
    });

    transport::DatagramSeal seal(key_of(1), key_of(2), 42, transport::Direction::FromHost);
    transport::DatagramLink link;
    link.seal = &seal;
    link.route = true;
    transport::sender::ShardSender sender;
    sender.settings.pacing_rate = 1'000'000'000;  // everything goes at the first tick

    long capture = 0, encode = 0, send = 0, frames = 0;
    std::uint64_t now = 1'000'000;
    // The first keyframe, the pools filling, and past the 3 s the sender keeps frames for
    // retransmission, so that expired frames' buffers come back.
    constexpr int kWarmUp = 240;
    for (int i = 0; i < kWarmUp; ++i) {
        XMoveWindow(d, mover, 100 + 13 * i, 100);
        XSync(d, False);
        encoder.encode(grabber.grab(), i * 16'667, 0, i == 0);
        if (encoded) (void)sender.submit_video(link, frame, keyframe, now += 16'667);
        encoded = false;
        link.give_back(link.send);
    }
    for (auto _ : state) {
        XMoveWindow(d, mover, 100 + static_cast<int>(frames % 600), 100);
        XSync(d, False);
        long before = allocations.load();
        auto picture = grabber.grab();
        capture += allocations.load() - before;

        before = allocations.load();
        encoder.encode(picture, (frames + kWarmUp) * 16'667, 0, false);
        picture.reset();
        encode += allocations.load() - before;

        before = allocations.load();
        if (encoded) {
            now += 16'667;
            (void)sender.submit_video(link, frame, false, now);
            while (sender.unsent_shards() > 0) sender.tick(link, now += 100);
        }
        link.give_back(link.send);  // as the engine does once it has sent them
        send += allocations.load() - before;
        encoded = false;
        ++frames;
    }
    state.counters["capture_allocs_per_frame"] = static_cast<double>(capture) / frames;
    state.counters["encode_allocs_per_frame"] = static_cast<double>(encode) / frames;
    state.counters["send_allocs_per_frame"] = static_cast<double>(send) / frames;
    state.counters["datagrams_per_frame"] = static_cast<double>(sender.counters.data_shards_sent +
                                                                sender.counters.parity_shards_sent) /
                                            static_cast<double>(sender.counters.frames_submitted);
    XCloseDisplay(d);
}
BENCHMARK(BM_HostPictureAllocations)->Iterations(120)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
