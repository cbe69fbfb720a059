#include "Orbenvaile/platform/Devices.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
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

std::optional<std::pair<SettingsApp, std::string>> desktopSettingsApp(
    std::string_view currentDesktop, const std::function<std::optional<std::string>(const std::string&)>& find) {
    struct Known {
        SettingsApp app;
        std::vector<std::string_view> desktops;
    };
    static const std::vector<Known> known = {
        {{"GNOME Settings", "gnome-control-center"}, {"GNOME", "Unity", "Budgie"}},
        {{"KDE System Settings", "systemsettings"}, {"KDE"}},
        {{"KDE System Settings", "systemsettings5"}, {"KDE"}},
    };
    std::vector<std::string_view> running;
    for (std::size_t at = 0; at <= currentDesktop.size();) {
        const std::size_t end = std::min(currentDesktop.find(':', at), currentDesktop.size());
        if (end > at) running.push_back(currentDesktop.substr(at, end - at));
        at = end + 1;
    }
    const auto ours = [&](const Known& k) {
        return std::any_of(k.desktops.begin(), k.desktops.end(), [&](std::string_view d) {
            return std::find(running.begin(), running.end(), d) != running.end();
        });
    };
    for (const bool own : {true, false}) {
        for (const auto& k : known) {
            if (ours(k) != own) continue;
            if (auto path = find(k.app.program)) return std::pair(k.app, *path);
        }
    }
    return std::nullopt;
}

std::optional<std::string> findOnPath(const std::string& program, std::string_view path) {
    if (program.empty() || program.find('/') != std::string::npos) return std::nullopt;
    for (std::size_t at = 0; at <= path.size();) {
        const std::size_t end = std::min(path.find(':', at), path.size());
        const std::string folder(path.substr(at, end - at));
        at = end + 1;
        if (folder.empty() || folder.front() != '/') continue;  // a relative entry would follow the working folder
        const std::string candidate = folder + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return std::nullopt;
}

bool launchDetached(const std::string& path, const std::vector<std::string>& arguments) {
    std::vector<std::string> words{path};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    // The grandchild runs the program; the child ends at once and is reaped here, so no process
    // of ours waits on a settings window. Between fork and exec only async-signal-safe calls.
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(ready[0]);
        ::close(ready[1]);
        return false;
    }
    if (child == 0) {
        ::close(ready[0]);
        ::setsid();
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::execv(argv[0], argv.data());
            const char failed = 1;
            (void)!::write(ready[1], &failed, 1);  // exec failed; a successful exec closes the pipe
            ::_exit(127);
        }
        ::_exit(grandchild < 0 ? 1 : 0);
    }
    ::close(ready[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    char failed = 0;
    ssize_t got;
    do {
        got = ::read(ready[0], &failed, 1);
    } while (got < 0 && errno == EINTR);
    ::close(ready[0]);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && got == 0;
}

DesktopPermissions::DesktopPermissions(bool wayland, std::function<DesktopAccess::Control()> control)
    : wayland_(wayland), control_(std::move(control)) {}

std::optional<std::pair<SettingsApp, std::string>> DesktopPermissions::settingsApp() const {
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    const char* path = std::getenv("PATH");
    return desktopSettingsApp(desktop ? desktop : "", [path](const std::string& program) {
        return findOnPath(program, path ? path : "/usr/local/bin:/usr/bin:/bin");
    });
}

DesktopAccess DesktopPermissions::desktop() {
    DesktopAccess out;
    out.wayland = wayland_;
    out.control = control_ ? control_() : DesktopAccess::Control::xtest;
    if (auto app = settingsApp()) out.settingsApp = app->first.name;
    return out;
}

bool DesktopPermissions::openSettings() {
    const auto app = settingsApp();
    return app && launchDetached(app->second, {});
}

AuthorizationStatus DesktopPermissions::status(Media media) {
    if (media == Media::audio) return AuthorizationStatus::authorized;
    return cameraAccess(videoDevices(), [](const std::string& device) {
        return ::access(device.c_str(), R_OK | W_OK) == 0 ? 0 : errno;
    });
}

}  // namespace Orbenvaile::platform
