// The control service: keeps the open control sessions, lets the control gate decide whose input
// is injected, pauses remote input while someone works at this computer, moves the curtain, and
// publishes its whole state whenever it changes. Everything runs on the main executor. Made with
// std::make_shared: its timers and the curtain's callbacks hold it weakly.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Orbenvaile/Curtain.hpp"
#include "Orbenvaile/InputInjector.hpp"
#include "Orbenvaile/control/ControlPlatform.hpp"
#include "OrbenvaileHelperAPI/ControlStart.hpp"
#include "OrbenvaileHelperAPI/HelperInputEvent.hpp"
#include "OrbenvaileHelperAPI/HelperStatus.hpp"
#include "OrbenvaileHelperKit/ControlGate.hpp"

namespace Orbenvaile {

class HelperController : public std::enable_shared_from_this<HelperController> {
public:
    static constexpr const char* notASession = "not a control session";
    static constexpr const char* needsPermission = "Orbenvaile needs the Accessibility permission to be controlled";
    static constexpr std::size_t maxSessionLength = 128;
    static constexpr const char* curtainWasUpKey = "curtainWasUp";
    // How often the permission is checked again.
    static constexpr double permissionPoll = 2;

    struct Session {
        std::uint32_t displayID = 0;
        std::optional<std::string> onlyApp;
    };

    explicit HelperController(const control::ControlPlatform& platform);
    ~HelperController();
    HelperController(const HelperController&) = delete;
    HelperController& operator=(const HelperController&) = delete;

    std::function<void(const OrbenvaileHelperAPI::HelperStatus&)> onStatus;
    std::function<void(const std::string& password, std::function<void(std::optional<bool>)> reply)> checkCurtainPassword;
    std::function<void(std::function<void(bool)> reply)> curtainPasswordIsSet;

    void start();
    void stop();
    // None when control is open, else the refusal.
    std::optional<std::string> openControl(const OrbenvaileHelperAPI::ControlStart& start);
    void inject(const OrbenvaileHelperAPI::HelperInputEvent& event, const std::string& session);
    void closeControl(const std::string& session);
    std::optional<std::string> setCurtain(bool up);

    // The permission as the platform grants it now (the client's "open the settings" path).
    void requestPermission();
    bool canPostEvents() const { return canPostEvents_; }

    const std::map<std::string, Session>& sessions() const { return sessions_; }
    const OrbenvaileHelperKit::ControlGate& gate() const { return gate_; }
    OrbenvaileHelperAPI::TapState tapState() const { return tapState_; }
    Curtain& curtain() { return *curtain_; }
    InputInjector& injector() { return injector_; }
    OrbenvaileHelperAPI::HelperStatus makeStatus() const;

private:
    void publish();
    void localActivitySeen();
    void pollAccessibility();
    void restoreCurtain(bool passwordSet);
    void curtainChanged();
    void startTap();
    double uptime() const;
    void log(dispatch::LogLevel level, const char* category, const std::string& message);

    control::ControlPlatform platform_;
    InputInjector injector_;
    std::shared_ptr<Curtain> curtain_;
    OrbenvaileHelperKit::ControlGate gate_;
    std::map<std::string, Session> sessions_;
    OrbenvaileHelperAPI::TapState tapState_ = OrbenvaileHelperAPI::TapState::off;
    std::optional<OrbenvaileHelperAPI::HelperStatus> lastSent_;
    dispatch::Timer permissionTimer_;
    bool canPostEvents_;
};

}  // namespace Orbenvaile
