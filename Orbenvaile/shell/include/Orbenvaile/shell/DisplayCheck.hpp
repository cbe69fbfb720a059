// Whether the session has a display this program can open, asked before anything else runs: Qt
// aborts when it has none, which would leave a crash record and a stale relaunch marker behind.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace Orbenvaile::shell {

// The session as the check sees it: the environment and the ways to reach each kind of display.
struct DisplaySession {
    std::function<const char*(const char*)> env;
    // Whether an X server answers at the given DISPLAY value.
    std::function<bool(const std::string&)> xAnswers;
    // Whether a Wayland compositor listens at the given WAYLAND_DISPLAY value.
    std::function<bool(const std::string&)> waylandAnswers;
    // Whether Qt has a Wayland platform plugin to use one.
    bool qtHasWayland = false;

    // This process's environment, Xlib, the compositor's socket and Qt's plugin folder.
    static DisplaySession current();
};

// Why no display can be opened; none when one can (or when a platform that needs none was chosen).
std::optional<std::string> displayProblem(const DisplaySession& session);

}  // namespace Orbenvaile::shell
