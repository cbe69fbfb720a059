// Shuts the computer's own keyboards, mice and touchpads out of the desktop while the curtain is
// up, and hands their key presses to the curtain. Synthetic input (XTest, from any client) still
// drives the desktop: that is how the controlling viewer works under the curtain.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace Orbenvaile::control {

class InputShield {
public:
    struct Handlers {
        // A key press that is not a repeat: the peer's virtual key code and the typed characters.
        std::function<void(std::int64_t code, std::string characters)> keyTyped;
        // After a modifier key changed: whether Option (Alt) is held and Caps Lock is on.
        std::function<void(bool option, bool capsLock)> modifiersChanged;
        // Once, on the shield's thread, when the shield stopped by itself (the display dropped
        // its connection): local input is no longer shut out. Never after lower().
        std::function<void()> ended;
    };

    virtual ~InputShield() = default;
    // Shuts local input out and returns true once it is out; handlers are called on the shield's
    // own thread until lower(). False, with nothing shut out, when the display refuses. A shield
    // that ended by itself is raised anew.
    virtual bool raise(Handlers handlers) = 0;
    // Lets local input back in and ends the shield's thread; nothing when not raised.
    virtual void lower() = 0;
    // Why this session can never shut local input out (a Wayland session); none when it can.
    virtual std::optional<std::string> unavailable() const { return std::nullopt; }
};

}  // namespace Orbenvaile::control
