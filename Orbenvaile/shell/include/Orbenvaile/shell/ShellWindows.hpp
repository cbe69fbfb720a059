// The application's own windows on Qt: the incoming-request window, the remote-screen and preview
// windows, the indicator panels and the camera bubbles, behind the window coordinator's view
// interfaces; and one registry of them all for whoever must know our windows (screen capture
// leaves them out).
#pragma once

#include <QPointer>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/model/CallWindows.hpp"
#include "Orbenvaile/model/PressSource.hpp"
#include "OrbenvaileEngine/platform/UserDefaults.hpp"
#include "dispatch/Clock.hpp"

namespace Orbenvaile::layer_shell {
class LayerBanners;
}
namespace Orbenvaile::main_window {
class ControlIndicatorView;
}

namespace Orbenvaile::shell {

// Window levels, lowest first.
inline constexpr int normalLevel = 0;
inline constexpr int floatingLevel = 3;
inline constexpr int statusLevel = 25;

struct RegisteredWindow {
    std::uint64_t xid = 0;  // 0 until the window exists on the display
    int level = normalLevel;
    bool panel = false;
    bool ignoresMouse = false;
    std::string identifier;
    bool visible = false;
    bool operator==(const RegisteredWindow&) const = default;
};

class WindowRegistry {
public:
    void add(QWidget* window, int level, bool panel, bool ignoresMouse, std::string identifier);
    // The windows that still exist, in the order added.
    std::vector<RegisteredWindow> windows() const;
    // The X ids of our windows on screen now.
    std::vector<std::uint64_t> visibleIds() const;

private:
    struct Entry {
        QPointer<QWidget> window;
        RegisteredWindow info;
    };
    mutable std::vector<Entry> entries_;
};

using Orbenvaile::PressSource;

// Set (true) on a window the network opens, a ring or a request: what its opening does to the
// focus is never taken for a connected controller's doing, only for that of the press (if any) being
// delivered as it opens.
inline constexpr const char* openedByNetworkProperty = "orbenvaileOpenedByNetwork";

// A press in a prompt counts from half a second after it was shown.
inline constexpr dispatch::Micros promptArmingDelay = 500'000;
bool promptArmed(dispatch::Micros shownAt, dispatch::Micros now);

class QtIncomingWindows final : public IncomingWindows {
public:
    // `mainWindow`: the program's main window, whose dialog a request window is while it shows.
    QtIncomingWindows(WindowRegistry& registry, dispatch::Clock& clock, PressSource& presses,
                      std::function<QWidget*()> mainWindow = {})
        : registry_(registry), clock_(clock), presses_(presses), mainWindow_(std::move(mainWindow)) {}
    std::unique_ptr<IncomingWindow> open(const IncomingCall& request, const std::string& title,
                                         IncomingActions actions) override;
    // The open window, for tests and the reopen rule.
    QWidget* current() const { return current_; }

private:
    WindowRegistry& registry_;
    dispatch::Clock& clock_;
    PressSource& presses_;
    std::function<QWidget*()> mainWindow_;
    QPointer<QWidget> current_;
};

// The work areas of the screens now, the primary's first.
std::vector<QRect> screenWorkAreas();
// The frame saved under `name`, brought onto one of `workAreas`; none when nothing was saved.
std::optional<QRect> savedFrame(OrbenvaileEngine::platform::UserDefaults& defaults, const std::string& name,
                                const std::vector<QRect>& workAreas);
// Keeps the window's frame under `name` as it moves and resizes (shortly after, so a drag writes
// once), and when it closes.
void autosaveFrame(QWidget& window, OrbenvaileEngine::platform::UserDefaults& defaults, std::string name);

class QtScreenWindows final : public ScreenWindows {
public:
    // `frames`: where each session's window frame is kept; none: windows open placed afresh.
    explicit QtScreenWindows(WindowRegistry& registry, OrbenvaileEngine::platform::UserDefaults* frames = nullptr)
        : registry_(registry), frames_(frames) {}
    void show(const std::string& sessionID) override;
    void close(const std::string& sessionID) override;
    // Raises every window; true when there was one.
    bool bringAllToFront();
    // The user closed the window of a session.
    std::function<void(const std::string& sessionID)> userClosed;
    // The content of a session's window; none: a line that waits for the screen.
    std::function<QWidget*(const std::string& sessionID)> makeContent;
    // Where the line of each newly opened window goes.
    std::function<void(const std::string& line)> log;
    std::size_t count() const { return windows_.size(); }
    QWidget* window(const std::string& sessionID) const;

private:
    WindowRegistry& registry_;
    OrbenvaileEngine::platform::UserDefaults* frames_;
    std::map<std::string, QPointer<QWidget>> windows_;
};

class QtPreviewWindow final : public PreviewWindow {
public:
    // `frames`: where the window's frame is kept; none: it opens placed afresh.
    explicit QtPreviewWindow(WindowRegistry& registry, OrbenvaileEngine::platform::UserDefaults* frames = nullptr)
        : registry_(registry), frames_(frames) {}
    void show() override;
    void close() override;
    // The window's content and its place when no frame was saved; none: a line that says what is
    // shared.
    std::function<QWidget*()> makeContent;
    std::function<void(QWidget& window)> place;
    QWidget* window() const { return window_; }

private:
    WindowRegistry& registry_;
    OrbenvaileEngine::platform::UserDefaults* frames_;
    QPointer<QWidget> window_;
};

// The control banner. On X (XWayland too) a window on every screen that takes no keyboard, at the
// top centre. On a Wayland compositor that offers a layer shell, and with `layerShell`, a layer
// surface on every output, whatever has the keyboard or is shown; on one that offers none, one
// window of its own where the compositor puts it.
class QtIndicatorPanels final : public IndicatorPanels {
public:
    explicit QtIndicatorPanels(WindowRegistry& registry, bool layerShell = true);
    ~QtIndicatorPanels() override;
    QtIndicatorPanels(const QtIndicatorPanels&) = delete;
    QtIndicatorPanels& operator=(const QtIndicatorPanels&) = delete;
    void closeAll() override;
    void openOnEveryScreen(const std::string& name, const std::string& shortcut, bool inputHeld,
                           std::function<void()> onStop) override;
    // The banner's windows (none while it is drawn on layer surfaces).
    const std::vector<QPointer<QWidget>>& panels() const { return panels_; }
    // The layer surfaces, once the banner has been shown on them; null elsewhere.
    const layer_shell::LayerBanners* layerBanners() const { return layer_.get(); }

private:
    void openLayers(const std::string& name, const std::string& shortcut, bool inputHeld,
                    std::function<void()> onStop);
    WindowRegistry& registry_;
    const bool layerShell_;
    bool layerTried_ = false;
    std::unique_ptr<layer_shell::LayerBanners> layer_;
    std::unique_ptr<main_window::ControlIndicatorView> painter_;
    std::vector<QPointer<QWidget>> panels_;
};

class QtBubblePanels final : public BubblePanels {
public:
    explicit QtBubblePanels(WindowRegistry& registry) : registry_(registry) {}
    std::optional<Rect> mainVisibleFrame() override;
    std::unique_ptr<BubblePanel> make(const CallCamera& camera, Point origin) override;

private:
    WindowRegistry& registry_;
};

Rect toRect(const QRect& r);

}  // namespace Orbenvaile::shell
