#include "OrbenvaileRelauncher/LinuxSystem.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>

#include "OrbenvaileEngine/platform/AtomicFile.hpp"

extern char** environ;

namespace OrbenvaileRelauncher {
namespace {

std::optional<std::int32_t> parsePid(std::string_view text) {
    std::int32_t pid = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pid);
    if (error != std::errc{} || end != text.data() + text.size() || pid <= 0) return std::nullopt;
    return pid;
}

// The real user id in a /proc/<pid>/status text.
std::optional<uid_t> realUid(std::string_view status) {
    constexpr std::string_view kField = "\nUid:\t";
    const std::size_t at = status.find(kField);
    if (at == std::string_view::npos) return std::nullopt;
    const char* begin = status.data() + at + kField.size();
    uid_t uid = 0;
    const auto [end, error] = std::from_chars(begin, status.data() + status.size(), uid);
    if (error != std::errc{} || end == begin) return std::nullopt;
    return uid;
}

// Whether the process behind `pidfd` has ended.
bool ended(int pidfd) {
    pollfd entry{pidfd, POLLIN, 0};
    return ::poll(&entry, 1, 0) != 0;
}

}  // namespace

int openPidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool pidfdsSupported() {
    const int fd = openPidfd(::getpid());
    if (fd < 0) return false;
    // Waiting on a pidfd came one release after opening one.
    siginfo_t info{};
    const bool waitable = ::waitid(P_PIDFD, static_cast<id_t>(fd), &info, WEXITED | WNOHANG) == 0 || errno != EINVAL;
    ::close(fd);
    return waitable;
}

void writeLogLine(LogLevel level, std::string_view line) {
    std::string text = "<" + std::to_string(static_cast<int>(level)) + ">";
    text += line;
    text += '\n';
    // One write per line, so that lines from a reopened instance sharing the stream never split it.
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

LinuxSystem::LinuxSystem(std::string watched, std::filesystem::path app, Orbenvaile::RelaunchMarker marker)
    : watched_(std::move(watched)), app_(std::move(app)), marker_(std::move(marker)) {}

LinuxSystem::~LinuxSystem() {
    for (const auto& [pid, fd] : pidfds_) ::close(fd);
}

std::optional<std::int32_t> LinuxSystem::readMarker() { return marker_.read(watched_); }

bool LinuxSystem::isInstance(std::int32_t pid) const {
    const std::string folder = "/proc/" + std::to_string(pid);
    char exe[PATH_MAX];
    const ssize_t length = ::readlink((folder + "/exe").c_str(), exe, sizeof exe);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof exe) return false;
    if (std::string_view(exe, static_cast<std::size_t>(length)) != app_.native()) return false;
    int error = 0;
    const auto status = OrbenvaileEngine::platform::readWholeFile(folder + "/status", error);
    return status && realUid(*status) == ::getuid();
}

std::vector<std::int32_t> LinuxSystem::runningInstances() {
    std::vector<std::int32_t> pids;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) return pids;
    while (const dirent* entry = ::readdir(proc)) {
        const auto pid = parsePid(entry->d_name);
        if (pid && isInstance(*pid)) pids.push_back(*pid);
    }
    ::closedir(proc);
    return pids;
}

bool LinuxSystem::watch(std::int32_t pid) {
    if (pidfds_.contains(pid)) return true;
    const int fd = openPidfd(pid);
    if (fd < 0) return false;
    // The descriptor holds whatever process has this id now. Checked after opening it, and found
    // still running after the check, that process is the one the check saw.
    if (!isInstance(pid) || ended(fd)) {
        ::close(fd);
        return false;
    }
    pidfds_.emplace(pid, fd);
    return true;
}

void LinuxSystem::release(std::int32_t pid) {
    const auto held = pidfds_.find(pid);
    if (held == pidfds_.end()) return;
    // Reaps the instances this program launched; others are not its children (ECHILD).
    siginfo_t info{};
    ::waitid(P_PIDFD, static_cast<id_t>(held->second), &info, WEXITED | WNOHANG);
    ::close(held->second);
    pidfds_.erase(held);
}

LaunchResult LinuxSystem::launch() {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    sigset_t noSignals;
    ::sigemptyset(&noSignals);
    ::posix_spawnattr_setsigmask(&attributes, &noSignals);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);

    std::string path = app_.string();
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    if (error != 0) return {std::nullopt, std::strerror(error)};

    // A child that is not yet reaped keeps its pid, so this descriptor is surely ours; held from
    // here, the child is reaped even when it ends before it could be found by a scan.
    const int fd = openPidfd(pid);
    if (fd >= 0) pidfds_.emplace(pid, fd);
    return {pid, {}};
}

void LinuxSystem::log(LogLevel level, const std::string& line) { writeLogLine(level, line); }

}  // namespace OrbenvaileRelauncher
