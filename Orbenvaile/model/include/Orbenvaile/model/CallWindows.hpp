// The window coordinator: the one WindowPresenting of the application, over the incoming-request
// window (ring tone, 30 s answer timeout), the remote-screen and preview windows, the indicator
// panels of who controls this computer with the take-back hot key, and the camera bubbles. The
// windows themselves are the shell's, behind the small interfaces below.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Orbenvaile/model/AppModel.hpp"
#include "Orbenvaile/model/CameraBubbles.hpp"
#include "Orbenvaile/model/Geometry.hpp"
#include "dispatch/Executor.hpp"
#include "dispatch/Log.hpp"
#include "dispatch/SequenceChecker.hpp"

namespace Orbenvaile {

// An open incoming-request window; dropping it closes it (if the user has not already) without
// telling userClosed.
class IncomingWindow {
public:
    virtual ~IncomingWindow() = default;
};

struct IncomingActions {
    std::function<void()> accept;
    std::function<void()> reject;
    std::function<void(ConsentAnswer, bool remember)> respond;
    // The user closed the window with its close button.
    std::function<void()> userClosed;
};

class IncomingWindows {
public:
    virtual ~IncomingWindows() = default;
    // Opens, centres and raises the window for `request`, titled `title`, and activates the app.
    virtual std::unique_ptr<IncomingWindow> open(const IncomingCall& request, const std::string& title,
                                                 IncomingActions actions) = 0;
};

// A playing sound; dropping it stops it.
class PlayingSound {
public:
    virtual ~PlayingSound() = default;
};

class Sounds {
public:
    virtual ~Sounds() = default;
    // Plays the named sound in a loop; null when there is no such sound.
    virtual std::unique_ptr<PlayingSound> playLooping(const std::string& name) = 0;
};

// "Incoming Call", "Join Request", "Screen Request" or "Guest".
std::string incomingTitle(IncomingKind kind);

inline constexpr dispatch::Micros answerTimeout = 30'000'000;

class IncomingCallWindowManager {
public:
    IncomingCallWindowManager(AppModel& model, IncomingWindows& windows, Sounds& sounds, dispatch::LogSink& log);
    ~IncomingCallWindowManager();

    void show(const IncomingCall& request);
    // Stops the tone and the timeout, forgets the request and closes the window.
    void close();
    void startRingtone();
    const std::optional<IncomingCall>& current() const { return current_; }
    bool hasWindow() const { return window_ != nullptr; }
    bool isRinging() const { return ringtone_ != nullptr; }
    // Told true when a window opens and false when it is answered or gone.
    std::function<void(bool shown)> onShown;

private:
    void userClosed();
    AppModel& model_;
    IncomingWindows& windows_;
    Sounds& sounds_;
    dispatch::LogSink& log_;
    std::unique_ptr<IncomingWindow> window_;
    std::optional<IncomingCall> current_;
    dispatch::Timer timeout_;
    std::unique_ptr<PlayingSound> ringtone_;
    std::shared_ptr<IncomingCallWindowManager*> self_;  // what the window's actions hold weakly
};

// The global take-back shortcut (Control+Alt+Super+period here).
class HotKeys {
public:
    virtual ~HotKeys() = default;
    // Registers the shortcut; `pressed` may run on any thread. 0 when registered, else the error.
    virtual int registerTakeBack(std::function<void()> pressed) = 0;
};

// The indicator panels, one per screen.
class IndicatorPanels {
public:
    virtual ~IndicatorPanels() = default;
    virtual void closeAll() = 0;
    // One panel on every screen there is now, showing `name`, `shortcut` (none: no shortcut works
    // here) and a stop button; with `inputHeld`, that the controller's input is held back while
    // the person is asked. A panel still open says the new words in place.
    virtual void openOnEveryScreen(const std::string& name, const std::string& shortcut, bool inputHeld,
                                   std::function<void()> onStop) = 0;
};

// The keys the take-back shortcut grabs (Control, Alt, Super and the full stop), as a person reads them.
inline constexpr const char* takeBackShortcutText = "Ctrl+Alt+Super+.";

// Where an indicator panel of `size` goes on a screen with work area `visible`: centred, its top
// 8 pixels below the top of the work area.
Rect indicatorFrame(const Rect& visible, double width, double height);

class ControlIndicatorManager {
public:
    // Without `shortcutWorks` (a Wayland session, where no program may grab a key for the whole
    // desktop) no shortcut is registered nor named; the panel's stop button and the host card take
    // control back.
    ControlIndicatorManager(AppModel& model, IndicatorPanels& panels, HotKeys& hotKeys, dispatch::LogSink& log,
                            bool shortcutWorks = true);
    ~ControlIndicatorManager();

    void registerHotKey();
    void update(const std::optional<std::string>& controller);
    // The controller's input is held back (or let through again): the panels say so.
    void setInputHeld(bool held);
    void takeBackFromShortcut();
    // The shortcut as the panels and the tray name it; empty where it does not work.
    std::string shortcut() const { return shortcutWorks_ ? takeBackShortcutText : ""; }

private:
    void open();
    AppModel& model_;
    IndicatorPanels& panels_;
    HotKeys& hotKeys_;
    dispatch::LogSink& log_;
    const bool shortcutWorks_;
    std::optional<std::string> controller_;
    bool inputHeld_ = false;
    std::shared_ptr<ControlIndicatorManager*> self_;
};

// The remote-screen windows of viewer sessions and the local preview, as the coordinator uses them.
class ScreenWindows {
public:
    virtual ~ScreenWindows() = default;
    virtual void show(const std::string& sessionID) = 0;
    // Closes the window without it counting as the user closing it; nothing when there is none.
    virtual void close(const std::string& sessionID) = 0;
};

class PreviewWindow {
public:
    virtual ~PreviewWindow() = default;
    virtual void show() = 0;
    // Closes it, quietly, when it is open.
    virtual void close() = 0;
};

struct WindowViews {
    IncomingWindows& incoming;
    Sounds& sounds;
    ScreenWindows& screens;
    PreviewWindow& preview;
    IndicatorPanels& indicators;
    HotKeys& hotKeys;
    BubblePanels& bubbles;
    // A Wayland session: no key grab reaches this program, so no shortcut is registered nor named.
    bool waylandSession = false;
};

class WindowCoordinator final : public WindowPresenting {
public:
    // Makes the managers; the indicator manager registers the take-back shortcut.
    WindowCoordinator(AppModel& model, WindowViews views, dispatch::LogSink& log);
    ~WindowCoordinator() override;

    void showIncoming(const IncomingCall& call) override;
    void dismissIncoming(const std::string& id) override;
    void showScreen(const std::string& sessionID) override;
    void closeScreen(const std::string& sessionID) override;
    void showLocalPreview() override;
    void closeLocalPreview() override;
    void showControlled(const std::optional<std::string>& by) override;
    void showCameras(const std::vector<CallCamera>& cameras) override;
    IncomingCallWindowManager incoming;
    ControlIndicatorManager indicator;
    CameraBubbleManager bubbles;
    // Told the name of whoever controls this computer now, or none.
    std::function<void(const std::optional<std::string>&)> onControlled;

private:
    WindowViews views_;
    dispatch::SequenceChecker seq_;
    AppModel& model_;
    // Remote input is held back while the request window asks, on a Wayland session only.
    void holdWhileAsking(bool asking);
    bool held_ = false;
};

}  // namespace Orbenvaile
