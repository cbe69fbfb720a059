// The desktop's services, sound, cameras and screens, and the control platform of this session.
#pragma once

#include <memory>
#include <string>

#include "Orbenvaile/HelperClient.hpp"
#include "Orbenvaile/LiveCore/AppContext.hpp"
#include "Orbenvaile/control_view/CurtainView.hpp"
#include "Orbenvaile/model/AppModel.hpp"
#include "Orbenvaile/platform/CanberraSounds.hpp"
#include "Orbenvaile/platform/ControllerPresence.hpp"
#include "Orbenvaile/platform/DBusPower.hpp"
#include "Orbenvaile/platform/Devices.hpp"
#include "Orbenvaile/platform/LoginItems.hpp"
#include "Orbenvaile/platform/PostedPressSource.hpp"
#include "Orbenvaile/platform/X11HotKeys.hpp"
#include "Orbenvaile/platform/wayland_input/WaylandInput.hpp"
#include "Orbenvaile/platform/x11_input/X11Input.hpp"
#include "OrbenvaileEngine/platform/UserDefaults.hpp"
#include "OrbenvaileMedia/platform/portal_capture/PortalCapture.hpp"
#include "OrbenvaileMedia/platform/pulse/PulseAudioEngine.hpp"
#include "OrbenvaileMedia/platform/v4l2/V4l2CameraSource.hpp"
#include "dispatch/Log.hpp"

namespace Orbenvaile::app {

class SystemParts {
public:
    SystemParts(AppContext& context, OrbenvaileEngine::platform::UserDefaults& defaults, dispatch::LogSink& log);

    SettingsSystem settings() { return {openAtLogin, relaunchService, permissions, audio, cameras, screens}; }
    // The sound system as the live parts borrow it: it is made first and released last.
    std::shared_ptr<OrbenvaileMedia::AudioEngine> sound() const {
        return std::shared_ptr<OrbenvaileMedia::AudioEngine>(std::shared_ptr<void>(), pulse.get());
    }
    std::shared_ptr<HelperClient> helperClient();
    // Told of each change the control service publishes, before the application model hears of it.
    void controlChanged();

    platform::DBusPowerAssertions power;
    platform::X11HotKeys hotKeys;
    platform::CanberraSounds sounds;
    platform::XdgAutostart openAtLogin;
    platform::SystemdUserUnit relaunchService;
    std::unique_ptr<OrbenvaileMedia::pulse::PulseAudioEngine> pulse;
    platform::MediaAudioHardware audio;
    OrbenvaileMedia::v4l2::V4l2CameraSource cameraSource;
    platform::MediaCameraList cameras;
    // Wayland sessions capture through the ScreenCast portal (its restore token kept in the
    // settings file) and post input through the portal's session or the compositor; X11 sessions
    // through X. Chosen once, here.
    const wayland::SessionChoice session;
    std::shared_ptr<OrbenvaileMedia::portal::PortalScreenSource> portalSource;
    std::shared_ptr<OrbenvaileMedia::ScreenSource> screenSource;
    platform::MediaScreenList screens;
    // On Wayland, what the control service posted for controllers, which the consent buttons ask.
    std::shared_ptr<PostedPointer> posted;
    // By X events where Qt runs on X (XWayland too), else by what was posted; a window that opens
    // while the control service holds a controller's session, or a while after it closed, is taken
    // as that controller's.
    std::unique_ptr<shell::PressSource> presses;
    std::unique_ptr<x11::X11ControlPlatform> x11Control;
    std::unique_ptr<wayland::WaylandControlPlatform> waylandControl;
    // After the session: the rows say how it decides access.
    platform::DesktopPermissions permissions;
    views::CurtainView curtainView;

private:
    // How this session's input is posted, as the control platform chose it.
    DesktopAccess::Control controlWay() const;
    // Whether the control service holds a controller's session now (open before a controller's
    // first input is posted, closed after its last), or closed its last a moment ago.
    bool controllerConnected() const;
    std::shared_ptr<OrbenvaileMedia::ScreenSource> makeScreenSource(OrbenvaileEngine::platform::UserDefaults& defaults,
                                                                   dispatch::LogSink& log);
    void startControl(AppContext& c, OrbenvaileEngine::platform::UserDefaults& defaults, dispatch::LogSink& log);
    std::weak_ptr<HelperClient> helper_;  // the one helperClient made
    platform::ControllerPresence presence_;
};

}  // namespace Orbenvaile::app
