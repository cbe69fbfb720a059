// The picture the Wayland test client draws: four quadrants of known colours over its whole
// window, so a capture can be checked against it anywhere away from the quadrant edges.
#pragma once

#include <cstdint>

namespace OrbenvaileWaylandTesting {

// 0xRRGGBB at (x, y) of a w×h window.
inline std::uint32_t probeColour(int x, int y, int w, int h) {
    const bool right = x >= w / 2;
    const bool bottom = y >= h / 2;
    if (!bottom) return right ? 0x1EB43Cu : 0xC81E28u;
    return right ? 0xE6E6E6u : 0x283CC8u;
}

}  // namespace OrbenvaileWaylandTesting
