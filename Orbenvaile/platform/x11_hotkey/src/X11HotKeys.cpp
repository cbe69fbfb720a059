#include "Orbenvaile/platform/X11HotKeys.hpp"

#include "signal_stack/SignalStack.hpp"

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "dispatch/QueueName.hpp"

namespace Orbenvaile::platform {

namespace {

// Errors of one connection while a grab is under way; others go to the handler before ours.
std::mutex trapMutex;
Display* trapDisplay = nullptr;
int trapError = 0;
XErrorHandler previousHandler = nullptr;

int trapHandler(Display* display, XErrorEvent* event) {
    if (display == trapDisplay) {
        if (trapError == 0) trapError = event->error_code;
        return 0;
    }
    return previousHandler ? previousHandler(display, event) : 0;
}

}  // namespace

struct X11HotKeys::Impl {
    dispatch::LogSink& log;
    std::string displayName;
    Display* display = nullptr;
    int wake[2] = {-1, -1};
    std::thread reader;
    std::function<void()> pressed;

    explicit Impl(std::string name, dispatch::LogSink& l) : log(l), displayName(std::move(name)) {}

    void run() {
        const int xfd = ConnectionNumber(display);
        while (true) {
            while (XPending(display) > 0) {
                XEvent e;
                XNextEvent(display, &e);
                if (e.type == KeyPress && pressed) pressed();
            }
            pollfd fds[2] = {{xfd, POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
            if (fds[1].revents) return;
        }
    }
};

X11HotKeys::X11HotKeys(std::string displayName, dispatch::LogSink& log)
    : impl_(std::make_unique<Impl>(std::move(displayName), log)) {}

X11HotKeys::~X11HotKeys() {
    if (impl_->reader.joinable()) {
        const char b = 1;
        [[maybe_unused]] auto n = ::write(impl_->wake[1], &b, 1);
        impl_->reader.join();
    }
    for (int fd : impl_->wake)
        if (fd >= 0) ::close(fd);
    if (impl_->display) XCloseDisplay(impl_->display);
}

int X11HotKeys::registerTakeBack(std::function<void()> pressed) {
    Impl& m = *impl_;
    if (m.display) return 0;  // once
    m.display = XOpenDisplay(m.displayName.empty() ? nullptr : m.displayName.c_str());
    if (!m.display) {
        m.log.write(dispatch::LogLevel::error, "app", "The take-back shortcut needs an X display; there is none");
        return -1;
    }
    const KeyCode period = XKeysymToKeycode(m.display, XK_period);
    const unsigned base = ControlMask | Mod1Mask | Mod4Mask;
    int error = 0;
    {
        std::lock_guard lock(trapMutex);
        trapDisplay = m.display;
        trapError = 0;
        previousHandler = XSetErrorHandler(trapHandler);
        const Window root = DefaultRootWindow(m.display);
        for (unsigned locks : {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
            XGrabKey(m.display, period, base | locks, root, False, GrabModeAsync, GrabModeAsync);
        XSync(m.display, False);
        error = trapError;
        XSetErrorHandler(previousHandler);
        trapDisplay = nullptr;
    }
    if (error != 0) {
        char text[128] = {};
        XGetErrorText(m.display, error, text, sizeof text);
        m.log.write(dispatch::LogLevel::error, "app",
                    std::string("The take-back shortcut could not be grabbed: ") + text);
        XCloseDisplay(m.display);
        m.display = nullptr;
        return error;
    }
    if (::pipe2(m.wake, O_CLOEXEC) != 0) return -1;
    m.pressed = std::move(pressed);
    m.reader = std::thread([&m] {
        signal_stack::ensureForThisThread();
        dispatch::nameThisThread(dispatch::threads::hotKeys);
        m.run();
    });
    return 0;
}

}  // namespace Orbenvaile::platform
