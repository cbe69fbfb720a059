#include "testing/media/Patterns.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace OrbenvaileMediaTesting {

void fillMoving(dispatch::PixelBuffer& p, int frame) {
    const int w = p.width();
    const int h = p.height();
    // A gradient background that scrolls, and a bright square that moves diagonally.
    const int sq = std::max(8, std::min(w, h) / 6);
    const int sx = (frame * 7) % std::max(1, w - sq);
    const int sy = (frame * 5) % std::max(1, h - sq);
    for (int y = 0; y < h; ++y) {
        auto* row = p.luma() + static_cast<std::ptrdiff_t>(y) * p.lumaStride();
        for (int x = 0; x < w; ++x) {
            int v = 40 + ((x + 3 * frame) * 150 / std::max(1, w) + (y * 40) / std::max(1, h)) % 160;
            if (x >= sx && x < sx + sq && y >= sy && y < sy + sq) v = 225;
            row[x] = static_cast<std::uint8_t>(v);
        }
    }
    for (int y = 0; y < p.chromaHeight(); ++y) {
        auto* row = p.chroma() + static_cast<std::ptrdiff_t>(y) * p.chromaStride();
        for (int x = 0; x < p.chromaWidth(); ++x) {
            row[2 * x] = static_cast<std::uint8_t>(96 + (x * 64) / std::max(1, p.chromaWidth()));
            row[2 * x + 1] = static_cast<std::uint8_t>(160 - (y * 64) / std::max(1, p.chromaHeight()));
        }
    }
}

dispatch::PixelBufferRef movingPicture(int width, int height, int frame) {
    auto p = dispatch::PixelBuffer::make(width, height);
    fillMoving(*p, frame);
    return p;
}

dispatch::PixelBufferRef screenPicture(int width, int height) {
    auto p = dispatch::PixelBuffer::make(width, height);
    std::mt19937 random(20261217);
    // A smooth texture everywhere (the right third keeps it, like a photograph on the desktop).
    for (int y = 0; y < height; ++y) {
        auto* row = p->luma() + static_cast<std::ptrdiff_t>(y) * p->lumaStride();
        for (int x = 0; x < width; ++x) {
            const double v = 128 + 50 * std::sin(x * 0.031 + std::sin(y * 0.017) * 3) * std::cos(y * 0.023 + x * 0.004) +
                             (static_cast<int>(random() % 17) - 8);
            row[x] = static_cast<std::uint8_t>(std::clamp(v, 16.0, 235.0));
        }
    }
    // Two text windows: light and dark paper, lines of 7x14 character cells, each glyph a few
    // strokes of a 5x9 grid, words of 2 to 9 glyphs, lines of uneven length.
    const int split = width / 3;
    struct Window {
        int left, right;
        std::uint8_t paper, ink;
    };
    for (const Window w : {Window{0, split, 235, 30}, Window{split, 2 * split, 24, 200}}) {
        for (int y = 0; y < height; ++y) {
            auto* row = p->luma() + static_cast<std::ptrdiff_t>(y) * p->lumaStride();
            std::fill(row + w.left, row + w.right, w.paper);
        }
        for (int line = 0; (line + 1) * 14 <= height; ++line) {
            const int end = w.left + 4 + static_cast<int>(random() % static_cast<unsigned>(w.right - w.left - 8));
            int x = w.left + 4 + 28 * static_cast<int>(random() % 4);
            while (x + 7 <= end) {
                for (int glyphs = 2 + static_cast<int>(random() % 8); glyphs > 0 && x + 7 <= end; --glyphs, x += 7) {
                    for (int stroke = 2 + static_cast<int>(random() % 3); stroke > 0; --stroke) {
                        const int gx = static_cast<int>(random() % 5), gy = static_cast<int>(random() % 9);
                        const bool across = random() % 2 != 0;
                        const int length = 2 + static_cast<int>(random() % 4);
                        for (int i = 0; i < length; ++i) {
                            const int px = x + 1 + (across ? std::min(4, gx + i) : gx);
                            const int py = line * 14 + 3 + (across ? gy : std::min(8, gy + i));
                            p->luma()[static_cast<std::ptrdiff_t>(py) * p->lumaStride() + px] = w.ink;
                        }
                    }
                }
                x += 7;  // the space between words
            }
        }
    }
    for (int y = 0; y < p->chromaHeight(); ++y) {
        auto* row = p->chroma() + static_cast<std::ptrdiff_t>(y) * p->chromaStride();
        for (int x = 0; x < p->chromaWidth(); ++x) {
            const bool text = 2 * x < 2 * split;
            row[2 * x] = static_cast<std::uint8_t>(text ? 128 : 96 + (x * 64) / std::max(1, p->chromaWidth()));
            row[2 * x + 1] = static_cast<std::uint8_t>(text ? 128 : 160 - (y * 64) / std::max(1, p->chromaHeight()));
        }
    }
    return p;
}

dispatch::PixelBufferRef thirdsPicture(int width, int height) {
    auto p = dispatch::PixelBuffer::make(width, height);
    for (int y = 0; y < height; ++y) {
        auto* row = p->luma() + static_cast<std::ptrdiff_t>(y) * p->lumaStride();
        for (int x = 0; x < width; ++x) row[x] = x < width / 3 ? 40 : x < 2 * width / 3 ? 128 : 220;
    }
    for (int y = 0; y < p->chromaHeight(); ++y) {
        std::fill_n(p->chroma() + static_cast<std::ptrdiff_t>(y) * p->chromaStride(), 2 * p->chromaWidth(), 128);
    }
    return p;
}

double lumaPsnr(const dispatch::PixelBuffer& a, const dispatch::PixelBuffer& b) {
    double sum = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* ra = a.luma() + static_cast<std::ptrdiff_t>(y) * a.lumaStride();
        const auto* rb = b.luma() + static_cast<std::ptrdiff_t>(y) * b.lumaStride();
        for (int x = 0; x < a.width(); ++x) {
            const double d = static_cast<double>(ra[x]) - rb[x];
            sum += d * d;
        }
    }
    const double mse = sum / (static_cast<double>(a.width()) * a.height());
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace OrbenvaileMediaTesting
