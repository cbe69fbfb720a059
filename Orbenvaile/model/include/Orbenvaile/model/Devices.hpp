// What the settings show of the system: audio devices, cameras (with equal names told apart) and
// the application's version texts.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/model/Values.hpp"
#include "dispatch/Log.hpp"

namespace Orbenvaile {

// The sound system's devices. A name or id the system could not give is absent.
struct AudioHardwareDevice {
    std::optional<std::string> uid;
    std::optional<std::string> name;
    bool hasInputs = false;
    bool hasOutputs = false;
};

class AudioHardware {
public:
    virtual ~AudioHardware() = default;
    // Every device in the system's order; none when the list cannot be read.
    virtual std::optional<std::vector<AudioHardwareDevice>> devices() = 0;
    // The default input or output device; none when there is none.
    virtual std::optional<AudioHardwareDevice> defaultDevice(bool input) = 0;
};

struct CameraDevice {
    std::string id;
    std::string name;
};

class CameraList {
public:
    virtual ~CameraList() = default;
    virtual std::vector<CameraDevice> devices() = 0;
    virtual std::optional<CameraDevice> defaultDevice() = 0;
};

// Devices with inputs (or outputs) whose id and name can be read; an unreadable list is logged
// and gives none.
std::vector<AudioDevice> audioDevices(AudioHardware& hardware, bool input, dispatch::LogSink& log);
std::optional<AudioDevice> defaultAudioDevice(AudioHardware& hardware, bool input);
// The cameras; the n-th camera with a name already seen (n at least 2) is named "name n".
std::vector<AudioDevice> cameraDevices(CameraList& cameras);

// The version and build of this build; "1.0" and "1" when the build names none.
std::string appShortVersion();
std::string appBuildVersion();
// `value` when present and not empty, else `fallback`.
std::string versionText(const char* value, const char* fallback);

}  // namespace Orbenvaile
