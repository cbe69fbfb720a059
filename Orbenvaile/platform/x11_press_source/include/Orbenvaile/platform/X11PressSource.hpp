// Injected presses on X11. Input that XTest posted (ours for a remote viewer, or any other
// client's) comes from the server's XTEST devices, and XInput 2 names the device each event came
// from; an event another client forged with SendEvent carries the server's "sent" bit. A filter on
// Qt's X event stream notes, for every press and release, where it came from: the source device of
// its XInput 2 raw event (and of Qt's own XInput 2 pointer events), or "injected" for a sent event.
// Each Qt click or key is then judged by the notes of the X events with its own time and button or
// key code: it counts only when there is one and none is injected.
// A press that Qt is not delivering an X input event for (an assistive technology's action through
// the accessibility bus) is judged on its own: it is not injected.
//
// A click of the person's own mouse still counts for nothing on a consent button while the pointer
// stands where a controller put it: the last pointer motion before the click came from an XTEST
// device (its XInput 2 raw motion says so), or, where the display cannot tell (a Wayland session,
// through XWayland), the click lands where this program last posted the pointer. There a click
// while this program holds a posted button down, or has just let it go, is taken for the
// controller's own.
//
// Where the keyboard focus counts is the press judge's rule (PressJudge.hpp).
#pragma once

#include <QAbstractNativeEventFilter>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Orbenvaile/platform/PressJudge.hpp"

namespace Orbenvaile::platform {

// Where X presses came from, as the X events told; no X connection of its own.
class XPressNotes {
public:
    // `isXTest`: whether an XInput 2 device id is one of the server's XTEST devices.
    explicit XPressNotes(std::function<bool(std::uint16_t device)> isXTest) : isXTest_(std::move(isXTest)) {}
    // One event as XCB delivers it; `xiOpcode` is the XInput extension's major opcode (-1: none).
    void note(const void* xcbEvent, int xiOpcode);
    // Whether a Qt press or release stamped `time`, of X button or key code `detail` (0: any), is
    // injected: true unless an X event of its own was noted and none of those is injected.
    bool injected(std::uint32_t time, bool press, std::uint32_t detail) const;
    // Whether the pointer press or release stamped `time` of X button `detail` (0: any) came while
    // the pointer stood where a controller's motion left it: the last pointer motion noted before
    // its own X events came from an XTEST device, or was sent. False for a press no X event noted.
    bool followsRemoteMotion(std::uint32_t time, bool press, std::uint32_t detail) const;
    // Where on the root window a pointer press or release noted with its device event happened.
    struct RootPoint {
        double x, y;
    };
    std::optional<RootPoint> rootPoint(std::uint32_t time, bool press, std::uint32_t detail) const;

private:
    struct Note {
        std::uint32_t time;
        bool press;
        std::uint32_t detail;  // 0: any (touches)
        bool injected;
        bool button;             // a pointer button, not a key or a touch
        bool afterRemoteMotion;  // the last motion before it was a controller's
        std::optional<RootPoint> at;
    };
    void add(Note note);
    bool matches(const Note& n, std::uint32_t time, bool press, std::uint32_t detail) const;
    std::function<bool(std::uint16_t)> isXTest_;
    std::deque<Note> notes_;
    // Whether the last pointer motion the server reported came from an XTEST device.
    bool lastMotionRemote_ = false;
};

class X11PressSource final : public PressJudge, public QAbstractNativeEventFilter {
public:
    // Installs itself on the running application; "" is $DISPLAY. `posted`: where the display
    // does not name the controller's pointer (a Wayland session), what this program posted for
    // its controllers.
    explicit X11PressSource(std::string displayName = "", std::shared_ptr<PostedPointer> posted = nullptr);
    ~X11PressSource() override;
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

protected:
    Evidence pointerEvidence(const QMouseEvent& event) override;
    Evidence keyEvidence(const QKeyEvent& event) override;
    Evidence touchEvidence(const QInputEvent& event) override;

private:
    bool isXTest(std::uint16_t device);
    void selectRawPresses();
    std::string displayName_;
    int xiOpcode_ = -1;
    std::set<std::uint16_t> xtest_;
    std::set<std::uint16_t> known_;
    XPressNotes notes_;
    std::shared_ptr<PostedPointer> posted_;
};

}  // namespace Orbenvaile::platform
