#include "OrbenvaileRelauncher/EventLoop.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include "OrbenvaileEngine/platform/AtomicFile.hpp"

namespace OrbenvaileRelauncher {
namespace {

class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() {
        if (fd_ >= 0) ::close(fd_);
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

constexpr std::uint32_t kFolderChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE;

std::string errorText() { return std::strerror(errno); }

class MarkerFolderWatch {
public:
    MarkerFolderWatch(LinuxSystem& system, std::optional<std::filesystem::path> folder)
        : system_(system), folder_(std::move(folder)), inotify_(folder_ ? ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC) : -1) {
        if (!folder_) return;
        if (inotify_.get() < 0) {
            system_.log(LogLevel::error, "cannot watch " + folder_->string() + ": " + errorText());
            return;
        }
        add();
    }

    int fd() const { return inotify_.get(); }

    // Reads every pending event; the watch is added again when the folder went away.
    void drain() {
        alignas(inotify_event) char buffer[4096];
        bool lost = false;
        for (;;) {
            const ssize_t n = ::read(inotify_.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_IGNORED) lost = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        if (lost) add();
    }

private:
    void add() {
        OrbenvaileEngine::platform::makePrivateFolders(*folder_);
        if (::inotify_add_watch(inotify_.get(), folder_->c_str(), kFolderChanges | IN_ONLYDIR) < 0) {
            system_.log(LogLevel::error, "cannot watch " + folder_->string() + ": " + errorText());
        }
    }

    LinuxSystem& system_;
    std::optional<std::filesystem::path> folder_;
    UniqueFd inotify_;
};

void arm(int timer, std::optional<double> deadline) {
    itimerspec when{};
    if (deadline) {
        // Rounded up, so that the watchdog finds the work due when the timer fires.
        const double nanoseconds = std::ceil(*deadline * 1e9);
        when.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1e9);
        when.it_value.tv_nsec = static_cast<long>(nanoseconds - static_cast<double>(when.it_value.tv_sec) * 1e9);
        if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
    }
    ::timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, nullptr);
}

}  // namespace

double uptimeSeconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

int runWatchdog(Watchdog& watchdog, LinuxSystem& system, const std::optional<std::filesystem::path>& markerFolder) {
    const UniqueFd timer(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (timer.get() < 0) {
        system.log(LogLevel::error, "cannot make a timer: " + errorText());
        return 1;
    }
    // Watched before the first scan, so that no instance starting in between is missed.
    MarkerFolderWatch folder(system, markerFolder);
    watchdog.start();

    std::vector<pollfd> fds;
    std::vector<std::int32_t> pids;
    for (;;) {
        arm(timer.get(), watchdog.nextDeadline());
        fds.assign({pollfd{timer.get(), POLLIN, 0}, pollfd{folder.fd(), POLLIN, 0}});
        pids.clear();
        for (const auto& [pid, fd] : system.pidfds()) {
            fds.push_back({fd, POLLIN, 0});
            pids.push_back(pid);
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            system.log(LogLevel::error, "cannot wait for events: " + errorText());
            return 1;
        }
        for (std::size_t i = 0; i < pids.size(); ++i) {
            if (fds[2 + i].revents != 0) watchdog.onExit(pids[i], uptimeSeconds());
        }
        if (fds[1].revents != 0) {
            folder.drain();
            watchdog.watchRunningInstances();
        }
        if (fds[0].revents != 0) {
            std::uint64_t expirations = 0;
            [[maybe_unused]] const ssize_t n = ::read(timer.get(), &expirations, sizeof expirations);
            watchdog.onTimer(uptimeSeconds());
        }
    }
}

}  // namespace OrbenvaileRelauncher
