#include "Orbenvaile/platform/Devices.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <filesystem>

namespace Orbenvaile::platform {

std::optional<std::vector<AudioHardwareDevice>> MediaAudioHardware::devices() {
    if (!engine_) return std::nullopt;
    std::vector<OrbenvaileMedia::AudioDevice> list;
    try {
        list = engine_->devices();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    std::vector<AudioHardwareDevice> out;
    for (const auto& d : list) {
        if (d.isMonitor) continue;
        out.push_back({d.uid, d.name, d.isInput, d.isOutput});
    }
    return out;
}

std::optional<AudioHardwareDevice> MediaAudioHardware::defaultDevice(bool) { return std::nullopt; }

std::vector<CameraDevice> MediaCameraList::devices() {
    std::vector<CameraDevice> out;
    for (const auto& d : source_.devices()) out.push_back({d.id, d.name});
    return out;
}

std::optional<CameraDevice> MediaCameraList::defaultDevice() {
    auto list = devices();
    if (list.empty()) return std::nullopt;
    return list.front();
}

std::vector<ScreenInfo> MediaScreenList::screens() {
    std::vector<ScreenInfo> out;
    if (!source_) return out;
    OrbenvaileMedia::ScreenSource::DisplayList list;
    try {
        list = source_->displays();
    } catch (const std::exception&) {
        return out;
    }
    int n = 0;
    for (const auto& d : list.displays)
        out.push_back({d.id, "Display " + std::to_string(++n), d.id == list.mainDisplay});
    return out;
}

AuthorizationStatus cameraAccess(const std::vector<std::string>& devices,
                                 const std::function<int(const std::string&)>& canOpen) {
    bool refused = false;
    for (const auto& device : devices) {
        const int error = canOpen(device);
        if (error == 0) return AuthorizationStatus::authorized;
        if (error == EACCES || error == EPERM) refused = true;
    }
    return refused ? AuthorizationStatus::denied : AuthorizationStatus::authorized;
}

std::vector<std::string> videoDevices() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/dev", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.rfind("video", 0) == 0) out.push_back(entry.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

AuthorizationStatus DesktopPermissions::status(Media media) {
    if (media == Media::audio) return AuthorizationStatus::authorized;
    return cameraAccess(videoDevices(), [](const std::string& device) {
        return ::access(device.c_str(), R_OK | W_OK) == 0 ? 0 : errno;
    });
}

}  // namespace Orbenvaile::platform
