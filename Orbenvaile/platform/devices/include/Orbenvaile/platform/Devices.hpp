// The system lists the settings show, over the media layer's own back-ends.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Orbenvaile/model/AppModel.hpp"
#include "Orbenvaile/model/Devices.hpp"
#include "OrbenvaileMedia/CameraSource.hpp"
#include "OrbenvaileMedia/ScreenSource.hpp"
#include "OrbenvaileMedia/platform/AudioEngine.hpp"

namespace Orbenvaile::platform {

// The engine's devices without the monitor sources (inputs that record an output). The engine
// does not tell its default devices: absent means the system default there.
class MediaAudioHardware final : public AudioHardware {
public:
    explicit MediaAudioHardware(OrbenvaileMedia::AudioEngine* engine) : engine_(engine) {}
    std::optional<std::vector<AudioHardwareDevice>> devices() override;
    std::optional<AudioHardwareDevice> defaultDevice(bool input) override;

private:
    OrbenvaileMedia::AudioEngine* engine_;  // none: no sound system
};

// The cameras in the source's order; the default is the first.
class MediaCameraList final : public CameraList {
public:
    explicit MediaCameraList(OrbenvaileMedia::CameraSource& source) : source_(source) {}
    std::vector<CameraDevice> devices() override;
    std::optional<CameraDevice> defaultDevice() override;

private:
    OrbenvaileMedia::CameraSource& source_;
};

// The displays as "Display 1", "Display 2" … in the source's order, numbered by their ids.
class MediaScreenList final : public ScreenList {
public:
    explicit MediaScreenList(OrbenvaileMedia::ScreenSource* source) : source_(source) {}
    std::vector<ScreenInfo> screens() override;

private:
    OrbenvaileMedia::ScreenSource* source_;  // none: no display
};

// Camera access from the video devices: denied when there are devices, at least one refuses us
// (no read and write access) and none lets us in; authorized otherwise. `canOpen` answers 0 for a
// device we may open, else an errno value.
AuthorizationStatus cameraAccess(const std::vector<std::string>& devices, const std::function<int(const std::string&)>& canOpen);
// The /dev/video* devices, in name order.
std::vector<std::string> videoDevices();

// The desktop's own settings program: its name as people know it and its program.
struct SettingsApp {
    std::string name;
    std::string program;
    bool operator==(const SettingsApp&) const = default;
};
// The first known settings program `find` locates, the running desktop's own first
// (`currentDesktop` is XDG_CURRENT_DESKTOP, names separated by ':'); `find` answers a program's
// full path. None when none is installed.
std::optional<std::pair<SettingsApp, std::string>> desktopSettingsApp(
    std::string_view currentDesktop, const std::function<std::optional<std::string>(const std::string&)>& find);
// A program's full path along `path` (PATH's form); none when no folder holds it as an executable file.
std::optional<std::string> findOnPath(const std::string& program, std::string_view path);
// Starts the program at `path` on its own (a new session, reaped at once: nothing here waits for
// it); false when it could not start.
bool launchDetached(const std::string& path, const std::vector<std::string>& arguments);

// This desktop asks no permission for microphone or screen: access is decided when a device
// opens. The camera counts as denied only when the video devices refuse us. The rows also say
// what the session is: X11 or Wayland, how input is posted (read when asked: the control platform
// is chosen after this), and the desktop's settings program, looked for on PATH.
class DesktopPermissions final : public Permissions {
public:
    DesktopPermissions(bool wayland, std::function<DesktopAccess::Control()> control);
    AuthorizationStatus status(Media media) override;
    bool screenRecordingGranted() override { return true; }
    void requestAccess(Media, std::function<void()> answered) override {
        if (answered) answered();
    }
    DesktopAccess desktop() override;
    bool openSettings() override;

private:
    std::optional<std::pair<SettingsApp, std::string>> settingsApp() const;
    bool wayland_;
    std::function<DesktopAccess::Control()> control_;
};

}  // namespace Orbenvaile::platform
