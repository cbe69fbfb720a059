// Where a normalised pointer position lands on a display. (The media module's namesake places
// pictures in the viewer's views; only the two value shapes are shared.)
#pragma once

#include "OrbenvaileMedia/InputGeometry.hpp"

namespace OrbenvaileHelperKit::InputGeometry {

// A display's bounds in root-window pixels, and a point there: the media module's value shapes.
using Rect = OrbenvaileMedia::InputGeometry::Rect;
using Point = OrbenvaileMedia::InputGeometry::Point;

// 0 is the left or top edge, 1 the last pixel inside the display (not one past it); NaN and
// negative values count as 0, values above 1 as 1.
Point displayPoint(double x, double y, const Rect& bounds);

}  // namespace OrbenvaileHelperKit::InputGeometry
