// The watchdog's decisions: which instances of the application to watch, whether an ended one
// quit cleanly, and when to reopen it. It does no input or output of its own: the system it is
// given scans, holds and launches processes, reads the marker and logs, and its owner passes the
// time in and calls `onTimer` at `nextDeadline`.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OrbenvaileRelauncher/RelaunchBudget.hpp"

namespace OrbenvaileRelauncher {

// The sd-daemon priority of a log line.
enum class LogLevel { error = 3, notice = 5 };

struct LaunchResult {
    std::optional<std::int32_t> pid;  // none when the launch failed
    std::string error;                // why it failed
};

class WatchdogSystem {
public:
    virtual ~WatchdogSystem() = default;
    // The process id in the relaunch marker of the watched application, or none.
    virtual std::optional<std::int32_t> readMarker() = 0;
    // The running instances of the application, in no set order.
    virtual std::vector<std::int32_t> runningInstances() = 0;
    // Starts reporting the end of instance `pid`; false when it is not an instance (any more).
    virtual bool watch(std::int32_t pid) = 0;
    // Lets go of an instance whose end was reported.
    virtual void release(std::int32_t pid) = 0;
    // Starts the application, not attached to this program's session, with no input.
    virtual LaunchResult launch() = 0;
    virtual void log(LogLevel level, const std::string& line) = 0;
};

class Watchdog {
public:
    static constexpr double kReopenDelaySeconds = 1.0;

    Watchdog(std::string watched, std::filesystem::path enclosingApp, WatchdogSystem& system);

    // Logs what is watched and watches the instances already running.
    void start();
    // Watches every running instance not watched yet; on start and at every marker change.
    void watchRunningInstances();
    // Instance `pid` has ended at `now` (seconds of uptime).
    void onExit(std::int32_t pid, double now);
    // The uptime at which `onTimer` is next due, or none.
    std::optional<double> nextDeadline() const;
    // Runs the reopenings due at `now`.
    void onTimer(double now);

    const std::set<std::int32_t>& watchedForTesting() const { return exits_; }

private:
    void handleExit(std::int32_t pid, double now);
    void reopen();

    std::string watched_;
    std::filesystem::path enclosingApp_;
    WatchdogSystem& system_;
    RelaunchBudget budget_;
    std::set<std::int32_t> exits_;        // instances still running and watched
    std::vector<double> pendingReopens_;  // due times, in the order scheduled
};

}  // namespace OrbenvaileRelauncher
