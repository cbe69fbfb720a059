// What this process may do with input on the display. On X11 "may post events" (the
// Accessibility permission elsewhere) means the XTest extension works on $DISPLAY, and "may
// listen" means XInput 2 does; nothing is ever asked of the user.
#pragma once

namespace Orbenvaile::control {

class InputPermissions {
public:
    virtual ~InputPermissions() = default;
    virtual bool canPostEvents() = 0;
    // Where a system would prompt, X11 has nothing to ask: this checks again.
    virtual bool requestPostEvents() = 0;
    virtual bool canListenEvents() = 0;
};

}  // namespace Orbenvaile::control
