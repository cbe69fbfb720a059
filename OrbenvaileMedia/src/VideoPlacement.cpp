#include "OrbenvaileMedia/VideoPlacement.hpp"

#include <algorithm>
#include <cmath>

namespace OrbenvaileMedia {

VideoPlacement VideoPlacement::make(int fw, int fh, int tw, int th, bool upscales, bool sharpens) {
    fw = std::max(fw, 1);
    fh = std::max(fh, 1);
    VideoPlacement p;
    if (tw < fw || th < fh || upscales) {
        const double s = std::min(static_cast<double>(tw) / fw, static_cast<double>(th) / fh);
        p.width = std::max(1, std::min(static_cast<int>(std::round(s * fw)), tw));
        p.height = std::max(1, std::min(static_cast<int>(std::round(s * fh)), th));
    } else {
        p.width = fw;
        p.height = fh;
    }

    const double wRatio = static_cast<double>(p.width) / fw;
    const double hRatio = static_cast<double>(p.height) / fh;
    if (sharpens && std::min(wRatio, hRatio) > sharpenAbove) {
        p.filter = Filter::sharpened();
    } else {
        const double r = std::max(static_cast<double>(fw) / p.width, static_cast<double>(fh) / p.height);
        p.filter = r > filterReductionAbove ? Filter::reduced(std::min(maxTaps, static_cast<int>(std::ceil(r))))
                                            : Filter::bilinear();
    }
    p.x = (tw - p.width) / 2;
    p.y = (th - p.height) / 2;
    return p;
}

VideoPlacement::Drawable VideoPlacement::drawable(Size bounds, double scale, double zoom, Size screenPixels) {
    const double side = std::max(screenPixels.width, screenPixels.height);
    const double limit = side > 0 ? std::min(2 * side, 8192.0) : 8192.0;
    const double longest = std::max(bounds.width, bounds.height) * scale * zoom;
    double factor = scale * zoom;
    if (longest > limit) factor = factor * limit / longest;
    return {{std::max(1.0, std::round(bounds.width * factor)), std::max(1.0, std::round(bounds.height * factor))},
            factor};
}

}  // namespace OrbenvaileMedia
