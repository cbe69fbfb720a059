// Injected presses on X11: Qt receives pointer events through XInput 2, which names the device
// each came from; input that XTest posted (ours for a remote viewer, or any other client's) comes
// from the server's XTEST devices. A filter on Qt's event stream remembers where the last press
// or release came from. Core events carry no device and count as local.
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
    std::string displayName_;
    int xiOpcode_ = -1;
    std::set<std::uint16_t> xtest_;
    std::set<std::uint16_t> known_;
    bool lastInjected_ = false;
};

}  // namespace Orbenvaile::platform
