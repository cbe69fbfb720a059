// Where the press being handled now came from. A consent button (one that grants, accepts or
// allows) takes only presses the person made at this computer: input injected for a remote
// controller, or by any other program, must never give anyone access; nor may the person's own
// click where a controller left the pointer (a button that opened under it, the person not looking).
#pragma once

#include <cmath>
#include <mutex>
#include <optional>
#include <set>

namespace Orbenvaile {

class PressSource {
public:
    virtual ~PressSource() = default;
    // Whether the click or key being handled now came from injected input (XTest, or events
    // another program sent). A press that no input event of the display carries (an assistive
    // technology's action) is judged on its own: not injected.
    virtual bool currentPressIsInjected() = 0;
    // Whether the pointer press being handled now landed where a controller's input last put the
    // pointer: the person has not moved it since, or a controller holds a button down. Keys and
    // presses that no pointer event carries: false.
    virtual bool currentPressFollowsRemotePointer() { return false; }
    // Whether the key press being handled now acts on the widget a controller's input put the
    // keyboard focus on (its Tab, or a click that did not count): the person's Space there may
    // come without a look. Focus the person's own input or the window's opening put there, and
    // pointer presses: false.
    virtual bool currentPressFollowsRemoteFocus() { return false; }
};

// The guard of every consent button: whether the press being handled may consent. Without a
// source (a view on its own) every press may.
inline bool consentPressAccepted(PressSource* presses) {
    return presses == nullptr || (!presses->currentPressIsInjected() && !presses->currentPressFollowsRemotePointer() &&
                                  !presses->currentPressFollowsRemoteFocus());
}

// Shown where a consent press was refused: without it the person sees a button that did nothing
// and cannot tell why.
inline constexpr const char* injectedPressNotice =
    "That press came from remote control, so it did not count. Press again with this computer's own mouse or "
    "keyboard.";
// Shown instead when the person's own click came where remote control had left the pointer.
inline constexpr const char* remotePointerPressNotice =
    "Remote control had left the pointer there, so that click did not count. Move the pointer, then click "
    "again.";
// Shown instead when the person's own key acted where remote control had put the focus.
inline constexpr const char* remoteFocusPressNotice =
    "Remote control had put the focus there, so that key did not count. Tab to the button yourself, or click it.";

// Why the press being handled was refused, for a press `consentPressAccepted` refused.
inline const char* refusedPressNotice(PressSource& presses) {
    if (presses.currentPressIsInjected()) return injectedPressNotice;
    if (presses.currentPressFollowsRemotePointer()) return remotePointerPressNotice;
    return remoteFocusPressNotice;
}

// What this program posted to the pointer (in the desktop's pixels) and the keyboard for its
// controllers, where the display does not tell a posted press from the person's (a Wayland session). Written by the
// control service's input, read by the press source; either may run on any thread.
class PostedPointer {
public:
    // A posted move, click or scroll put the pointer at (x, y).
    void movedTo(double x, double y) {
        std::lock_guard lock(mutex_);
        at_ = {x, y};
    }
    void button(int button, bool down) { note(down_, button, down); }
    // Whether a pointer press at (x, y) may be a controller's: a posted button is down, or the
    // pointer stands where posted input left it (the compositor rounds to whole pixels).
    bool claims(double x, double y) const {
        std::lock_guard lock(mutex_);
        if (!down_.empty()) return true;
        return at_ && std::abs(at_->x - x) <= 1.0 && std::abs(at_->y - y) <= 1.0;
    }
    // A key posted down or up, by the control service's key code.
    void key(int code, bool down) { note(keysDown_, code, down); }
    // Whether a key press now may be a controller's: a posted key is down (a posted key press
    // reaches the program while the controller still holds it).
    bool claimsKey() const {
        std::lock_guard lock(mutex_);
        return !keysDown_.empty();
    }

private:
    void note(std::set<int>& held, int which, bool down) {
        std::lock_guard lock(mutex_);
        if (down) {
            held.insert(which);
        } else {
            held.erase(which);
        }
    }
    struct At {
        double x, y;
    };
    mutable std::mutex mutex_;
    std::optional<At> at_;
    std::set<int> down_;
    std::set<int> keysDown_;
};

}  // namespace Orbenvaile
