// Where the displays lie. A display id is an XRandR output id; its bounds are its CRTC's, in
// root-window pixels.
#pragma once

#include <cstdint>
#include <optional>

#include "OrbenvaileHelperKit/InputGeometry.hpp"

namespace Orbenvaile::control {

class DisplayGeometry {
public:
    virtual ~DisplayGeometry() = default;
    // None for an id that names no output, or an output that shows nothing now.
    virtual std::optional<OrbenvaileHelperKit::InputGeometry::Rect> bounds(std::uint32_t displayID) = 0;
};

}  // namespace Orbenvaile::control
