// What the X11 tests use besides the back-ends: a window that records what reaches it, local
// input faked on Xvfb's own devices, and monitors set by hand.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace testing::control::x11 {

// A top-level window on its own connection that keeps one line per event: "key a down",
// "key Shift_L up", "button 1 down 640,400", "button 4 up 640,400", "motion 10,20 button1".
class TestWindow {
public:
    TestWindow(const std::string& display, int x, int y, int width, int height);
    ~TestWindow();
    // Reads what has arrived, for at most `ms`, until `done` holds; true when it did.
    bool waitFor(const std::function<bool(const std::vector<std::string>&)>& done, int ms = 3000);
    // Reads what arrives within `ms`.
    std::vector<std::string> settle(int ms = 200);
    std::vector<std::string> lines();
    void clear();
    bool contains(const std::string& line);
    Window id() const { return window_; }
    Display* display() const { return display_; }
    void focus();

private:
    void read();
    std::string keyName(unsigned keycode, unsigned state);

    Display* display_;
    Window window_;
    std::vector<std::string> lines_;
};

// Key presses, motion and clicks made as if on Xvfb's own keyboard and mouse ("Xvfb keyboard",
// "Xvfb mouse"), through XTest device requests: the server sees them come from those devices,
// not from the XTEST ones.
class LocalDevices {
public:
    explicit LocalDevices(const std::string& display);
    ~LocalDevices();
    bool ok() const { return keyboard_ && mouse_; }
    void key(unsigned keycode, bool down);
    void tap(unsigned keycode);
    void move(int x, int y);
    void button(unsigned button, bool down);
    int keyboardID() const { return keyboardID_; }

private:
    Display* display_;
    int keyboardID_ = -1;
    int mouseID_ = -1;
    XDevice* keyboard_ = nullptr;
    XDevice* mouse_ = nullptr;
    int x_ = 0, y_ = 0;
};

// Where the pointer is, and which buttons and keys the server thinks are down.
struct PointerState {
    int x = 0, y = 0;
    unsigned mask = 0;
};
PointerState pointerState(Display* display);
bool anyKeyDown(Display* display);

// The first XRandR output: the display id the tests inject on.
std::uint32_t firstOutput(Display* display);
// Splits the screen into a left monitor (with the output) and a right one.
void splitIntoTwoMonitors(Display* display, int width, int height);
void removeMonitor(Display* display, const char* name);

// Polls `done` every 10 ms for at most `ms`.
bool eventually(const std::function<bool()>& done, int ms = 3000);

}  // namespace testing::control::x11
