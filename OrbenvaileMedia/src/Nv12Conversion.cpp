#include "OrbenvaileMedia/Nv12Conversion.hpp"

#include <cstring>

// The row loops are written for the compiler's vectoriser; GCC runs it only from -O3 on, and the
// difference is five times the cost of a picture.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

#if defined(__x86_64__) && defined(__has_attribute)
#if __has_attribute(target_clones)
#define ORBENVAILE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#endif
#endif
#ifndef ORBENVAILE_VECTOR_CLONES
#define ORBENVAILE_VECTOR_CLONES
#endif

namespace OrbenvaileMedia {
namespace {

// BT.709 luma weights; video range puts luma on 16..235 and chroma on 16..240 around 128.
constexpr double kR = 0.2126;
constexpr double kB = 0.0722;
constexpr double kG = 1.0 - kR - kB;
constexpr int kShift = 16;

constexpr int fixed(double v) { return static_cast<int>(v * (1 << kShift) + (v < 0 ? -0.5 : 0.5)); }

constexpr double kLuma = 219.0 / 255.0;
constexpr int kYR = fixed(kR * kLuma);
constexpr int kYG = fixed(kG * kLuma);
constexpr int kYB = fixed(kB * kLuma);
constexpr double kCb = 224.0 / 255.0 / (2.0 * (1.0 - kB));
constexpr double kCr = 224.0 / 255.0 / (2.0 * (1.0 - kR));
constexpr int kUR = fixed(-kR * kCb);
constexpr int kUG = fixed(-kG * kCb);
constexpr int kUB = fixed((1.0 - kB) * kCb);
constexpr int kVR = fixed((1.0 - kR) * kCr);
constexpr int kVG = fixed(-kG * kCr);
constexpr int kVB = fixed(-kB * kCr);

inline std::uint32_t pixelAt(const std::uint8_t* row, int x) {
    std::uint32_t p;
    std::memcpy(&p, row + 4 * static_cast<std::ptrdiff_t>(x), 4);
    return p;
}

ORBENVAILE_VECTOR_CLONES
void lumaRow(const std::uint8_t* __restrict row, std::uint8_t* __restrict luma, int width) {
    for (int x = 0; x < width; ++x) {
        const std::uint32_t p = pixelAt(row, x);
        const int b = static_cast<int>(p & 0xff);
        const int g = static_cast<int>((p >> 8) & 0xff);
        const int r = static_cast<int>((p >> 16) & 0xff);
        luma[x] = static_cast<std::uint8_t>((r * kYR + g * kYG + b * kYB + (16 << kShift) + (1 << (kShift - 1))) >> kShift);
    }
}

// Cb Cr of one pair from the sums of its two pixels (hence one more bit of shift).
inline std::uint16_t chromaOfSums(int r, int g, int b) {
    const int u = (r * kUR + g * kUG + b * kUB + (256 << kShift) + (1 << kShift)) >> (kShift + 1);
    const int v = (r * kVR + g * kVG + b * kVB + (256 << kShift) + (1 << kShift)) >> (kShift + 1);
    return static_cast<std::uint16_t>(u | (v << 8));
}

ORBENVAILE_VECTOR_CLONES
void chromaRow(const std::uint8_t* __restrict row, std::uint8_t* __restrict chroma, int pairs) {
    for (int x = 0; x < pairs; ++x) {
        const std::uint32_t a = pixelAt(row, 2 * x);
        const std::uint32_t c = pixelAt(row, 2 * x + 1);
        const int b = static_cast<int>((a & 0xff) + (c & 0xff));
        const int g = static_cast<int>(((a >> 8) & 0xff) + ((c >> 8) & 0xff));
        const int r = static_cast<int>(((a >> 16) & 0xff) + ((c >> 16) & 0xff));
        const std::uint16_t uv = chromaOfSums(r, g, b);
        std::memcpy(chroma + 2 * static_cast<std::ptrdiff_t>(x), &uv, 2);
    }
}

ORBENVAILE_VECTOR_CLONES
void interleaveRow(const std::uint8_t* __restrict cb, const std::uint8_t* __restrict cr, std::uint8_t* __restrict chroma,
                   int width) {
    for (int x = 0; x < width; ++x) {
        chroma[2 * x] = cb[x];
        chroma[2 * x + 1] = cr[x];
    }
}

}  // namespace

void interleaveChroma(const std::uint8_t* cb, int cbStride, const std::uint8_t* cr, int crStride, std::uint8_t* chroma,
                      int chromaStride, int width, int height) {
    for (int y = 0; y < height; ++y)
        interleaveRow(cb + static_cast<std::ptrdiff_t>(y) * cbStride, cr + static_cast<std::ptrdiff_t>(y) * crStride,
                      chroma + static_cast<std::ptrdiff_t>(y) * chromaStride, width);
}

void convertBgrxToNv12(const std::uint8_t* bgrx, int stride, dispatch::PixelBuffer& out) {
    const int width = out.width();
    const int height = out.height();
    const int pairs = width / 2;
    for (int y = 0; y < height; ++y)
        lumaRow(bgrx + static_cast<std::ptrdiff_t>(y) * stride, out.luma() + static_cast<std::ptrdiff_t>(y) * out.lumaStride(),
                width);
    for (int j = 0; j < out.chromaHeight(); ++j) {
        const int y = 2 * j + 1 < height ? 2 * j + 1 : height - 1;
        const std::uint8_t* row = bgrx + static_cast<std::ptrdiff_t>(y) * stride;
        std::uint8_t* chroma = out.chroma() + static_cast<std::ptrdiff_t>(j) * out.chromaStride();
        chromaRow(row, chroma, pairs);
        if (width % 2 != 0) {
            const std::uint32_t p = pixelAt(row, width - 1);
            const int b = static_cast<int>(p & 0xff) * 2;
            const int g = static_cast<int>((p >> 8) & 0xff) * 2;
            const int r = static_cast<int>((p >> 16) & 0xff) * 2;
            const std::uint16_t uv = chromaOfSums(r, g, b);
            std::memcpy(chroma + 2 * static_cast<std::ptrdiff_t>(pairs), &uv, 2);
        }
    }
}

}  // namespace OrbenvaileMedia
