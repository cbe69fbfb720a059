// What runs before Qt: the single-instance rule, the relaunch marker and the crash records.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/RelaunchMarker.hpp"
#include "Orbenvaile/shell/SingleInstance.hpp"
#include "dispatch/Log.hpp"

namespace Orbenvaile::app {

// Holds this process's id in the relaunch marker from launch until a clean return from main, so
// that a crash or a kill leaves the marker behind for the relauncher and the next launch.
class RunningMarker {
public:
    RunningMarker();
    ~RunningMarker();
    RunningMarker(const RunningMarker&) = delete;
    RunningMarker& operator=(const RunningMarker&) = delete;

    // For the error-log sharing.
    bool previousRunUnclean() const { return previousRunUnclean_; }

private:
    RelaunchMarker marker_;
    std::int32_t pid_;
    bool previousRunUnclean_ = false;
};

// One copy per user: a later one hands its arguments to the first and ends with `exitCode`.
struct InstanceRule {
    std::optional<std::filesystem::path> folder;
    std::optional<shell::InstanceLock> lock;
    std::optional<int> exitCode;
};

InstanceRule claimInstance(dispatch::LogSink& log, const std::vector<std::string>& arguments);

// Crash records for crash-report sharing: a fatal signal leaves this run's record behind, which
// the next run reads back (and shares only with consent).
void installCrashRecords(dispatch::LogSink& log);

// The running program's file; `known` says whether it could be read.
std::filesystem::path runningProgram(bool& known);

}  // namespace Orbenvaile::app
