// Injected presses on X11. Input that XTest posted (ours for a remote viewer, or any other
// client's) comes from the server's XTEST devices, and XInput 2 names the device each event came
// from; an event another client forged with SendEvent carries the server's "sent" bit. A filter on
// Qt's X event stream notes, for every press and release, where it came from: the source device of
// its XInput 2 raw event (and of Qt's own XInput 2 pointer events), or "injected" for a sent event.
// A filter on the application then judges each Qt click or key by the notes of the X events with
// its own time and button or key code: it counts only when there is one and none is injected.
// A press that Qt is not delivering an X input event for (an assistive technology's action through
// the accessibility bus) is judged on its own: it is not injected.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QObject>
#include <cstdint>
#include <deque>
#include <functional>
#include <set>
#include <string>

#include "Orbenvaile/shell/ShellWindows.hpp"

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

private:
    struct Note {
        std::uint32_t time;
        bool press;
        std::uint32_t detail;  // 0: any (touches)
        bool injected;
    };
    void add(std::uint32_t time, bool press, std::uint32_t detail, bool injected);
    std::function<bool(std::uint16_t)> isXTest_;
    std::deque<Note> notes_;
};

class X11PressSource final : public QObject, public QAbstractNativeEventFilter, public shell::PressSource {
public:
    // Installs itself on the running application; "" is $DISPLAY.
    explicit X11PressSource(std::string displayName = "");
    ~X11PressSource() override;
    bool currentPressIsInjected() override { return delivering_ && deliveringInjected_; }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool isXTest(std::uint16_t device);
    void selectRawPresses();
    std::string displayName_;
    int xiOpcode_ = -1;
    std::set<std::uint16_t> xtest_;
    std::set<std::uint16_t> known_;
    XPressNotes notes_;
    // Whether Qt is delivering an X press or release now, and its verdict.
    bool delivering_ = false;
    bool deliveringInjected_ = false;
};

}  // namespace Orbenvaile::platform
