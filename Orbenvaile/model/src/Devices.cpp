#include "Orbenvaile/model/Devices.hpp"

#include <map>

namespace Orbenvaile {

std::vector<AudioDevice> audioDevices(AudioHardware& hardware, bool input, dispatch::LogSink& log) {
    auto all = hardware.devices();
    if (!all) {
        log.write(dispatch::LogLevel::error, "app", "Audio devices: cannot read the list");
        return {};
    }
    std::vector<AudioDevice> list;
    for (const auto& d : *all) {
        if (!(input ? d.hasInputs : d.hasOutputs)) continue;
        if (!d.uid || d.uid->empty() || !d.name || d.name->empty()) continue;
        list.push_back({*d.uid, *d.name});
    }
    return list;
}

std::optional<AudioDevice> defaultAudioDevice(AudioHardware& hardware, bool input) {
    auto d = hardware.defaultDevice(input);
    if (!d || !d->uid || d->uid->empty() || !d->name || d->name->empty()) return std::nullopt;
    return AudioDevice{*d->uid, *d->name};
}

std::vector<AudioDevice> cameraDevices(CameraList& cameras) {
    std::map<std::string, int> seen;
    std::vector<AudioDevice> list;
    for (const auto& c : cameras.devices()) {
        int n = ++seen[c.name];
        list.push_back({c.id, n == 1 ? c.name : c.name + " " + std::to_string(n)});
    }
    return list;
}

std::string versionText(const char* value, const char* fallback) {
    return value && *value ? std::string(value) : std::string(fallback);
}

#ifndef ORBENVAILE_SHORT_VERSION
#define ORBENVAILE_SHORT_VERSION ""
#endif
#ifndef ORBENVAILE_BUILD_VERSION
#define ORBENVAILE_BUILD_VERSION ""
#endif

std::string appShortVersion() { return versionText(ORBENVAILE_SHORT_VERSION, "1.0"); }
std::string appBuildVersion() { return versionText(ORBENVAILE_BUILD_VERSION, "1"); }

}  // namespace Orbenvaile
