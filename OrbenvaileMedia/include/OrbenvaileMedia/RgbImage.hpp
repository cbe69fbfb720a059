// Pictures for people to look at: camera previews and received camera pictures as packed RGB.
#pragma once

#include <memory>
#include <optional>

#include "OrbenvaileMedia/Bytes.hpp"
#include "dispatch/PixelBuffer.hpp"

struct SwsContext;

namespace OrbenvaileMedia {

// 8-bit R, G, B per pixel, rows of width x 3 bytes, top row first.
struct RgbImage {
    int width = 0;
    int height = 0;
    Data pixels;
    bool operator==(const RgbImage&) const = default;
};

// The image flipped left to right.
RgbImage mirrored(const RgbImage& image);

// Turns NV12 pictures (video range, BT.709) into full-range RGB; keeps its conversion context
// between pictures of one size. One thread at a time.
class RgbConverter {
public:
    RgbConverter();
    ~RgbConverter();
    RgbConverter(const RgbConverter&) = delete;
    RgbConverter& operator=(const RgbConverter&) = delete;

    // None when the conversion cannot be set up.
    std::optional<RgbImage> convert(const dispatch::PixelBuffer& picture);

private:
    SwsContext* context_ = nullptr;
};

}  // namespace OrbenvaileMedia
