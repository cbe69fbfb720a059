// The application model's side of the control service: starts the controller, turns its status
// into a HelperState, and answers the curtain's password questions through callbacks that the
// application model installs. Made with std::make_shared: the controller holds it weakly.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "Orbenvaile/HelperController.hpp"
#include "Orbenvaile/HelperState.hpp"

namespace Orbenvaile {

class HelperClient : public std::enable_shared_from_this<HelperClient> {
public:
    explicit HelperClient(const control::ControlPlatform& platform) : platform_(platform) {}

    // Makes and starts the controller once; later calls do nothing.
    void start();
    // Checks XTest again and publishes; there is no settings pane to open on X11.
    void openAccessibilitySettings();

    // Why the curtain can never rise in this session: as a viewer is told, and as the settings say it.
    std::optional<std::string> curtainUnavailable() const;
    std::optional<std::string> curtainUnavailableHere() const;

    HelperState state() const { return state_; }
    const std::optional<OrbenvaileHelperAPI::HelperStatus>& status() const { return status_; }
    const std::shared_ptr<HelperController>& controller() const { return controller_; }

    std::function<void(HelperClient&)> onChange;
    // Asynchronous: each replies once, on the main executor, maybe later.
    std::function<void(const std::string& password, std::function<void(bool)> reply)> checkCurtainPassword;
    std::function<void(std::function<void(bool)> reply)> curtainPasswordIsSet;

private:
    void statusChanged(const OrbenvaileHelperAPI::HelperStatus& status);

    control::ControlPlatform platform_;
    HelperState state_ = HelperState::needsPermission;
    std::optional<OrbenvaileHelperAPI::HelperStatus> status_;
    std::shared_ptr<HelperController> controller_;
};

}  // namespace Orbenvaile
