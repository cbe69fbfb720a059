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

// How the consent buttons tell the person's presses from a controller's on Qt's platform: by the
// X events that carry them (which name the device of each), or, where Qt draws on the Wayland
// compositor itself and no event says, by what this program posted for its controllers.
enum class PressRule { xEvents, posted };
PressRule pressRuleFor(const std::string& qtPlatform);

// The platform Qt is given. Where the person named none and an X server answers (XWayland in a
// Wayland session), X first: there the press source can tell the person's presses; Qt on its own
// would prefer the compositor. The compositor stays in Qt's list after X, for where Qt's X
// platform cannot load; the press source is chosen by the platform Qt took. Otherwise Qt's own
// choice.
struct PlatformChoice {
    std::optional<std::string> platform;  // for QT_QPA_PLATFORM; none: leave Qt to choose
    std::string expected;                 // the platform Qt is expected to take, its first choice
    PressRule presses = PressRule::xEvents;
    std::string reason;  // for the log
};
PlatformChoice choosePlatform(const DisplaySession& session);
// Chooses and gives Qt the platform through QT_QPA_PLATFORM, before the application is made; once
// Qt has read it, `forgetPlatformChoice` takes it out again, so the programs this one starts
// choose for themselves.
PlatformChoice applyPlatformChoice(const DisplaySession& session);
void forgetPlatformChoice(const PlatformChoice& choice);

}  // namespace Orbenvaile::shell
