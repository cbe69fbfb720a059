// Where a normalised pointer position lands on a display. (The media module has a namesake of
// its own for the viewer's side; they are unrelated.)
#pragma once

namespace OrbenvaileHelperKit::InputGeometry {

// A display's bounds in root-window pixels.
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

// 0 is the left or top edge, 1 the last pixel inside the display (not one past it); NaN and
// negative values count as 0, values above 1 as 1.
Point displayPoint(double x, double y, const Rect& bounds);

}  // namespace OrbenvaileHelperKit::InputGeometry
