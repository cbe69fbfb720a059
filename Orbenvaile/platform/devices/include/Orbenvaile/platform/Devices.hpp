// The system lists the settings show, over the media layer's own back-ends.
#pragma once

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

// This desktop asks no permission for microphone or screen: access is decided when a device
// opens. The camera counts as denied only when the video devices refuse us.
class DesktopPermissions final : public Permissions {
public:
    AuthorizationStatus status(Media media) override;
    bool screenRecordingGranted() override { return true; }
    void requestAccess(Media, std::function<void()> answered) override {
        if (answered) answered();
    }
};

}  // namespace Orbenvaile::platform
