// One connection to the X server, used by one thread at a time. X errors on our connections are
// recorded instead of ending the process (Xlib's default); errors on other connections go to the
// handler that was there before.
#pragma once

#include <X11/Xlib.h>

#include <string>

namespace OrbenvaileMedia::x11 {

class XConnection {
public:
    // Throws ScreenSourceError when the display cannot be opened. An empty name means $DISPLAY.
    explicit XConnection(const std::string& name);
    ~XConnection();
    XConnection(const XConnection&) = delete;
    XConnection& operator=(const XConnection&) = delete;

    Display* display() const { return display_; }
    Window root() const { return DefaultRootWindow(display_); }
    int screen() const { return DefaultScreen(display_); }

    Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

    // Round trip, then whether an X error came since the last call (and which).
    bool syncFailed();
    // Clears the recorded error without a round trip.
    void clearError();

private:
    Display* display_ = nullptr;
};

}  // namespace OrbenvaileMedia::x11
