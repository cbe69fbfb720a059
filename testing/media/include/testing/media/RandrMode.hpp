// A RandR mode of the tests' own making, for an X server whose outputs a test drives.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <string>

namespace OrbenvaileMediaTesting {

// A mode of w x h at 60 Hz named `name`, within the monitor ranges of the servers the tests start.
RRMode makeRandrMode(Display* d, Window root, int w, int h, const std::string& name);

// The first output's mode set to one of w x h (made for it, or taken again when an earlier step on
// this server made it), the screen kept as it is.
bool setFirstOutputMode(Display* d, int w, int h);

}  // namespace OrbenvaileMediaTesting
