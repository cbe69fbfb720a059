// The global take-back shortcut on X11: Control+Alt+Super+period grabbed on the root window of a
// display connection of our own, with and without Caps Lock and Num Lock, so the lock keys do not
// matter. A thread of its own reads the presses and calls the handler there. A grab the server
// refuses (another client holds the keys) is logged with its X error and reported as that code.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Orbenvaile/model/CallWindows.hpp"
#include "dispatch/Log.hpp"

namespace Orbenvaile::platform {

class X11HotKeys final : public HotKeys {
public:
    // "" is $DISPLAY.
    X11HotKeys(std::string displayName, dispatch::LogSink& log);
    ~X11HotKeys() override;
    // 0 when grabbed; else the X error code (BadAccess when taken), or -1 without a display.
    int registerTakeBack(std::function<void()> pressed) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Orbenvaile::platform
