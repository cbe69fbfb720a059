#include "OrbenvaileMedia/InputGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace OrbenvaileMedia::InputGeometry {

Rect fittedRect(double cw, double ch, double vw, double vh, bool upscales) {
    if (!(cw > 0) || !(ch > 0) || !(vw > 0) || !(vh > 0)) return {0, 0, vw, vh};
    if (!upscales && vw >= cw && vh >= ch) return {(vw - cw) / 2, (vh - ch) / 2, cw, ch};
    const double s = std::min(vw / cw, vh / ch);
    return {(vw - cw * s) / 2, (vh - ch * s) / 2, cw * s, ch * s};
}

namespace {
double clamp01(double v) {
    if (std::isnan(v)) return 0;
    return std::clamp(v, 0.0, 1.0);
}
}  // namespace

std::optional<Point> normalized(double px, double py, const Rect& r, bool clampOutside) {
    if (!(r.width > 0) || !(r.height > 0)) return std::nullopt;
    const double u = (px - r.x) / r.width;
    const double v = (py - r.y) / r.height;
    if (clampOutside) return Point{clamp01(u), clamp01(v)};
    if (u >= 0 && u <= 1 && v >= 0 && v <= 1) return Point{u, v};
    return std::nullopt;
}

}  // namespace OrbenvaileMedia::InputGeometry
