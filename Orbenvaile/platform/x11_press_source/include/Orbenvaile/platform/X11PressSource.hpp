// Injected presses on X11. Input that XTest posted (ours for a remote viewer, or any other
// client's) comes from the server's XTEST devices, and XInput 2 names the device each event came
// from. Qt receives pointer events through XInput 2, which carry their source device; key events
// reach Qt as core events, which carry none, so the source also selects XInput 2 raw key events on
// Qt's own connection: the server sends a key's raw event just before its core event, in order.
// A filter on Qt's event stream remembers where the last press or release (click or key) came from.
#pragma once

#include <QAbstractNativeEventFilter>
#include <cstdint>
#include <set>
#include <string>

#include "Orbenvaile/shell/ShellWindows.hpp"

namespace Orbenvaile::platform {

class X11PressSource final : public QAbstractNativeEventFilter, public shell::PressSource {
public:
    // Installs itself on the running application; "" is $DISPLAY.
    explicit X11PressSource(std::string displayName = "");
    ~X11PressSource() override;
    bool currentPressIsInjected() override { return lastInjected_; }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr* result) override;

private:
    bool isXTest(std::uint16_t device);
    void selectRawKeys();
    std::string displayName_;
    int xiOpcode_ = -1;
    bool rawKeys_ = false;
    std::set<std::uint16_t> xtest_;
    std::set<std::uint16_t> known_;
    bool lastInjected_ = false;
};

}  // namespace Orbenvaile::platform
