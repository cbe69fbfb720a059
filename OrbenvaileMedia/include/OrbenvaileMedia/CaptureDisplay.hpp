// A display that can be captured and the output size for a requested bound.
#pragma once

#include <cstdint>
#include <vector>

#include "OrbenvaileMedia/VideoCodec.hpp"

namespace OrbenvaileMedia {

class ScreenSource;

struct CaptureDisplay {
    std::uint32_t id = 0;  // an XRandR output id on Linux
    int pixelWidth = 0;    // of the current mode
    int pixelHeight = 0;
    bool isMain = false;   // when the list was made
    bool operator==(const CaptureDisplay&) const = default;

    // The displays with a current mode, main display first, the rest in the system's order.
    static std::vector<CaptureDisplay> all(ScreenSource& source);

    // This display scaled down (never up) to fit width x height, at least 320 x 200 and even.
    VideoSize fitted(int width, int height) const;
};

}  // namespace OrbenvaileMedia
