#include "OrbenvaileMedia/CaptureDisplay.hpp"

#include <algorithm>
#include <cmath>

#include "OrbenvaileMedia/ScreenSource.hpp"

namespace OrbenvaileMedia {

std::vector<CaptureDisplay> CaptureDisplay::all(ScreenSource& source) {
    const auto list = source.displays();
    std::vector<CaptureDisplay> displays;
    for (const auto& d : list.displays) {
        if (!d.mode) continue;
        displays.push_back({d.id, d.mode->width, d.mode->height, d.id == list.mainDisplay});
    }
    std::stable_sort(displays.begin(), displays.end(),
                     [](const CaptureDisplay& a, const CaptureDisplay& b) { return a.isMain && !b.isMain; });
    return displays;
}

VideoSize CaptureDisplay::fitted(int w, int h) const {
    if (pixelWidth <= 0 || pixelHeight <= 0) return {320, 200};
    const double W = pixelWidth;
    const double H = pixelHeight;
    double s = std::min(w / W, 1.0);
    s = std::min(h / H, s);
    auto width = static_cast<long long>(std::round(W * s));
    auto height = static_cast<long long>(std::round(H * s));
    width = width < 321 ? 320 : (width & ~1LL);
    height = height < 201 ? 200 : (height & ~1LL);
    return {static_cast<int>(width), static_cast<int>(height)};
}

}  // namespace OrbenvaileMedia
