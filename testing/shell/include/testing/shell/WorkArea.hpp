// The desktop's free area as a window manager beside a panel publishes it (_NET_WORKAREA on the
// root window), for tests on an X server of their own; Qt's screens follow it. Header only: the
// tests that use it link Xlib themselves.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <QRect>
#include <string>

namespace testing::shell {

// Sets the free area of `display`, or removes it when `area` is empty.
inline void setWorkArea(const std::string& display, const QRect& area) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return;
    const Atom workarea = XInternAtom(d, "_NET_WORKAREA", False);
    if (area.isEmpty()) {
        XDeleteProperty(d, DefaultRootWindow(d), workarea);
    } else {
        const long value[4] = {area.x(), area.y(), area.width(), area.height()};
        XChangeProperty(d, DefaultRootWindow(d), workarea, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(value), 4);
    }
    XSync(d, False);
    XCloseDisplay(d);
}

}  // namespace testing::shell
