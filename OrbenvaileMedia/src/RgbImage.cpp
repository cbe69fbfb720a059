#include "OrbenvaileMedia/RgbImage.hpp"

#include <algorithm>

extern "C" {
#include <libswscale/swscale.h>
}

namespace OrbenvaileMedia {

RgbImage mirrored(const RgbImage& image) {
    RgbImage out{image.width, image.height, Data(image.pixels.size())};
    const std::size_t row = static_cast<std::size_t>(image.width) * 3;
    for (int y = 0; y < image.height; ++y) {
        const auto* src = image.pixels.data() + y * row;
        auto* dst = out.pixels.data() + y * row;
        for (int x = 0; x < image.width; ++x) std::copy_n(src + (image.width - 1 - x) * 3, 3, dst + x * 3);
    }
    return out;
}

RgbConverter::RgbConverter() = default;
RgbConverter::~RgbConverter() { sws_freeContext(context_); }

std::optional<RgbImage> RgbConverter::convert(const dispatch::PixelBuffer& picture) {
    const int w = picture.width();
    const int h = picture.height();
    context_ = sws_getCachedContext(context_, w, h, AV_PIX_FMT_NV12, w, h, AV_PIX_FMT_RGB24, SWS_BILINEAR,
                                    nullptr, nullptr, nullptr);
    if (!context_) return std::nullopt;
    // BT.709 video range in, full-range RGB out.
    sws_setColorspaceDetails(context_, sws_getCoefficients(SWS_CS_ITU709), 0, sws_getCoefficients(SWS_CS_ITU709), 1,
                             0, 1 << 16, 1 << 16);
    RgbImage image{w, h, Data(static_cast<std::size_t>(w) * h * 3)};
    const std::uint8_t* src[4] = {picture.luma(), picture.chroma(), nullptr, nullptr};
    const int srcStride[4] = {picture.lumaStride(), picture.chromaStride(), 0, 0};
    std::uint8_t* dst[4] = {image.pixels.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {w * 3, 0, 0, 0};
    if (sws_scale(context_, src, srcStride, 0, h, dst, dstStride) != h) return std::nullopt;
    return image;
}

}  // namespace OrbenvaileMedia
