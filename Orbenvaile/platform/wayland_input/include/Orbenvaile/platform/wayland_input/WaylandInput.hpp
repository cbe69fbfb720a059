// The control service's platform in a Wayland session. Words of the interfaces, read here:
//  - a display id is the PipeWire node of the portal stream that shows a monitor, its bounds the
//    stream's place and size in the desktop's logical layout;
//  - "may post events" is "the RemoteDesktop portal gave this session a keyboard and pointer",
//    or on wlroots compositors "the compositor offers virtual pointers and keyboards";
//  - a Wayland session lets no client list other clients' windows, watch the local input, shut
//    it out or cover the compositor's own panels: those say so and do nothing.
#pragma once

#include <memory>
#include <string>

#include "Orbenvaile/control/ControlPlatform.hpp"
#include "Orbenvaile/model/PressSource.hpp"
#include "OrbenvaileMedia/platform/portal_capture/PortalCapture.hpp"

namespace Orbenvaile::wayland {

// Whether this is a Wayland session, from $XDG_SESSION_TYPE ("wayland"; "x11" keeps X11), or
// when that says neither, from $WAYLAND_DISPLAY; with the reason, for the log.
struct SessionChoice {
    bool wayland = false;
    std::string reason;
};
SessionChoice chooseSession(const char* sessionType, const char* waylandDisplay);

// The settings key that keeps the portal's restore token.
inline constexpr const char* restoreTokenKey = "ScreenCastRestoreToken";

// The refusal of the curtain on Wayland.
inline constexpr const char* curtainRefusal = "the curtain needs an X11 session on that computer";

// Input through the RemoteDesktop portal session that also captures the screen: pointer by
// absolute position on the stream under the point, buttons, discrete axis steps (one per 10
// pixels, the rest carried), keys by evdev code, text by keysym.
class PortalInputPoster final : public control::InputPoster {
public:
    static constexpr int pixelsPerClick = 10;

    // `session` gives the open cast's session, asked at each event (none while no cast is open:
    // the event goes nowhere). Each event's hold on it ends on `closing`, which may so close it.
    PortalInputPoster(std::function<std::shared_ptr<OrbenvaileMedia::portal::PortalSession>()> session,
                      dispatch::Executor& closing);
    ~PortalInputPoster() override;
    void mouse(MouseAction action, Button button, Point at, std::int64_t clickState, std::uint64_t flags) override;
    void scroll(Point at, std::int32_t wheel1, std::int32_t wheel2, std::uint64_t flags) override;
    void key(std::uint16_t code, bool down, bool isModifier, std::uint64_t flags) override;
    void text(std::string_view utf8) override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Input on wlroots compositors (sway and others), as a Wayland client of their virtual pointer
// and virtual keyboard protocols. The keyboard gets the default xkb keymap (from the
// environment's XKB_DEFAULT_* or "us"); modifiers are tracked here and sent with each change,
// as the compositor does not work them out from a virtual keyboard. Text is typed through a
// keymap of its own characters, the default one put back afterwards. Scroll goes out as wheel
// clicks, one per 10 pixels, the rest carried to the next scroll.
class WlrootsInputPoster final : public control::InputPoster {
public:
    static constexpr int pixelsPerClick = 10;

    // `socket`: a Wayland display name or absolute socket path; empty: $WAYLAND_DISPLAY.
    explicit WlrootsInputPoster(std::string socket = "");
    ~WlrootsInputPoster() override;
    // Whether the compositor offers both protocols (and the connection holds).
    bool usable() const;
    void mouse(MouseAction action, Button button, Point at, std::int64_t clickState, std::uint64_t flags) override;
    void scroll(Point at, std::int32_t wheel1, std::int32_t wheel2, std::uint64_t flags) override;
    void key(std::uint16_t code, bool down, bool isModifier, std::uint64_t flags) override;
    void text(std::string_view utf8) override;
    // Waits until the compositor has handled everything posted.
    void sync();

    // Whether the compositor at `socket` offers virtual pointers and keyboards.
    static bool offeredBy(const std::string& socket);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Posts through another poster and notes where its pointer went and which buttons it holds: on
// this session the person's press looks the same as a posted one, so the press source asks this.
class RecordingPoster final : public control::InputPoster {
public:
    // `stampsItsMoves`: `inner` stamps its pointer events with the time it posts them (the wlroots
    // virtual pointer), so a motion made after its post returned is not one of them.
    RecordingPoster(control::InputPoster& inner, std::shared_ptr<PostedPointer> posted, bool stampsItsMoves = false);
    void mouse(MouseAction action, Button button, Point at, std::int64_t clickState, std::uint64_t flags) override;
    void scroll(Point at, std::int32_t wheel1, std::int32_t wheel2, std::uint64_t flags) override;
    void key(std::uint16_t code, bool down, bool isModifier, std::uint64_t flags) override;
    void text(std::string_view utf8) override;

private:
    control::InputPoster& inner_;
    std::shared_ptr<PostedPointer> posted_;
    bool stampsItsMoves_;
};

// Bounds of the displays the open cast shows (its streams, matched to the outputs).
class PortalDisplayGeometry final : public control::DisplayGeometry {
public:
    // Each hold on the session ends on `closing`, as the input poster's does.
    PortalDisplayGeometry(std::function<std::shared_ptr<OrbenvaileMedia::portal::PortalSession>()> session,
                          dispatch::Executor& closing);
    std::optional<OrbenvaileHelperKit::InputGeometry::Rect> bounds(std::uint32_t displayID) override;

private:
    std::function<std::shared_ptr<OrbenvaileMedia::portal::PortalSession>()> session_;
    dispatch::Executor& closing_;
};

// The parts a Wayland session cannot do.
class WaylandPermissions final : public control::InputPermissions {
public:
    explicit WaylandPermissions(std::function<bool()> canPost) : canPost_(std::move(canPost)) {}
    bool canPostEvents() override { return canPost_(); }
    bool requestPostEvents() override { return canPost_(); }
    bool canListenEvents() override { return false; }

private:
    std::function<bool()> canPost_;
};

class WaylandWindowQuery final : public control::WindowQuery {
public:
    std::optional<std::vector<Window>> onScreenWindows() override { return std::nullopt; }
    std::optional<std::string> frontmostApp() override { return std::nullopt; }
};

class WaylandLocalInputMonitor final : public control::LocalInputMonitor {
public:
    void setOnActivity(std::function<void()>) override {}
    bool start() override { return false; }
    void stop() override {}
    bool running() const override { return false; }
};

class WaylandInputShield final : public control::InputShield {
public:
    bool raise(Handlers) override { return false; }
    void lower() override {}
    std::optional<std::string> unavailable() const override { return std::string(curtainRefusal); }
};

class WaylandCoverWindows final : public control::CoverWindows {
public:
    std::vector<std::uint32_t> cover() override { return {}; }
    void uncover() override {}
    void watchScreens(std::function<void()>) override {}
    void stopWatching() override {}
    void setContent(std::function<control::CoverPicture(int, int)>) override {}
    void redraw() override {}
};

// All of the above for the application: input through the portal session where it carries
// input, else through the wlroots protocols where the compositor offers them, else none.
class WaylandControlPlatform {
public:
    WaylandControlPlatform(dispatch::Executor& main, dispatch::Executor& utility, dispatch::Clock& clock,
                           OrbenvaileEngine::platform::UserDefaults& defaults, dispatch::LogSink& log,
                           std::shared_ptr<OrbenvaileMedia::portal::PortalScreenSource> capture,
                           std::shared_ptr<PostedPointer> posted, std::string version = "0", std::string socket = "");
    ~WaylandControlPlatform();
    control::ControlPlatform platform();
    // "portal", "wlroots" or "none".
    const std::string& inputBackEnd() const { return backEnd_; }

private:
    std::shared_ptr<OrbenvaileMedia::portal::PortalScreenSource> capture_;
    std::string backEnd_;
    std::unique_ptr<control::InputPoster> poster_;
    // Where the input posted for controllers left the pointer, and the buttons it holds.
    std::shared_ptr<PostedPointer> posted_;
    std::unique_ptr<RecordingPoster> recording_;
    WaylandPermissions permissions_;
    PortalDisplayGeometry displays_;
    WaylandWindowQuery windows_;
    WaylandLocalInputMonitor localInput_;
    WaylandInputShield shield_;
    WaylandCoverWindows covers_;
    dispatch::Executor& main_;
    dispatch::Executor& utility_;
    dispatch::Clock& clock_;
    OrbenvaileEngine::platform::UserDefaults& defaults_;
    dispatch::LogSink& log_;
    std::string version_;
};

}  // namespace Orbenvaile::wayland
