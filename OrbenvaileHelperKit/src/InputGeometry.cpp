#include "OrbenvaileHelperKit/InputGeometry.hpp"

#include <algorithm>
#include <cmath>

namespace OrbenvaileHelperKit::InputGeometry {
namespace {

double clamped(double v) {
    if (std::isnan(v) || v < 0) return 0;
    return std::min(v, 1.0);
}

}  // namespace

Point displayPoint(double x, double y, const Rect& bounds) {
    return {std::min(bounds.x + bounds.width - 1, bounds.x + clamped(x) * bounds.width),
            std::min(bounds.y + bounds.height - 1, bounds.y + clamped(y) * bounds.height)};
}

}  // namespace OrbenvaileHelperKit::InputGeometry
