#include "OrbenvaileMedia/CameraScaler.hpp"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libswscale/swscale.h>
}

namespace OrbenvaileMedia {

CameraScaler::CameraScaler(int width, int height) : pool_(width, height) {}
CameraScaler::~CameraScaler() { sws_freeContext(context_); }

dispatch::PixelBufferRef CameraScaler::scaled(const dispatch::PixelBuffer& source) {
    const int sw = source.width();
    const int sh = source.height();
    const int dw = pool_.width();
    const int dh = pool_.height();
    // The centre window of the destination's aspect ratio, on even coordinates so the chroma
    // plane lines up.
    int cw = sw;
    int ch = sh;
    if (static_cast<long long>(sw) * dh > static_cast<long long>(sh) * dw) {
        cw = static_cast<int>(std::lround(static_cast<double>(sh) * dw / dh));
    } else {
        ch = static_cast<int>(std::lround(static_cast<double>(sw) * dh / dw));
    }
    cw = std::max(2, cw & ~1);
    ch = std::max(2, ch & ~1);
    if (cw > sw || ch > sh) return nullptr;
    const int x0 = ((sw - cw) / 2) & ~1;
    const int y0 = ((sh - ch) / 2) & ~1;

    context_ = sws_getCachedContext(context_, cw, ch, AV_PIX_FMT_NV12, dw, dh, AV_PIX_FMT_NV12, SWS_AREA, nullptr,
                                    nullptr, nullptr);
    if (!context_) return nullptr;
    auto out = pool_.take();
    const std::uint8_t* src[4] = {source.luma() + static_cast<std::ptrdiff_t>(y0) * source.lumaStride() + x0,
                                  source.chroma() + static_cast<std::ptrdiff_t>(y0 / 2) * source.chromaStride() + x0,
                                  nullptr, nullptr};
    const int srcStride[4] = {source.lumaStride(), source.chromaStride(), 0, 0};
    std::uint8_t* dst[4] = {out->luma(), out->chroma(), nullptr, nullptr};
    const int dstStride[4] = {out->lumaStride(), out->chromaStride(), 0, 0};
    if (sws_scale(context_, src, srcStride, 0, ch, dst, dstStride) != dh) return nullptr;
    return out;
}

}  // namespace OrbenvaileMedia
