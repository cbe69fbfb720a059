// Where the press being handled now came from. A consent button (one that grants, accepts or
// allows) takes only presses the person made at this computer: input injected for a remote
// controller, or by any other program, must never give anyone access; nor may the person's own
// click where a controller left the pointer (a button that opened under it, the person not looking).
#pragma once

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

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

// Set on a widget while the focus on it is the one a controller's input moved there. A window that
// moves the focus on by itself (its screen drawn anew) carries it to the control it moves it to.
inline constexpr const char* focusByRemoteProperty = "orbenvaileFocusByRemote";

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
// Shown instead when the person's own key acted on focus they did not move there themselves: a
// controller's Tab or click put it there, or a window opened while someone controls or had just
// stopped (the person's own launch or panel click included, which cannot be told from a
// controller's).
inline constexpr const char* remoteFocusPressNotice =
    "While someone controls this computer or just did, a key counts only where you moved the focus yourself, so "
    "that key did not count. Tab to the button yourself, or click it.";

// Shown where the person's key that presses a button (Space, Return) reached none: nothing had the
// keyboard focus.
inline constexpr const char* unfocusedKeyNotice =
    "No button had the keyboard focus, so that key did nothing. Tab to the button yourself, or click it.";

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
    using Time = std::chrono::steady_clock::time_point;
    using Clock = std::function<Time()>;
    // How long posted input may still be on its way to the program once posted: the compositor
    // hands it on after the post returns, and a controller's quick tap is often up before its press
    // reaches us.
    static constexpr std::chrono::milliseconds onItsWay{1000};
    // The key noted for text the program types: each character goes down and up within the post.
    static constexpr int textKeys = -1;

    explicit PostedPointer(Clock now = std::chrono::steady_clock::now) : now_(std::move(now)) {}

    // A posted move, click or scroll put the pointer at (x, y).
    void movedTo(double x, double y) {
        std::lock_guard lock(mutex_);
        at_ = {x, y};
        lastMove_ = now_();
        stampedBy_.reset();
    }
    // The post of the last move returned, and the poster stamped its events with the time it
    // posted them (the wlroots virtual pointer): what the compositor makes of them carries a time
    // no later than now.
    void moveStamped() {
        std::lock_guard lock(mutex_);
        if (lastMove_) stampedBy_ = now_();
    }
    void button(int button, bool down) {
        note(down_, button, down);
        if (!down) {
            std::lock_guard lock(mutex_);
            lastButtonUp_ = now_();
        }
    }
    // What posted input has to do with a pointer press: none; `parked`, the pointer may stand
    // where posted input left it, so the person's click may come without a look; `pressed`, a
    // posted button is down or went up a moment ago (a quick click is often up before its press
    // reaches us), so the press may be the controller's own.
    enum class Claim { none, parked, pressed };
    // For a pointer press at (x, y): a posted button is down or on its way, or the pointer stands
    // where posted input left it (the compositor rounds to whole pixels).
    Claim pointerClaim(double x, double y) const {
        std::lock_guard lock(mutex_);
        if (buttonPressedLocked()) return Claim::pressed;
        return at_ && std::abs(at_->x - x) <= 1.0 && std::abs(at_->y - y) <= 1.0 ? Claim::parked : Claim::none;
    }
    // Whether posted input has any claim on a pointer press at (x, y).
    bool claims(double x, double y) const { return pointerClaim(x, y) != Claim::none; }
    // The same where the display gives no desktop position (Qt on the Wayland compositor itself),
    // from the last motion the program saw: when it saw it, and when it was made (by the time its
    // event carries, where known). A posted button is down or on its way, or posted input moved
    // the pointer and no motion came that is not one of its moves: none seen once they have had
    // time to arrive, nor one made after they were posted with stamps of their own.
    Claim unplacedClaim(std::optional<Time> lastMotionSeen, std::optional<Time> lastMotionMade = {}) const {
        std::lock_guard lock(mutex_);
        if (buttonPressedLocked()) return Claim::pressed;
        if (!lastMove_) return Claim::none;
        if (lastMotionSeen && *lastMotionSeen - *lastMove_ >= onItsWay) return Claim::none;
        if (stampedBy_ && lastMotionMade && *lastMotionMade > *stampedBy_) return Claim::none;
        return Claim::parked;
    }
    Time now() const { return now_(); }
    // A key posted down or up, by the control service's key code (or `textKeys`).
    void key(int code, bool down) {
        note(keysDown_, code, down);
        if (!down) {
            std::lock_guard lock(mutex_);
            lastKeyUp_ = now_();
        }
    }
    // Whether a key press now may be a controller's: a posted key is down (a posted key press
    // reaches the program while the controller still holds it), or went up a moment ago.
    bool claimsKey() const {
        std::lock_guard lock(mutex_);
        return claimsKeyLocked();
    }
    // Whether a key event the program got (`key`: the program's own code for it) is a controller's.
    // A press is when `claimsKey`; a key whose press was taken so stays the controller's through its
    // repeats and its release, whatever was posted since. The same event handed on again (to the
    // window, then the focused widget and its parents; same `time`) gets the same answer.
    bool claimsKeyEvent(std::uint32_t key, bool press, bool autoRepeat, std::uint64_t time) {
        std::lock_guard lock(mutex_);
        const KeyEvent event{key, press, autoRepeat, time};
        if (lastEvent_ && lastEvent_->first == event) return lastEvent_->second;
        const bool taken = taken_.count(key) > 0;
        bool claimed = taken;
        if (press && !taken && claimsKeyLocked()) {
            taken_.insert(key);
            claimed = true;
        } else if (press && !autoRepeat && taken && !claimsKeyLocked()) {
            claimed = false;  // pressed again after the controller let go: the person's
            taken_.erase(key);
        }
        if (!press && !autoRepeat) taken_.erase(key);
        lastEvent_ = {event, claimed};
        return claimed;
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
    bool buttonPressedLocked() const {
        return !down_.empty() || (lastButtonUp_ && now_() - *lastButtonUp_ < onItsWay);
    }
    bool claimsKeyLocked() const {
        return !keysDown_.empty() || (lastKeyUp_ && now_() - *lastKeyUp_ < onItsWay);
    }
    struct At {
        double x, y;
    };
    struct KeyEvent {
        std::uint32_t key;
        bool press, autoRepeat;
        std::uint64_t time;
        bool operator==(const KeyEvent&) const = default;
    };
    Clock now_;
    mutable std::mutex mutex_;
    std::optional<At> at_;
    std::optional<Time> lastMove_;
    std::optional<Time> stampedBy_;  // the last move's events carry a time no later than this
    std::set<int> down_;
    std::optional<Time> lastButtonUp_;
    std::set<int> keysDown_;
    std::optional<Time> lastKeyUp_;
    std::set<std::uint32_t> taken_;
    std::optional<std::pair<KeyEvent, bool>> lastEvent_;
};

}  // namespace Orbenvaile
