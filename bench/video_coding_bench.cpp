// Video coding speed on FFmpeg: ms per 1920x1080 frame to encode and to decode, x264 against
// x265, with one and two threads (median and p99 over a fixed run of moving pictures), HEVC's
// decode also with the slice threads the program does not give it, and the 384x384 call camera's
// encode, with and without its scaling from 1280x720.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "OrbenvaileMedia/CameraEncoder.hpp"
#include "OrbenvaileMedia/CameraScaler.hpp"
#include "OrbenvaileMedia/VideoDecoder.hpp"
#include "OrbenvaileMedia/VideoEncoder.hpp"
#include "OrbenvaileMedia/platform/ffmpeg/FfmpegVideoBackends.hpp"
#include "testing/media/Patterns.hpp"

namespace {

using namespace OrbenvaileMedia;
using Clock = std::chrono::steady_clock;

constexpr int kFrames = 120;

VideoEncoderSettings settings(VideoCodec codec, int w, int h, int bps) {
    return {.codec = codec, .width = w, .height = h, .bitsPerSecond = bps, .framesPerSecond = 30,
            .minAllowedFrameQP = std::nullopt, .h264Baseline = false, .allowsSoftware = false};
}

std::vector<dispatch::PixelBufferRef> pictures(int w, int h, int count) {
    std::vector<dispatch::PixelBufferRef> out;
    for (int i = 0; i < count; ++i) out.push_back(OrbenvaileMediaTesting::movingPicture(w, h, i));
    return out;
}

void report(benchmark::State& state, std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) return;
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p99_ms"] = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
}

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

void BM_Encode1080p(benchmark::State& state, VideoCodec codec) {
    ffmpeg::FfmpegVideoBackends backends(ffmpeg::FfmpegOptions{.threads = static_cast<int>(state.range(0))});
    const auto input = pictures(1920, 1080, 16);
    VideoEncoder encoder(backends, settings(codec, 1920, 1080, 8'000'000));
    std::size_t bytes = 0;
    encoder.setOnFrame([&](const VideoEncoder::Output& o) { bytes += o.payload.size(); });
    std::vector<double> ms;
    int i = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        encoder.encode(input[i % input.size()], i * 33'333, 0, false);
        ms.push_back(msSince(t));
        ++i;
    }
    report(state, ms);
    state.counters["kB_per_frame"] = static_cast<double>(bytes) / 1000.0 / i;
}

// Arg 0 is the program's own choice of threads; HEVC's is one. `threadedHevc` measures the slice
// threads the program does not take for HEVC, at the count asked (0: as H.264 would have).
void BM_Decode1080p(benchmark::State& state, VideoCodec codec, bool threadedHevc = false) {
    ffmpeg::FfmpegVideoBackends backends(
        ffmpeg::FfmpegOptions{.threads = static_cast<int>(state.range(0)), .threadedHevcDecoding = threadedHevc});
    std::vector<Data> frames;
    {
        const auto input = pictures(1920, 1080, 16);
        VideoEncoder encoder(backends, settings(codec, 1920, 1080, 8'000'000));
        encoder.setOnFrame([&](const VideoEncoder::Output& o) { frames.push_back(o.payload); });
        for (int i = 0; i < kFrames; ++i) encoder.encode(input[i % input.size()], i * 33'333, 0, false);
    }
    std::vector<double> ms;
    for (auto _ : state) {
        state.PauseTiming();
        VideoDecoder decoder(backends, codec);
        int out = 0;
        decoder.setOnFrame([&](const dispatch::PixelBufferRef&, std::uint32_t) { ++out; });
        state.ResumeTiming();
        for (const auto& f : frames) {
            const auto t = Clock::now();
            decoder.decode(f, 0);
            ms.push_back(msSince(t));
        }
        if (out != static_cast<int>(frames.size())) state.SkipWithError("a frame did not decode");
    }
    report(state, ms);
}

void BM_CameraEncode384(benchmark::State& state) {
    ffmpeg::FfmpegVideoBackends backends(ffmpeg::FfmpegOptions{.threads = 1});
    const auto input = pictures(384, 384, 16);
    CameraEncoder encoder(backends, dispatch::systemClock(), 384, 384);
    std::vector<double> ms;
    int i = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        encoder.encode(input[i % input.size()], i * 41'667);
        ms.push_back(msSince(t));
        ++i;
    }
    report(state, ms);
}

void BM_CameraScaleAndEncode720p(benchmark::State& state) {
    ffmpeg::FfmpegVideoBackends backends(ffmpeg::FfmpegOptions{.threads = 1});
    const auto input = pictures(1280, 720, 16);
    CameraScaler scaler(384, 384);
    CameraEncoder encoder(backends, dispatch::systemClock(), 384, 384);
    std::vector<double> ms;
    int i = 0;
    for (auto _ : state) {
        const auto t = Clock::now();
        encoder.encode(scaler.scaled(*input[i % input.size()]), i * 41'667);
        ms.push_back(msSince(t));
        ++i;
    }
    report(state, ms);
}

BENCHMARK_CAPTURE(BM_Encode1080p, x264, VideoCodec::h264)->Arg(1)->Arg(2)->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Encode1080p, x265, VideoCodec::hevc)->Arg(1)->Arg(2)->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode1080p, h264, VideoCodec::h264)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode1080p, hevc, VideoCodec::hevc)->Arg(0)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Decode1080p, hevc_threaded, VideoCodec::hevc, true)
    ->Arg(0)
    ->Arg(2)
    ->Arg(8)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CameraEncode384)->Iterations(480)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CameraScaleAndEncode720p)->Iterations(480)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
