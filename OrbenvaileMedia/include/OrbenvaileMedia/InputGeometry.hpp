// Placing a picture in a view and mapping view points onto the picture, in view points with the
// origin at the top-left corner.
#pragma once

#include <optional>

namespace OrbenvaileMedia::InputGeometry {

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// The content fitted into the view, aspect kept and centred; without upscaling content that fits
// keeps its size. Any size not above 0 gives the whole view. No rounding.
Rect fittedRect(double contentWidth, double contentHeight, double viewWidth, double viewHeight, bool upscales);

// A view point as a position on the picture `rect` (0 to 1 across it). With clampOutside the
// position is pinned to the edges (not-a-number to 0); without it a point outside gives none. A
// rect without area gives none either way.
std::optional<Point> normalized(double x, double y, const Rect& rect, bool clampOutside);

}  // namespace OrbenvaileMedia::InputGeometry
