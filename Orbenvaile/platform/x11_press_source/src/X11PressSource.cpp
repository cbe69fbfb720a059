#include "Orbenvaile/platform/X11PressSource.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <algorithm>
#include <cstring>

// After Qt: Xlib's macros (None, Bool) would rename Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <xcb/xcb.h>

namespace Orbenvaile::platform {

namespace {

// Where XCB puts the source device of an XInput 2 device event (after the full sequence it inserts).
constexpr std::size_t kSourceIdOffset = 56;
// A raw event's source device lies within the first 32 bytes, where XCB inserts nothing.
constexpr std::size_t kRawSourceIdOffset = 20;
constexpr std::size_t kEventTypeOffset = 8;

}  // namespace

X11PressSource::X11PressSource(std::string displayName) : displayName_(std::move(displayName)) {
    Display* d = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
    if (d) {
        int event = 0, error = 0;
        if (!XQueryExtension(d, "XInputExtension", &xiOpcode_, &event, &error)) xiOpcode_ = -1;
        XCloseDisplay(d);
    }
    if (QCoreApplication::instance()) QCoreApplication::instance()->installNativeEventFilter(this);
    selectRawKeys();
}

X11PressSource::~X11PressSource() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

// Raw key events of the master keyboards, on the root window of Qt's own connection, added to
// whatever Qt selected there for the master devices.
void X11PressSource::selectRawKeys() {
    if (xiOpcode_ < 0 || !qGuiApp) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    Display* d = x11 ? x11->display() : nullptr;
    if (!d) return;
    const Window root = DefaultRootWindow(d);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    int count = 0;
    if (XIEventMask* masks = XIGetSelectedEvents(d, root, &count)) {
        for (int i = 0; i < count; ++i)
            if (masks[i].deviceid == XIAllMasterDevices)
                std::memcpy(bits, masks[i].mask, std::min<std::size_t>(sizeof bits, static_cast<std::size_t>(masks[i].mask_len)));
        XFree(masks);
    }
    XISetMask(bits, XI_RawKeyPress);
    XISetMask(bits, XI_RawKeyRelease);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    rawKeys_ = XISelectEvents(d, root, &mask, 1) == Success;
    XFlush(d);
}

bool X11PressSource::isXTest(std::uint16_t device) {
    if (!known_.count(device)) {
        // A device we have not seen: read the list again (devices come and go).
        known_.clear();
        xtest_.clear();
        if (Display* d = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str())) {
            int n = 0;
            if (XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &n)) {
                for (int i = 0; i < n; ++i) {
                    known_.insert(static_cast<std::uint16_t>(info[i].deviceid));
                    if (info[i].name && std::strstr(info[i].name, "XTEST"))
                        xtest_.insert(static_cast<std::uint16_t>(info[i].deviceid));
                }
                XIFreeDeviceInfo(info);
            }
            XCloseDisplay(d);
        }
    }
    return xtest_.count(device) > 0;
}

bool X11PressSource::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type != "xcb_generic_event_t") return false;
    const auto* bytes = static_cast<const std::uint8_t*>(message);
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const std::uint8_t kind = event->response_type & 0x7f;
    if (kind == XCB_BUTTON_PRESS || kind == XCB_BUTTON_RELEASE) {
        lastInjected_ = false;
        return false;
    }
    if (kind == XCB_KEY_PRESS || kind == XCB_KEY_RELEASE) {
        // The key's raw event came just before and told where it came from; without raw events
        // a key cannot be told apart.
        if (!rawKeys_) lastInjected_ = false;
        return false;
    }
    if (kind != XCB_GE_GENERIC || xiOpcode_ < 0) return false;
    const auto* ge = static_cast<const xcb_ge_generic_event_t*>(message);
    if (ge->extension != xiOpcode_) return false;
    std::uint16_t evtype = 0;
    std::memcpy(&evtype, bytes + kEventTypeOffset, sizeof evtype);
    std::uint16_t source = 0;
    if (evtype == XI_RawKeyPress || evtype == XI_RawKeyRelease) {
        std::memcpy(&source, bytes + kRawSourceIdOffset, sizeof source);
        lastInjected_ = isXTest(source);
        return false;
    }
    if (evtype != XI_ButtonPress && evtype != XI_ButtonRelease && evtype != XI_KeyPress && evtype != XI_KeyRelease &&
        evtype != XI_TouchBegin && evtype != XI_TouchEnd)
        return false;
    std::memcpy(&source, bytes + kSourceIdOffset, sizeof source);
    lastInjected_ = isXTest(source);
    return false;
}

}  // namespace Orbenvaile::platform
