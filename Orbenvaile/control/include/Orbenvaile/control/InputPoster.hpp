// Posts synthetic input to the display (XTest). Values keep the peer's meaning: points in
// root-window pixels, the peer's virtual key codes and modifier flags; the back-end translates.
#pragma once

#include <cstdint>
#include <string_view>

#include "OrbenvaileHelperAPI/HelperInputEvent.hpp"
#include "OrbenvaileHelperKit/InputGeometry.hpp"

namespace Orbenvaile::control {

class InputPoster {
public:
    enum class MouseAction { down, up, moved, dragged };
    using Button = OrbenvaileHelperAPI::HelperInputEvent::Button;
    using Point = OrbenvaileHelperKit::InputGeometry::Point;

    virtual ~InputPoster() = default;

    // `clickState` is the peer's click count; X has none (toolkits count clicks themselves).
    virtual void mouse(MouseAction action, Button button, Point at, std::int64_t clickState, std::uint64_t flags) = 0;
    // Whole pixels on the vertical (wheel 1, positive up) and horizontal (wheel 2, positive left) axes.
    virtual void scroll(Point at, std::int32_t wheel1, std::int32_t wheel2, std::uint64_t flags) = 0;
    // A modifier key (`isModifier`) changes the modifier state rather than typing.
    virtual void key(std::uint16_t code, bool down, bool isModifier, std::uint64_t flags) = 0;
    // Types the characters of a UTF-8 text, whatever the keyboard layout.
    virtual void text(std::string_view utf8) = 0;
};

}  // namespace Orbenvaile::control
