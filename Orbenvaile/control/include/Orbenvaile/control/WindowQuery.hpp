// The windows on screen as the window manager lists them (EWMH). A window number is an X window
// id; the application a window belongs to is named by its WM_CLASS.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "OrbenvaileHelperKit/InputGeometry.hpp"

namespace Orbenvaile::control {

class WindowQuery {
public:
    struct Window {
        std::uint32_t id = 0;
        std::string instance;  // WM_CLASS instance name ("gcr-prompter")
        std::string appClass;  // WM_CLASS class name ("Gcr-prompter")
        std::optional<OrbenvaileHelperKit::InputGeometry::Rect> bounds;  // root-window pixels
        std::optional<double> opacity;  // _NET_WM_WINDOW_OPACITY as 0..1, when set
        bool operator==(const Window&) const = default;
    };

    virtual ~WindowQuery() = default;
    // Mapped top-level windows, front to back; none when the list cannot be read.
    virtual std::optional<std::vector<Window>> onScreenWindows() = 0;
    // The WM_CLASS class of the active window; none when no window is active.
    virtual std::optional<std::string> frontmostApp() = 0;
};

// Whether a window belongs to the application `appID` (its WM_CLASS class or instance).
inline bool belongsTo(const WindowQuery::Window& w, const std::string& appID) {
    return !appID.empty() && (w.appClass == appID || w.instance == appID);
}

}  // namespace Orbenvaile::control
