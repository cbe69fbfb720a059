// Turns the controlling viewer's input into synthetic input on this computer: maps positions onto
// the session's display, remembers what remote input holds down so it can let go when control
// changes hands, and keeps a session that shares one application inside it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "Orbenvaile/control/DisplayGeometry.hpp"
#include "Orbenvaile/control/InputPoster.hpp"
#include "Orbenvaile/control/WindowQuery.hpp"
#include "OrbenvaileHelperAPI/HelperInputEvent.hpp"

namespace Orbenvaile {

class InputInjector {
public:
    using Event = OrbenvaileHelperAPI::HelperInputEvent;
    using Point = OrbenvaileHelperKit::InputGeometry::Point;

    InputInjector(control::InputPoster& poster, control::DisplayGeometry& displays, control::WindowQuery& windows)
        : poster_(poster), displays_(displays), windows_(windows) {}

    // Sanitises and posts one event on `display` (an XRandR output id). Pointer and scroll events
    // for a display that XRandR does not know are dropped; keys and text still go.
    void post(const Event& event, std::uint32_t display);
    // Lets go of every key and button that remote input still holds.
    void releaseAll();

    // The one application the controlling session may use (WM_CLASS); none for everything.
    std::optional<std::string> onlyApp;

    const std::set<std::uint16_t>& pressedKeys() const { return pressedKeys_; }
    const std::set<Event::Button>& pressedButtons() const { return pressedButtons_; }
    Point lastPoint() const { return lastPoint_; }

private:
    struct Decision {
        bool goes = true;
        std::optional<Point> at;  // post a pointer event here instead
    };
    Decision sharedAppDecision(const Event& event, std::uint32_t display);
    // None when the display is unknown; otherwise whether the point lies on the application.
    std::optional<bool> isOnTheApp(double x, double y, std::uint32_t display, const std::string& appID);

    control::InputPoster& poster_;
    control::DisplayGeometry& displays_;
    control::WindowQuery& windows_;
    std::set<std::uint16_t> pressedKeys_;
    std::set<Event::Button> pressedButtons_;
    Point lastPoint_;
    std::optional<Point> lastOnTheApp_;
};

}  // namespace Orbenvaile
