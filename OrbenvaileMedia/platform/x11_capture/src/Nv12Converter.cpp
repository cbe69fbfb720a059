#include "Nv12Converter.hpp"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "OrbenvaileMedia/Nv12Conversion.hpp"
#include "OrbenvaileMedia/ScreenSource.hpp"

namespace OrbenvaileMedia::x11 {

Nv12Converter::Nv12Converter(int sourceWidth, int sourceHeight, int width, int height)
    : sourceWidth_(sourceWidth), sourceHeight_(sourceHeight), pool_(width, height, 8) {
    if (sourceWidth == width && sourceHeight == height) return;
    context_ = sws_getContext(sourceWidth, sourceHeight, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_NV12,
                              SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    if (!context_) throw ScreenSourceError("cannot convert the screen to NV12 at this size");
    // Full-range RGB in, BT.709 video range out.
    const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
    sws_setColorspaceDetails(context_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
}

Nv12Converter::~Nv12Converter() { sws_freeContext(context_); }

dispatch::PixelBufferRef Nv12Converter::convert(const std::uint8_t* bgrx, int stride) {
    auto picture = pool_.take();
    if (!context_) {
        convertBgrxToNv12(bgrx, stride, *picture);
        return picture;
    }
    const std::uint8_t* source[4] = {bgrx, nullptr, nullptr, nullptr};
    const int sourceStride[4] = {stride, 0, 0, 0};
    std::uint8_t* target[4] = {picture->luma(), picture->chroma(), nullptr, nullptr};
    const int targetStride[4] = {picture->lumaStride(), picture->chromaStride(), 0, 0};
    sws_scale(context_, source, sourceStride, 0, sourceHeight_, target, targetStride);
    return picture;
}

}  // namespace OrbenvaileMedia::x11
