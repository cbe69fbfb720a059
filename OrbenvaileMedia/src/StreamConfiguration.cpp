#include <algorithm>
#include <cstdint>

#include "OrbenvaileMedia/ScreenSource.hpp"

namespace OrbenvaileMedia {

namespace {

int even(std::int64_t n) { return static_cast<int>(std::max<std::int64_t>(2, n & ~std::int64_t{1})); }

// a * b / c rounded to the nearest whole number, for positive values.
std::int64_t scaled(std::int64_t a, std::int64_t b, std::int64_t c) { return (2 * a * b + c) / (2 * c); }

}  // namespace

VideoSize StreamConfiguration::pictureSize(VideoSize display) const {
    if (display.width <= 0 || display.height <= 0 || width <= 0 || height <= 0) return {even(width), even(height)};
    const std::int64_t w = width, h = height, dw = display.width, dh = display.height;
    // The side that meets the box first sets the scale; compared exactly, in whole numbers.
    if (w * dh <= h * dw) return {even(w), even(scaled(dh, w, dw))};
    return {even(scaled(dw, h, dh)), even(h)};
}

}  // namespace OrbenvaileMedia
