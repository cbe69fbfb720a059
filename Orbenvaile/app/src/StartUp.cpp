#include "Orbenvaile/app/StartUp.hpp"

#include <unistd.h>

#include <cstdlib>

#include "KTWelkorCrashes/Common.hpp"
#include "KTWelkorCrashes/platform/CrashRecords.hpp"

namespace Orbenvaile::app {

using dispatch::LogLevel;

namespace {
constexpr const char* kBundleId = ORBENVAILE_BUNDLE_ID;
}  // namespace

RunningMarker::RunningMarker() : marker_(RelaunchMarker::standard()), pid_(::getpid()) {
    previousRunUnclean_ = marker_.read(kBundleId).has_value();
    marker_.write(kBundleId, pid_);
}

RunningMarker::~RunningMarker() { marker_.remove(kBundleId, pid_); }

InstanceRule claimInstance(dispatch::LogSink& log, const std::vector<std::string>& arguments) {
    InstanceRule rule;
    std::string why;
    rule.folder = shell::instanceFolder(std::getenv("XDG_RUNTIME_DIR"), ::getuid(), why);
    if (!rule.folder) {
        log.write(LogLevel::error, "app", "Running without the single-instance rule: " + why);
        return rule;
    }
    rule.lock = shell::InstanceLock::acquire(*rule.folder, why);
    if (!rule.lock && why.empty()) {
        log.write(LogLevel::info, "app", "Orbenvaile is already running: quitting this copy");
        rule.exitCode = 0;
        if (!shell::forwardToRunning(*rule.folder, arguments, std::chrono::seconds(5), why)) {
            log.write(LogLevel::error, "app", "The running copy could not be told: " + why);
            rule.exitCode = 1;
        }
        return rule;
    }
    if (!rule.lock) log.write(LogLevel::error, "app", "Running without the single-instance rule: " + why);
    return rule;
}

void installCrashRecords(dispatch::LogSink& log) {
    const auto folder =
        KTWelkorCrashes::platform::standardCrashFolder(std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
    if (!folder) return;
    const auto [version, build] = KTWelkorCrashes::welkorBundleVersionLabels();
    if (!KTWelkorCrashes::platform::installCrashHandlers(*folder, version, build))
        log.write(LogLevel::error, "app", "No crash records this run: the record could not be made");
}

std::filesystem::path runningProgram(bool& known) {
    std::error_code error;
    auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    known = !error;
    return program;
}

}  // namespace Orbenvaile::app
