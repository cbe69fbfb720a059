#include "Orbenvaile/platform/Devices.hpp"

#include <exception>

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

}  // namespace Orbenvaile::platform
