#include "Orbenvaile/platform/X11PressSource.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <cstring>

// After Qt: Xlib's macros (None, Bool) would rename Qt's names.
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <xcb/xcb.h>
// Xlib's event names would hide Qt's.
#undef KeyPress
#undef KeyRelease
#undef FocusIn

namespace Orbenvaile::platform {

namespace {

// XInput 2 events as XCB delivers them: type, time and detail lie in the first 32 bytes, where
// XCB inserts nothing; so does a raw event's source device.
constexpr std::size_t kEventTypeOffset = 8;
constexpr std::size_t kTimeOffset = 12;
constexpr std::size_t kDetailOffset = 16;
constexpr std::size_t kRawSourceIdOffset = 20;
// A device event's root position (16.16 fixed point) and source device, after the full sequence
// XCB inserts at byte 32.
constexpr std::size_t kRootXOffset = 36;
constexpr std::size_t kRootYOffset = 40;
constexpr std::size_t kSourceIdOffset = 56;
// Notes kept: a press is delivered soon after its X events arrive.
constexpr std::size_t kNotesKept = 64;
constexpr std::uint8_t kSentBit = 0x80;

template <typename T>
T at(const std::uint8_t* bytes, std::size_t offset) {
    T v{};
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
}

// The X button number of a Qt button; 0 where the mapping is not one to one.
std::uint32_t xButton(Qt::MouseButton b) {
    switch (b) {
        case Qt::LeftButton: return 1;
        case Qt::MiddleButton: return 2;
        case Qt::RightButton: return 3;
        case Qt::BackButton: return 8;
        case Qt::ForwardButton: return 9;
        default: return 0;
    }
}

}  // namespace

void XPressNotes::add(Note note) {
    notes_.push_back(note);
    if (notes_.size() > kNotesKept) notes_.pop_front();
}

void XPressNotes::note(const void* xcbEvent, int xiOpcode) {
    const auto* bytes = static_cast<const std::uint8_t*>(xcbEvent);
    const std::uint8_t kind = bytes[0] & ~kSentBit;
    const bool sent = (bytes[0] & kSentBit) != 0;
    if (kind == XCB_BUTTON_PRESS || kind == XCB_BUTTON_RELEASE || kind == XCB_KEY_PRESS || kind == XCB_KEY_RELEASE) {
        // A core event of the server's own input comes with a raw event that says where it came
        // from; one another client sent is injected, whatever it claims.
        if (sent) {
            const auto* e = static_cast<const xcb_key_press_event_t*>(xcbEvent);
            const bool button = kind == XCB_BUTTON_PRESS || kind == XCB_BUTTON_RELEASE;
            add({e->time, kind == XCB_BUTTON_PRESS || kind == XCB_KEY_PRESS, e->detail, true, button,
                 button && lastMotionRemote_, std::nullopt});
        }
        return;
    }
    if (kind != XCB_GE_GENERIC || xiOpcode < 0) return;
    if (static_cast<const xcb_ge_generic_event_t*>(xcbEvent)->extension != xiOpcode) return;
    const auto evtype = at<std::uint16_t>(bytes, kEventTypeOffset);
    const auto time = at<std::uint32_t>(bytes, kTimeOffset);
    const auto detail = at<std::uint32_t>(bytes, kDetailOffset);
    const auto fixed = [&](std::size_t offset) { return at<std::int32_t>(bytes, offset) / 65536.0; };
    switch (evtype) {
        case XI_RawMotion:
            // Every motion of the pointer, whichever window it is over, in the server's order.
            lastMotionRemote_ = sent || isXTest_(at<std::uint16_t>(bytes, kRawSourceIdOffset));
            return;
        case XI_RawKeyPress:
        case XI_RawKeyRelease:
            add({time, evtype == XI_RawKeyPress, detail, sent || isXTest_(at<std::uint16_t>(bytes, kRawSourceIdOffset)),
                 false, false, std::nullopt});
            return;
        case XI_RawButtonPress:
        case XI_RawButtonRelease:
            add({time, evtype == XI_RawButtonPress, detail,
                 sent || isXTest_(at<std::uint16_t>(bytes, kRawSourceIdOffset)), true, lastMotionRemote_,
                 std::nullopt});
            return;
        case XI_KeyPress:
        case XI_KeyRelease:
            add({time, evtype == XI_KeyPress, detail, sent || isXTest_(at<std::uint16_t>(bytes, kSourceIdOffset)),
                 false, false, std::nullopt});
            return;
        case XI_ButtonPress:
        case XI_ButtonRelease:
            add({time, evtype == XI_ButtonPress, detail, sent || isXTest_(at<std::uint16_t>(bytes, kSourceIdOffset)),
                 true, lastMotionRemote_, RootPoint{fixed(kRootXOffset), fixed(kRootYOffset)}});
            return;
        case XI_TouchBegin:
        case XI_TouchEnd:
            // Qt's touch and the mouse events it makes from one do not keep the touch's id.
            add({time, evtype == XI_TouchBegin, 0, sent || isXTest_(at<std::uint16_t>(bytes, kSourceIdOffset)), false,
                 false, std::nullopt});
            return;
        default: return;
    }
}

bool XPressNotes::matches(const Note& n, std::uint32_t time, bool press, std::uint32_t detail) const {
    return n.time == time && n.press == press && (n.detail == 0 || detail == 0 || n.detail == detail);
}

bool XPressNotes::injected(std::uint32_t time, bool press, std::uint32_t detail) const {
    bool seen = false;
    for (const auto& n : notes_) {
        if (!matches(n, time, press, detail)) continue;
        if (n.injected) return true;
        seen = true;
    }
    return !seen;
}

bool XPressNotes::followsRemoteMotion(std::uint32_t time, bool press, std::uint32_t detail) const {
    for (const auto& n : notes_)
        if (n.button && matches(n, time, press, detail) && n.afterRemoteMotion) return true;
    return false;
}

std::optional<XPressNotes::RootPoint> XPressNotes::rootPoint(std::uint32_t time, bool press,
                                                             std::uint32_t detail) const {
    for (auto n = notes_.rbegin(); n != notes_.rend(); ++n)
        if (n->button && n->at && matches(*n, time, press, detail)) return n->at;
    return std::nullopt;
}

X11PressSource::X11PressSource(std::string displayName, std::shared_ptr<PostedPointer> posted)
    : displayName_(std::move(displayName)),
      notes_([this](std::uint16_t device) { return isXTest(device); }),
      posted_(std::move(posted)) {
    Display* d = XOpenDisplay(displayName_.empty() ? nullptr : displayName_.c_str());
    if (d) {
        int event = 0, error = 0;
        if (!XQueryExtension(d, "XInputExtension", &xiOpcode_, &event, &error)) xiOpcode_ = -1;
        XCloseDisplay(d);
    }
    if (QCoreApplication::instance()) QCoreApplication::instance()->installNativeEventFilter(this);
    selectRawPresses();
}

X11PressSource::~X11PressSource() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

// Raw key, button and motion events of the master devices, on the root window of Qt's own connection,
// added to whatever Qt selected there for the master devices.
void X11PressSource::selectRawPresses() {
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
    XISetMask(bits, XI_RawButtonPress);
    XISetMask(bits, XI_RawButtonRelease);
    XISetMask(bits, XI_RawMotion);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(d, root, &mask, 1);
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
        // Still unknown: nothing says it is the person's.
        if (!known_.count(device)) return true;
    }
    return xtest_.count(device) > 0;
}

bool X11PressSource::nativeEventFilter(const QByteArray& type, void* message, qintptr*) {
    if (type == "xcb_generic_event_t") notes_.note(message, xiOpcode_);
    return false;
}

PressJudge::Evidence X11PressSource::pointerEvidence(const QMouseEvent& e) {
    const auto time = static_cast<std::uint32_t>(e.timestamp());
    const bool press = e.type() != QEvent::MouseButtonRelease;
    const std::uint32_t button = xButton(e.button());
    Evidence evidence{notes_.injected(time, press, button), notes_.followsRemoteMotion(time, press, button)};
    if (posted_ && !evidence.injected && !evidence.remotePointer) {
        // The X server's own pixels when its event said where; else Qt's, which are the same at
        // a scale of one.
        const auto root = notes_.rootPoint(time, press, button);
        const QPointF at = root ? QPointF(root->x, root->y) : e.globalPosition();
        evidence = postedEvidence(posted_->pointerClaim(at.x(), at.y()));
    }
    return evidence;
}

PressJudge::Evidence X11PressSource::keyEvidence(const QKeyEvent& e) {
    const bool press = e.type() == QEvent::KeyPress;
    bool injected = notes_.injected(static_cast<std::uint32_t>(e.timestamp()), press, e.nativeScanCode());
    // Where the display cannot tell, a key pressed while a controller holds a posted key may be
    // theirs, and so are its repeats and its release: taken as injected.
    if (posted_ && posted_->claimsKeyEvent(e.nativeScanCode(), press, e.isAutoRepeat(), e.timestamp())) injected = true;
    return {injected, false};
}

PressJudge::Evidence X11PressSource::touchEvidence(const QInputEvent& e) {
    return {notes_.injected(static_cast<std::uint32_t>(e.timestamp()), e.type() == QEvent::TouchBegin, 0), false};
}

}  // namespace Orbenvaile::platform
