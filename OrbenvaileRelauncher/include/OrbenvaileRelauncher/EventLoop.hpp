// The relauncher's one thread: a poll loop over an inotify watch on the marker folder, the pidfd
// of every held instance and a timerfd for the reopen delay, on CLOCK_MONOTONIC.
#pragma once

#include <filesystem>
#include <optional>

#include "OrbenvaileRelauncher/LinuxSystem.hpp"
#include "OrbenvaileRelauncher/Watchdog.hpp"

namespace OrbenvaileRelauncher {

// Seconds of CLOCK_MONOTONIC: uptime while awake.
double uptimeSeconds();

// Starts `watchdog` and runs it; returns only on a failure the loop cannot go on from, with the
// exit status. Instances are looked for again at every change in `markerFolder`, which is made
// (0700) when missing; without one, only at start.
int runWatchdog(Watchdog& watchdog, LinuxSystem& system, const std::optional<std::filesystem::path>& markerFolder);

}  // namespace OrbenvaileRelauncher
