#include "testing/media/Patterns.hpp"

#include <algorithm>
#include <cmath>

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
