#include "XConnection.hpp"

#include <map>
#include <mutex>

#include "OrbenvaileMedia/ScreenSource.hpp"

namespace OrbenvaileMedia::x11 {

namespace {

std::recursive_mutex registryMutex;  // the handler runs inside Xlib calls made under it
std::map<Display*, int>* registry = nullptr;  // our connections and their last error code
XErrorHandler previousHandler = nullptr;

int onXError(Display* display, XErrorEvent* event) {
    {
        std::lock_guard guard(registryMutex);
        if (registry) {
            auto it = registry->find(display);
            if (it != registry->end()) {
                it->second = event->error_code;
                return 0;
            }
        }
    }
    return previousHandler ? previousHandler(display, event) : 0;
}

void installHandler() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        registry = new std::map<Display*, int>();
        previousHandler = XSetErrorHandler(onXError);
    });
}

}  // namespace

XConnection::XConnection(const std::string& name) {
    installHandler();
    display_ = XOpenDisplay(name.empty() ? nullptr : name.c_str());
    if (!display_) throw ScreenSourceError("cannot open the X display " + (name.empty() ? std::string("$DISPLAY") : name));
    std::lock_guard guard(registryMutex);
    (*registry)[display_] = 0;
}

XConnection::~XConnection() {
    // Closed and forgotten in one step, so a new connection at the same address is never mistaken for it.
    std::lock_guard guard(registryMutex);
    XCloseDisplay(display_);
    registry->erase(display_);
}

bool XConnection::syncFailed() {
    XSync(display_, False);
    std::lock_guard guard(registryMutex);
    auto& code = (*registry)[display_];
    const bool failed = code != 0;
    code = 0;
    return failed;
}

void XConnection::clearError() {
    std::lock_guard guard(registryMutex);
    (*registry)[display_] = 0;
}

}  // namespace OrbenvaileMedia::x11
