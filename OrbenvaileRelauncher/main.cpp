// orbenvaile-relauncher: reopens the application when it quits unexpectedly, at most three times
// in ten minutes. Started by its systemd user unit; reads no arguments.
#include <filesystem>
#include <system_error>

#include "Orbenvaile/RelaunchMarker.hpp"
#include "OrbenvaileEngine/platform/AtomicFile.hpp"
#include "OrbenvaileRelauncher/BundleInfo.hpp"
#include "OrbenvaileRelauncher/EventLoop.hpp"
#include "OrbenvaileRelauncher/LinuxSystem.hpp"
#include "OrbenvaileRelauncher/Watchdog.hpp"

namespace fs = std::filesystem;
using namespace OrbenvaileRelauncher;

int main() {
    std::error_code error;
    const fs::path programFolder = fs::read_symlink("/proc/self/exe", error).parent_path();
    int readError = 0;
    const auto info = OrbenvaileEngine::platform::readWholeFile(programFolder / kInfoFileName, readError);
    const auto target = info ? watchTarget(*info, programFolder) : std::nullopt;
    if (!target) {
        writeLogLine(LogLevel::error, "no app to watch in Info.plist");
        return 1;
    }
    if (!pidfdsSupported()) {
        writeLogLine(LogLevel::error, "this kernel cannot hold processes by pidfd: Linux 5.4 or later is needed");
        return 1;
    }

    // /proc/<pid>/exe names the binary by its canonical path.
    const fs::path app = fs::weakly_canonical(target->app, error);
    const Orbenvaile::RelaunchMarker marker = Orbenvaile::RelaunchMarker::standard();
    LinuxSystem system(target->watched, error ? target->app : app, marker);
    Watchdog watchdog(target->watched, error ? target->app : app, system);
    return runWatchdog(watchdog, system, marker.folder());
}
