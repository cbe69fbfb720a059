// Notices input made at this computer: pointer moves, button presses (scrolling included) and
// presses of keys that are not modifiers, on the master devices. Releases, lone modifier keys and
// the system's own injected input (from the XTEST devices) are not reported.
#pragma once

#include <functional>

namespace Orbenvaile::control {

class LocalInputMonitor {
public:
    virtual ~LocalInputMonitor() = default;
    // Called on the main executor, at least once for every run of local input; set before start.
    virtual void setOnActivity(std::function<void()> onActivity) = 0;
    // True when running afterwards (at once when it already runs); false when the display
    // refuses (no XInput 2), leaving it stopped.
    virtual bool start() = 0;
    virtual void stop() = 0;
    virtual bool running() const = 0;
};

}  // namespace Orbenvaile::control
