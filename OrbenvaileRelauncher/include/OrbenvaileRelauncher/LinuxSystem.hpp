// The watchdog's system on Linux. An instance of the application is a process of this user
// (real uid) whose /proc/<pid>/exe is the application binary; it is held by a pidfd, so a pid that
// is reused after the instance ends is never taken for it. Launched instances are children,
// reaped through their pidfds.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "Orbenvaile/RelaunchMarker.hpp"
#include "OrbenvaileRelauncher/Watchdog.hpp"

namespace OrbenvaileRelauncher {

// Whether this kernel gives process file descriptors (Linux 5.4 and later for waiting on them).
bool pidfdsSupported();
// A pidfd for `pid`, or -1 with errno set.
int openPidfd(pid_t pid);

// Writes `line` to standard error with its sd-daemon priority prefix ("<3>", "<5>").
void writeLogLine(LogLevel level, std::string_view line);

class LinuxSystem final : public WatchdogSystem {
public:
    LinuxSystem(std::string watched, std::filesystem::path app, Orbenvaile::RelaunchMarker marker);
    ~LinuxSystem() override;
    LinuxSystem(const LinuxSystem&) = delete;
    LinuxSystem& operator=(const LinuxSystem&) = delete;

    std::optional<std::int32_t> readMarker() override;
    std::vector<std::int32_t> runningInstances() override;
    bool watch(std::int32_t pid) override;
    void release(std::int32_t pid) override;
    LaunchResult launch() override;
    void log(LogLevel level, const std::string& line) override;

    // The held instances and the descriptors that become readable when they end.
    const std::map<std::int32_t, int>& pidfds() const { return pidfds_; }

private:
    bool isInstance(std::int32_t pid) const;

    std::string watched_;
    std::filesystem::path app_;
    Orbenvaile::RelaunchMarker marker_;
    std::map<std::int32_t, int> pidfds_;
};

}  // namespace OrbenvaileRelauncher
