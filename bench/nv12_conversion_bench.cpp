// Captured BGRX pixels to NV12 at 1920x1080, BT.709 video range: the shared conversion the
// capture sources call, against libswscale with the flags capture used before (point sampling,
// exact rounding) and against libyuv's ARGBToNV12 where libyuv is installed. Every case converts
// the same pixels (a desktop-like picture: flat panels, gradients, text-like strokes) and reports
// its largest and mean difference from libswscale's output; libyuv's matrix is BT.601, so its
// colours differ.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#ifdef ORBENVAILE_HAVE_LIBYUV
#include <libyuv/convert_from_argb.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "OrbenvaileMedia/Nv12Conversion.hpp"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

std::vector<std::uint8_t> desktop() {
    std::vector<std::uint8_t> p(static_cast<std::size_t>(kWidth) * kHeight * 4);
    std::uint32_t seed = 1;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* q = &p[(static_cast<std::size_t>(y) * kWidth + x) * 4];
            int r, g, b;
            if (y < 40) {  // a panel
                r = g = b = 0x30;
            } else if (x < 300) {  // a side bar of gradients
                r = x * 255 / 300;
                g = y * 255 / kHeight;
                b = 160;
            } else if (x % 11 < 2 && y % 17 < 12) {  // strokes of text
                r = 20, g = 20, b = 30;
            } else if (y > 700) {  // a photo-like noisy area
                seed = seed * 1664525 + 1013904223;
                r = (seed >> 8) & 255, g = (seed >> 16) & 255, b = (seed >> 24) & 255;
            } else {
                r = g = b = 0xf4;
            }
            q[0] = static_cast<std::uint8_t>(b);
            q[1] = static_cast<std::uint8_t>(g);
            q[2] = static_cast<std::uint8_t>(r);
            q[3] = 0;
        }
    return p;
}

const std::vector<std::uint8_t>& pixels() {
    static const auto p = desktop();
    return p;
}

struct Swscale {
    SwsContext* context;
    Swscale() {
        context = sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGR0, kWidth, kHeight, AV_PIX_FMT_NV12,
                                 SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(context, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }
    ~Swscale() { sws_freeContext(context); }
    void convert(dispatch::PixelBuffer& out) const {
        const std::uint8_t* src[4] = {pixels().data(), nullptr, nullptr, nullptr};
        const int srcStride[4] = {kWidth * 4, 0, 0, 0};
        std::uint8_t* dst[4] = {out.luma(), out.chroma(), nullptr, nullptr};
        const int dstStride[4] = {out.lumaStride(), out.chromaStride(), 0, 0};
        sws_scale(context, src, srcStride, 0, kHeight, dst, dstStride);
    }
};

const dispatch::PixelBuffer& reference() {
    static const auto r = [] {
        auto p = dispatch::PixelBuffer::make(kWidth, kHeight);
        Swscale().convert(*p);
        return p;
    }();
    return *r;
}

void difference(benchmark::State& state, const dispatch::PixelBuffer& out) {
    const auto& ref = reference();
    int worst = 0;
    double sum = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int d = std::abs(out.luma()[y * out.lumaStride() + x] - ref.luma()[y * ref.lumaStride() + x]);
            worst = std::max(worst, d);
            sum += d;
        }
    for (int y = 0; y < kHeight / 2; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const int d = std::abs(out.chroma()[y * out.chromaStride() + x] - ref.chroma()[y * ref.chromaStride() + x]);
            worst = std::max(worst, d);
            sum += d;
        }
    state.counters["max_diff"] = worst;
    state.counters["mean_diff"] = sum / (kWidth * kHeight * 1.5);
}

void finish(benchmark::State& state, const dispatch::PixelBuffer& out) {
    difference(state, out);
    state.SetItemsProcessed(state.iterations());
}

void BM_Nv12Ours(benchmark::State& state) {
    auto out = dispatch::PixelBuffer::make(kWidth, kHeight);
    for (auto _ : state) {
        OrbenvaileMedia::convertBgrxToNv12(pixels().data(), kWidth * 4, *out);
        benchmark::ClobberMemory();
    }
    finish(state, *out);
}
BENCHMARK(BM_Nv12Ours)->Unit(benchmark::kMillisecond);

void BM_Nv12LibswscaleExact(benchmark::State& state) {
    auto out = dispatch::PixelBuffer::make(kWidth, kHeight);
    const Swscale sws;
    for (auto _ : state) {
        sws.convert(*out);
        benchmark::ClobberMemory();
    }
    finish(state, *out);
}
BENCHMARK(BM_Nv12LibswscaleExact)->Unit(benchmark::kMillisecond);

#ifdef ORBENVAILE_HAVE_LIBYUV
void BM_Nv12Libyuv(benchmark::State& state) {
    auto out = dispatch::PixelBuffer::make(kWidth, kHeight);
    for (auto _ : state) {
        libyuv::ARGBToNV12(pixels().data(), kWidth * 4, out->luma(), out->lumaStride(), out->chroma(),
                           out->chromaStride(), kWidth, kHeight);
        benchmark::ClobberMemory();
    }
    finish(state, *out);
}
BENCHMARK(BM_Nv12Libyuv)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

BENCHMARK_MAIN();
