#include "testing/control/x11/X11TestSupport.hpp"

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <thread>

namespace testing::control::x11 {

bool eventually(const std::function<bool()>& done, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TestWindow::TestWindow(const std::string& display, int x, int y, int width, int height)
    : display_(XOpenDisplay(display.c_str())) {
    XSetWindowAttributes a{};
    a.background_pixel = WhitePixel(display_, DefaultScreen(display_));
    a.event_mask = KeyPressMask | KeyReleaseMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask;
    window_ = XCreateWindow(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                            CWBackPixel | CWEventMask, &a);
    XClassHint hint{const_cast<char*>("testwindow"), const_cast<char*>("TestWindow")};
    XSetClassHint(display_, window_, &hint);
    XMapRaised(display_, window_);
    XSync(display_, False);
    focus();
}

TestWindow::~TestWindow() { XCloseDisplay(display_); }

void TestWindow::focus() {
    XSetInputFocus(display_, window_, RevertToParent, CurrentTime);
    XSync(display_, False);
}

std::string TestWindow::keyName(unsigned keycode, unsigned state) {
    // Read the mapping from the server each time: spare key codes are remapped as text is typed.
    int perCode = 0;
    KeySym* syms = XGetKeyboardMapping(display_, static_cast<KeyCode>(keycode), 1, &perCode);
    KeySym sym = NoSymbol;
    if (syms && perCode > 0) {
        sym = syms[0];
        if ((state & ShiftMask) && perCode > 1 && syms[1] != NoSymbol) sym = syms[1];
    }
    if (syms) XFree(syms);
    char utf8[16] = {};
    if (sym != NoSymbol && !IsModifierKey(sym) && xkb_keysym_to_utf8(static_cast<xkb_keysym_t>(sym), utf8, sizeof utf8) > 1 &&
        static_cast<unsigned char>(utf8[0]) >= 0x20)
        return utf8;
    const char* name = sym == NoSymbol ? nullptr : XKeysymToString(sym);
    return name ? name : "keycode" + std::to_string(keycode);
}

void TestWindow::read() {
    while (XPending(display_)) {
        XEvent e;
        XNextEvent(display_, &e);
        switch (e.type) {
            case KeyPress:
            case KeyRelease:
                lines_.push_back("key " + keyName(e.xkey.keycode, e.xkey.state) + (e.type == KeyPress ? " down" : " up"));
                break;
            case ButtonPress:
            case ButtonRelease:
                lines_.push_back("button " + std::to_string(e.xbutton.button) + (e.type == ButtonPress ? " down " : " up ") +
                                 std::to_string(e.xbutton.x_root) + "," + std::to_string(e.xbutton.y_root));
                break;
            case MotionNotify:
                lines_.push_back("motion " + std::to_string(e.xmotion.x_root) + "," + std::to_string(e.xmotion.y_root) +
                                 ((e.xmotion.state & Button1Mask) ? " button1" : ""));
                break;
            case MappingNotify: XRefreshKeyboardMapping(&e.xmapping); break;
            default: break;
        }
    }
}

bool TestWindow::waitFor(const std::function<bool(const std::vector<std::string>&)>& done, int ms) {
    return eventually(
        [&] {
            XSync(display_, False);
            read();
            return done(lines_);
        },
        ms);
}

std::vector<std::string> TestWindow::settle(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    XSync(display_, False);
    read();
    return lines_;
}

std::vector<std::string> TestWindow::lines() {
    XSync(display_, False);
    read();
    return lines_;
}

void TestWindow::clear() {
    lines();
    lines_.clear();
}

bool TestWindow::contains(const std::string& line) {
    auto l = lines();
    return std::find(l.begin(), l.end(), line) != l.end();
}

LocalDevices::LocalDevices(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_, XIAllDevices, &count);
    for (int i = 0; i < count; ++i) {
        const std::string name = devices[i].name;
        if (name == "Xvfb keyboard") keyboardID_ = devices[i].deviceid;
        if (name == "Xvfb mouse") mouseID_ = devices[i].deviceid;
    }
    XIFreeDeviceInfo(devices);
    if (keyboardID_ >= 0) keyboard_ = XOpenDevice(display_, static_cast<XID>(keyboardID_));
    if (mouseID_ >= 0) mouse_ = XOpenDevice(display_, static_cast<XID>(mouseID_));
}

LocalDevices::~LocalDevices() {
    if (keyboard_) XCloseDevice(display_, keyboard_);
    if (mouse_) XCloseDevice(display_, mouse_);
    XCloseDisplay(display_);
}

void LocalDevices::key(unsigned keycode, bool down) {
    XTestFakeDeviceKeyEvent(display_, keyboard_, keycode, down, nullptr, 0, CurrentTime);
    XSync(display_, False);
}

void LocalDevices::tap(unsigned keycode) {
    key(keycode, true);
    key(keycode, false);
}

void LocalDevices::move(int x, int y) {
    x_ = x;
    y_ = y;
    int axes[2] = {x, y};
    XTestFakeDeviceMotionEvent(display_, mouse_, False, 0, axes, 2, CurrentTime);
    XSync(display_, False);
}

void LocalDevices::button(unsigned button, bool down) {
    int axes[2] = {x_, y_};
    XTestFakeDeviceButtonEvent(display_, mouse_, button, down, axes, 2, CurrentTime);
    XSync(display_, False);
}

PointerState pointerState(Display* display) {
    Window root, child;
    int rx, ry, wx, wy;
    unsigned mask;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return {rx, ry, mask};
}

bool anyKeyDown(Display* display) {
    char keys[32];
    XQueryKeymap(display, keys);
    return std::any_of(std::begin(keys), std::end(keys), [](char c) { return c != 0; });
}

std::uint32_t firstOutput(Display* display) {
    XRRScreenResources* r = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
    const auto out = r && r->noutput > 0 ? static_cast<std::uint32_t>(r->outputs[0]) : 0u;
    if (r) XRRFreeScreenResources(r);
    return out;
}

void splitIntoTwoMonitors(Display* display, int width, int height) {
    const Window root = DefaultRootWindow(display);
    XRRMonitorInfo* left = XRRAllocateMonitor(display, 1);
    left->name = XInternAtom(display, "left", False);
    left->x = 0;
    left->y = 0;
    left->width = width / 2;
    left->height = height;
    left->mwidth = 100;
    left->mheight = 100;
    left->outputs[0] = firstOutput(display);
    XRRSetMonitor(display, root, left);
    XRRMonitorInfo* right = XRRAllocateMonitor(display, 0);
    right->name = XInternAtom(display, "right", False);
    right->x = width / 2;
    right->y = 0;
    right->width = width - width / 2;
    right->height = height;
    right->mwidth = 100;
    right->mheight = 100;
    XRRSetMonitor(display, root, right);
    XSync(display, False);
    XFree(left);
    XFree(right);
}

void removeMonitor(Display* display, const char* name) {
    XRRDeleteMonitor(display, DefaultRootWindow(display), XInternAtom(display, name, False));
    XSync(display, False);
}

}  // namespace testing::control::x11
