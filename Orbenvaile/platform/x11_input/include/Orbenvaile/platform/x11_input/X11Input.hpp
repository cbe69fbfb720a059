// The control service's platform on an X11 display: XTest posts, XInput 2 watches and shields,
// XRandR places, EWMH lists windows. Each object keeps a connection of its own to the display
// named at construction ("" means $DISPLAY). Words of the interfaces, read on X11:
//  - "may post events" is "XTest works on the display"; "may listen" is "XInput 2.2 works";
//  - a display id is an XRandR output id, a window number an X window id, an application a
//    WM_CLASS;
//  - the system's own input is any XTest input (the XTEST devices), whichever client sent it.
#pragma once

#include <memory>
#include <string>

#include "Orbenvaile/control/ControlPlatform.hpp"
#include "dispatch/Executor.hpp"

namespace Orbenvaile::x11 {

class X11Permissions final : public control::InputPermissions {
public:
    explicit X11Permissions(std::string displayName = "");
    ~X11Permissions() override;
    bool canPostEvents() override;
    bool requestPostEvents() override { return canPostEvents(); }
    bool canListenEvents() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class X11DisplayGeometry final : public control::DisplayGeometry {
public:
    explicit X11DisplayGeometry(std::string displayName = "");
    ~X11DisplayGeometry() override;
    // Cached until XRandR reports a change.
    std::optional<OrbenvaileHelperKit::InputGeometry::Rect> bounds(std::uint32_t displayID) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// XTest. Keys go through the peer's key code, its HID usage and the X key code of that usage;
// modifier flags the display lacks are pressed around a press or click and released after it;
// text is typed on spare key codes (ones without symbols), each remapped to a character; scroll
// goes out as buttons 4 to 7, one click per 10 pixels, the rest carried to the next scroll.
class X11InputPoster final : public control::InputPoster {
public:
    static constexpr int pixelsPerClick = 10;

    explicit X11InputPoster(std::string displayName = "");
    ~X11InputPoster() override;
    void mouse(MouseAction action, Button button, Point at, std::int64_t clickState, std::uint64_t flags) override;
    void scroll(Point at, std::int32_t wheel1, std::int32_t wheel2, std::uint64_t flags) override;
    void key(std::uint16_t code, bool down, bool isModifier, std::uint64_t flags) override;
    void text(std::string_view utf8) override;
    // Waits until the server has handled everything posted (for tests and measurements).
    void sync();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class X11WindowQuery final : public control::WindowQuery {
public:
    explicit X11WindowQuery(std::string displayName = "");
    ~X11WindowQuery() override;
    // _NET_CLIENT_LIST_STACKING when a window manager keeps it, else the root's mapped children
    // (override-redirect ones left out).
    std::optional<std::vector<Window>> onScreenWindows() override;
    // _NET_ACTIVE_WINDOW, else the window with the input focus.
    std::optional<std::string> frontmostApp() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// XInput 2 raw events of the master devices, read on a thread of its own; activity goes to the
// main executor, runs of it folded into one call while one is still waiting there.
class X11LocalInputMonitor final : public control::LocalInputMonitor {
public:
    X11LocalInputMonitor(dispatch::Executor& main, std::string displayName = "");
    ~X11LocalInputMonitor() override;
    void setOnActivity(std::function<void()> onActivity) override;
    bool start() override;
    void stop() override;
    bool running() const override;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// Every physical slave device is moved onto a master pair of the curtain's own
// ("orbenvaile-curtain"), which the shield grabs (a floating slave is grabbed itself), so its
// input reaches neither the desktop nor the activity tap, while the XTEST devices still drive the
// desktop; lowering moves each back where it came from. No slave is floated and attached again on
// the way: some servers (Xephyr) fall over doing that. Each raise makes a connection and a thread
// ("orbenvaile.curtain"); key presses are read with libxkbcommon's view of the core keyboard (Alt
// is Option). The server drops a client's grabs when it disconnects but keeps the pair, whose
// keyboard follows its pointer then: a connection the server drops (a client killed it) ends the
// shield, which gives the devices back and says so; a program that ended without lowering has
// them given back by its next start.
class X11InputShield final : public control::InputShield {
public:
    explicit X11InputShield(std::string displayName = "");
    ~X11InputShield() override;
    bool raise(Handlers handlers) override;
    void lower() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Override-redirect windows, one per XRandR monitor, with an empty input shape so clicks pass
// through; raised again whenever another window is stacked or mapped above them. Each shows its
// picture as its background (black without one), in the pixels of the screen's true-colour visual
// whatever its depth; a colour-mapped screen makes the covers unavailable.
class X11CoverWindows final : public control::CoverWindows {
public:
    X11CoverWindows(dispatch::Executor& main, std::string displayName = "");
    ~X11CoverWindows() override;
    std::vector<std::uint32_t> cover() override;
    void uncover() override;
    void watchScreens(std::function<void()> onChange) override;
    void stopWatching() override;
    void setContent(std::function<control::CoverPicture(int width, int height)> draw) override;
    void redraw() override;
    std::optional<std::string> unavailable() const override;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// All of the above on one display, for the application.
class X11ControlPlatform {
public:
    X11ControlPlatform(dispatch::Executor& main, dispatch::Executor& utility, dispatch::Clock& clock,
                       OrbenvaileEngine::platform::UserDefaults& defaults, dispatch::LogSink& log,
                       std::string version = "0", std::string displayName = "");
    control::ControlPlatform platform();

private:
    X11Permissions permissions_;
    X11DisplayGeometry displays_;
    X11InputPoster poster_;
    X11WindowQuery windows_;
    X11LocalInputMonitor localInput_;
    X11InputShield shield_;
    X11CoverWindows covers_;
    dispatch::Executor& main_;
    dispatch::Executor& utility_;
    dispatch::Clock& clock_;
    OrbenvaileEngine::platform::UserDefaults& defaults_;
    dispatch::LogSink& log_;
    std::string version_;
};

}  // namespace Orbenvaile::x11
