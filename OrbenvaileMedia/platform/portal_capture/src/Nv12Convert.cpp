// The one place this back-end turns screen pixels into NV12.
#include "OrbenvaileMedia/platform/portal_capture/PortalCapture.hpp"

#include "OrbenvaileMedia/Nv12Conversion.hpp"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace OrbenvaileMedia::portal {

struct Nv12Scaler {
    SwsContext* context = nullptr;
    int width = 0, height = 0, targetWidth = 0, targetHeight = 0;
    PackedRgb layout = PackedRgb::bgrx;
};

void Nv12ScalerDeleter::operator()(Nv12Scaler* scaler) const {
    if (scaler) sws_freeContext(scaler->context);
    delete scaler;
}

namespace {

AVPixelFormat pixelFormat(PackedRgb layout) {
    switch (layout) {
        case PackedRgb::bgrx: return AV_PIX_FMT_BGR0;
        case PackedRgb::rgbx: return AV_PIX_FMT_RGB0;
        case PackedRgb::xrgb: return AV_PIX_FMT_0RGB;
        case PackedRgb::xbgr: return AV_PIX_FMT_0BGR;
    }
    return AV_PIX_FMT_BGR0;
}

}  // namespace

dispatch::PixelBufferRef convertToNv12(const std::uint8_t* pixels, int stride, PackedRgb layout, int width, int height,
                                       dispatch::PixelBufferPool& pool, Nv12ScalerRef& scaler) {
    // The common case, a stream at its own size in the compositor's usual layout, takes the
    // capture path's shared conversion; libswscale only scales or reorders.
    if (layout == PackedRgb::bgrx && width == pool.width() && height == pool.height()) {
        auto picture = pool.take();
        convertBgrxToNv12(pixels, stride, *picture);
        return picture;
    }
    if (!scaler || scaler->width != width || scaler->height != height || scaler->layout != layout ||
        scaler->targetWidth != pool.width() || scaler->targetHeight != pool.height()) {
        Nv12ScalerRef fresh(new Nv12Scaler{nullptr, width, height, pool.width(), pool.height(), layout});
        const int flags = (width == pool.width() && height == pool.height()) ? SWS_POINT : SWS_BILINEAR;
        fresh->context = sws_getContext(width, height, pixelFormat(layout), pool.width(), pool.height(),
                                        AV_PIX_FMT_NV12, flags | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        if (!fresh->context) throw ScreenSourceError("cannot convert the screen to NV12 at this size");
        // Full-range RGB in, BT.709 video range out.
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(fresh->context, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
        scaler = std::move(fresh);
    }
    auto picture = pool.take();
    const std::uint8_t* source[4] = {pixels, nullptr, nullptr, nullptr};
    const int sourceStride[4] = {stride, 0, 0, 0};
    std::uint8_t* target[4] = {picture->luma(), picture->chroma(), nullptr, nullptr};
    const int targetStride[4] = {picture->lumaStride(), picture->chromaStride(), 0, 0};
    sws_scale(scaler->context, source, sourceStride, 0, height, target, targetStride);
    return picture;
}

}  // namespace OrbenvaileMedia::portal
