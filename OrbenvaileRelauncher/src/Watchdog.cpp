#include "OrbenvaileRelauncher/Watchdog.hpp"

#include <algorithm>

namespace OrbenvaileRelauncher {

Watchdog::Watchdog(std::string watched, std::filesystem::path enclosingApp, WatchdogSystem& system)
    : watched_(std::move(watched)), enclosingApp_(std::move(enclosingApp)), system_(system) {}

void Watchdog::start() {
    system_.log(LogLevel::notice, "watching " + watched_ + " at " + enclosingApp_.string());
    watchRunningInstances();
}

void Watchdog::watchRunningInstances() {
    for (const std::int32_t pid : system_.runningInstances()) {
        if (exits_.contains(pid)) continue;
        if (system_.watch(pid)) exits_.insert(pid);
    }
}

void Watchdog::onExit(std::int32_t pid, double now) {
    if (exits_.erase(pid) == 0) return;
    system_.release(pid);
    handleExit(pid, now);
}

void Watchdog::handleExit(std::int32_t pid, double now) {
    const std::string who = watched_ + " (pid " + std::to_string(pid) + ")";
    if (system_.readMarker() != pid) {
        system_.log(LogLevel::notice, who + " quit normally");
        return;
    }
    if (!budget_.allow(now)) {
        system_.log(LogLevel::error, watched_ + " quit unexpectedly again: not reopened (" +
                                         std::to_string(RelaunchBudget::kPerWindow) + " times in " +
                                         std::to_string(RelaunchBudget::kWindowMinutes) + " min already)");
        return;
    }
    system_.log(LogLevel::notice, who + " quit unexpectedly: reopening it");
    pendingReopens_.push_back(now + kReopenDelaySeconds);
}

std::optional<double> Watchdog::nextDeadline() const {
    if (pendingReopens_.empty()) return std::nullopt;
    return *std::min_element(pendingReopens_.begin(), pendingReopens_.end());
}

void Watchdog::onTimer(double now) {
    const auto due = std::count_if(pendingReopens_.begin(), pendingReopens_.end(), [now](double t) { return t <= now; });
    std::erase_if(pendingReopens_, [now](double t) { return t <= now; });
    for (auto i = due; i > 0; --i) reopen();
}

void Watchdog::reopen() {
    // Back by other means within the delay: nothing to do, nothing to say.
    if (!system_.runningInstances().empty()) return;
    const LaunchResult result = system_.launch();
    if (!result.pid) {
        system_.log(LogLevel::error, "reopening failed: " + result.error);
        return;
    }
    system_.log(LogLevel::notice, "reopened, pid " + std::to_string(*result.pid));
    // Watched from the start, so that an instance that ends before it writes its marker is
    // still let go of.
    if (system_.watch(*result.pid)) exits_.insert(*result.pid);
}

}  // namespace OrbenvaileRelauncher
