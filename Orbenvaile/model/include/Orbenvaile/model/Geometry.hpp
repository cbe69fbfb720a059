// Screen geometry in X11's terms: pixels, origin at the top left, y growing downwards.
#pragma once

namespace Orbenvaile {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    bool intersects(const Rect& o) const {
        return x < o.maxX() && o.x < maxX() && y < o.maxY() && o.y < maxY() && width > 0 && height > 0 &&
               o.width > 0 && o.height > 0;
    }
    bool operator==(const Rect&) const = default;
};

}  // namespace Orbenvaile
