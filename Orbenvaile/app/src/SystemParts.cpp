#include "Orbenvaile/app/SystemParts.hpp"

#include <QDBusConnection>
#include <chrono>
#include <cstdlib>

#include "Orbenvaile/model/Devices.hpp"
#include "OrbenvaileMedia/platform/x11_capture/X11ScreenSource.hpp"
#include "TryMake.hpp"

namespace Orbenvaile::app {

using dispatch::LogLevel;

namespace {
OrbenvaileMedia::pulse::PulseOptions pulseOptions() {
    OrbenvaileMedia::pulse::PulseOptions options;
    options.timeout = std::chrono::milliseconds(1000);
    return options;
}
}  // namespace

SystemParts::SystemParts(AppContext& context, OrbenvaileEngine::platform::UserDefaults& defaults,
                         dispatch::LogSink& log)
    : power(QDBusConnection::systemBus(), QDBusConnection::sessionBus(), log),
      hotKeys("", log),
      sounds(log),
      openAtLogin(platform::XdgAutostart::standardFolder(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"))
                      .value_or("/nonexistent"),
                  platform::XdgAutostart::runningProgram()),
      relaunchService(QDBusConnection::sessionBus(), "orbenvaile-relauncher.service"),
      pulse(tryMake<OrbenvaileMedia::pulse::PulseAudioEngine>(log, "No sound system", pulseOptions())),
      audio(pulse.get()),
      cameras(cameraSource),
      session(wayland::chooseSession(std::getenv("XDG_SESSION_TYPE"), std::getenv("WAYLAND_DISPLAY"))),
      screenSource(makeScreenSource(defaults, log)),
      screens(screenSource.get()),
      posted(session.wayland ? std::make_shared<PostedPointer>() : nullptr),
      presses(platform::pressSourceForQt(posted, [this] { return controllerConnected(); })),
      permissions(session.wayland, [this] { return controlWay(); }),
      presence_(context.clock) {
    startControl(context, defaults, log);
}

std::shared_ptr<HelperClient> SystemParts::helperClient() {
    auto control = session.wayland ? waylandControl->platform() : x11Control->platform();
    control.curtainDrawing = &curtainView;
    auto client = std::make_shared<HelperClient>(control);
    helper_ = client;
    return client;
}

namespace {
bool holdsASession(const std::weak_ptr<HelperClient>& helper) {
    const auto client = helper.lock();
    return client && client->status() && !client->status()->controlSessions.empty();
}
}  // namespace

void SystemParts::controlChanged() {
    presence_.sessionsChanged(holdsASession(helper_));
}

bool SystemParts::controllerConnected() const {
    return holdsASession(helper_) || presence_.connected();
}

DesktopAccess::Control SystemParts::controlWay() const {
    if (!session.wayland) return DesktopAccess::Control::xtest;
    const std::string way = waylandControl ? waylandControl->inputBackEnd() : "none";
    if (way == "portal") return DesktopAccess::Control::portal;
    if (way == "wlroots") return DesktopAccess::Control::compositor;
    return DesktopAccess::Control::none;
}

std::shared_ptr<OrbenvaileMedia::ScreenSource> SystemParts::makeScreenSource(
    OrbenvaileEngine::platform::UserDefaults& defaults, dispatch::LogSink& log) {
    if (!session.wayland) return tryMake<OrbenvaileMedia::x11::X11ScreenSource>(log, "No screens to list");
    OrbenvaileMedia::portal::PortalCaptureOptions capture;
    capture.portal.wantInput = true;
    capture.portal.loadToken = [&defaults] { return defaults.string(wayland::restoreTokenKey).value_or(""); };
    capture.portal.saveToken = [&defaults](const std::string& token) {
        (void)defaults.setString(wayland::restoreTokenKey, token);
    };
    portalSource = std::make_shared<OrbenvaileMedia::portal::PortalScreenSource>(capture);
    return portalSource;
}

void SystemParts::startControl(AppContext& c, OrbenvaileEngine::platform::UserDefaults& defaults,
                               dispatch::LogSink& log) {
    if (session.wayland)
        waylandControl = std::make_unique<wayland::WaylandControlPlatform>(c.main, c.utility, c.clock, defaults, log,
                                                                           portalSource, posted, appShortVersion());
    else
        x11Control =
            std::make_unique<x11::X11ControlPlatform>(c.main, c.utility, c.clock, defaults, log, appShortVersion());
    log.write(LogLevel::info, "app",
              session.wayland ? "Wayland session (" + session.reason + "): screen through the portal, input through " +
                                    waylandControl->inputBackEnd()
                              : "X11 session (" + session.reason + "): screen and input through X");
}

}  // namespace Orbenvaile::app
