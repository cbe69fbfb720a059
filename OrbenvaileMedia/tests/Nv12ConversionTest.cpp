#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "OrbenvaileMedia/Nv12Conversion.hpp"

namespace OrbenvaileMedia {
namespace {

struct Rgb {
    int r, g, b;
};

// BT.709 video range straight from its definition, in doubles.
double lumaOf(double r, double g, double b) { return 16 + 219 * (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255; }
double cbOf(double r, double g, double b) { return 128 + 224 * (b / 255 - (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255) / 1.8556; }
double crOf(double r, double g, double b) { return 128 + 224 * (r / 255 - (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255) / 1.5748; }

// Rows of BGRX pixels with a few bytes of slack at each row's end, as XShm images may have.
struct Picture {
    int width, height, stride;
    std::vector<std::uint8_t> bytes;
    Picture(int w, int h) : width(w), height(h), stride(w * 4 + 12), bytes(static_cast<std::size_t>(stride) * h, 0x5a) {}
    void set(int x, int y, Rgb c) {
        std::uint8_t* p = &bytes[static_cast<std::size_t>(y) * stride + 4 * x];
        p[0] = static_cast<std::uint8_t>(c.b);
        p[1] = static_cast<std::uint8_t>(c.g);
        p[2] = static_cast<std::uint8_t>(c.r);
        p[3] = 0xee;  // X leaves what it likes in the fourth byte
    }
    Rgb at(int x, int y) const {
        const std::uint8_t* p = &bytes[static_cast<std::size_t>(y) * stride + 4 * x];
        return {p[2], p[1], p[0]};
    }
};

TEST(Nv12Conversion, FlatColoursMatchTheDefinitionTable) {
    const Rgb colours[] = {{255, 255, 255}, {0, 0, 0},     {255, 0, 0},   {0, 255, 0},    {0, 0, 255},
                           {128, 128, 128}, {255, 255, 0}, {0, 255, 255}, {255, 0, 255},  {12, 200, 97},
                           {250, 3, 128},   {1, 1, 1},     {254, 254, 254}, {48, 96, 160}};
    for (const Rgb& c : colours) {
        Picture in(6, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) in.set(x, y, c);
        auto out = dispatch::PixelBuffer::make(6, 4);
        convertBgrxToNv12(in.bytes.data(), in.stride, *out);
        const double y = lumaOf(c.r, c.g, c.b), u = cbOf(c.r, c.g, c.b), v = crOf(c.r, c.g, c.b);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(out->luma()[out->lumaStride() + i], y, 0.51) << c.r << "," << c.g << "," << c.b;
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(out->chroma()[2 * i], u, 0.51) << c.r << "," << c.g << "," << c.b;
            EXPECT_NEAR(out->chroma()[2 * i + 1], v, 0.51) << c.r << "," << c.g << "," << c.b;
        }
    }
}

// Odd sizes: the lone last column pairs with itself and the last row of an odd height stands for
// its own chroma row; rows are read at the stride, nothing past the picture is touched.
TEST(Nv12Conversion, EdgesOfOddSizesTable) {
    const std::pair<int, int> sizes[] = {{1, 1}, {3, 3}, {17, 5}, {2, 7}, {33, 2}};
    std::mt19937 random(7);
    for (const auto& [w, h] : sizes) {
        Picture in(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                in.set(x, y, {static_cast<int>(random() % 256), static_cast<int>(random() % 256),
                              static_cast<int>(random() % 256)});
        auto out = dispatch::PixelBuffer::make(w, h);
        convertBgrxToNv12(in.bytes.data(), in.stride, *out);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const Rgb c = in.at(x, y);
                EXPECT_NEAR(out->luma()[y * out->lumaStride() + x], lumaOf(c.r, c.g, c.b), 0.51) << w << "x" << h;
            }
        for (int j = 0; j < out->chromaHeight(); ++j)
            for (int i = 0; i < out->chromaWidth(); ++i) {
                const int y = std::min(2 * j + 1, h - 1);
                const Rgb a = in.at(2 * i, y);
                const Rgb b = in.at(std::min(2 * i + 1, w - 1), y);
                const double r = (a.r + b.r) / 2.0, g = (a.g + b.g) / 2.0, bl = (a.b + b.b) / 2.0;
                const std::uint8_t* uv = out->chroma() + j * out->chromaStride() + 2 * i;
                EXPECT_NEAR(uv[0], cbOf(r, g, bl), 0.51) << w << "x" << h << " at " << i << "," << j;
                EXPECT_NEAR(uv[1], crOf(r, g, bl), 0.51) << w << "x" << h << " at " << i << "," << j;
            }
    }
}

// The capture path's earlier conversion, libswscale with exact rounding, on noise: no sample may
// move by more than one step.
TEST(Nv12Conversion, WithinOneOfLibswscaleOnNoise) {
    const int w = 640, h = 360;
    Picture in(w, h);
    std::mt19937 random(11);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            in.set(x, y, {static_cast<int>(random() % 256), static_cast<int>(random() % 256),
                          static_cast<int>(random() % 256)});
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGR0, w, h, AV_PIX_FMT_NV12, SWS_POINT | SWS_ACCURATE_RND,
                                     nullptr, nullptr, nullptr);
    ASSERT_NE(sws, nullptr);
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(sws, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    auto theirs = dispatch::PixelBuffer::make(w, h);
    const std::uint8_t* src[4] = {in.bytes.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {in.stride, 0, 0, 0};
    std::uint8_t* dst[4] = {theirs->luma(), theirs->chroma(), nullptr, nullptr};
    const int dstStride[4] = {theirs->lumaStride(), theirs->chromaStride(), 0, 0};
    sws_scale(sws, src, srcStride, 0, h, dst, dstStride);
    sws_freeContext(sws);

    auto ours = dispatch::PixelBuffer::make(w, h);
    convertBgrxToNv12(in.bytes.data(), in.stride, *ours);
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            worst = std::max(worst, std::abs(ours->luma()[y * ours->lumaStride() + x] -
                                             theirs->luma()[y * theirs->lumaStride() + x]));
    EXPECT_LE(worst, 1) << "luma";
    worst = 0;
    for (int j = 0; j < h / 2; ++j)
        for (int i = 0; i < w; ++i)
            worst = std::max(worst, std::abs(ours->chroma()[j * ours->chromaStride() + i] -
                                             theirs->chroma()[j * theirs->chromaStride() + i]));
    EXPECT_LE(worst, 1) << "chroma";
}

}  // namespace
}  // namespace OrbenvaileMedia
