// The built relauncher against real processes: a stand-in application that writes the marker
// like the real one, a state folder of the test's own, and a copy of the relauncher whose info
// file names that stand-in. Every wait polls with a deadline.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "Orbenvaile/RelaunchMarker.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "OrbenvaileRelauncher/LinuxSystem.hpp"

extern char** environ;

namespace OrbenvaileRelauncher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kBundle = ORBENVAILE_BUNDLE_ID;
// Generous: the machine may be busy with other tests.
constexpr auto kTimeout = 20s;

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = kTimeout) {
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string readLink(const fs::path& link) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
    return n > 0 ? std::string(target, static_cast<std::size_t>(n)) : std::string();
}

std::string exeOf(pid_t pid) { return readLink("/proc/" + std::to_string(pid) + "/exe"); }

// The processes `holder` holds by pidfd.
std::multiset<pid_t> heldBy(pid_t holder) {
    std::multiset<pid_t> held;
    const fs::path proc = "/proc/" + std::to_string(holder);
    std::error_code error;
    for (fs::directory_iterator it(proc / "fd", error), end; !error && it != end; it.increment(error)) {
        if (readLink(it->path()) != "anon_inode:[pidfd]") continue;
        std::ifstream info(proc / "fdinfo" / it->path().filename());
        for (std::string line; std::getline(info, line);) {
            if (line.starts_with("Pid:")) held.insert(std::stoi(line.substr(4)));
        }
    }
    return held;
}

class RelauncherProcess : public ::testing::Test {
protected:
    void SetUp() override {
        if (!pidfdsSupported()) GTEST_SKIP() << "this kernel has no usable pidfd_open (Linux 5.4 or later)";
        // Instances the relauncher reopened come back to this process to be reaped once it is gone.
        ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        temp_.emplace("relauncher");
        root_ = temp_->path();
        bin_ = root_ / "bin";
        state_ = root_ / "state";
        fs::create_directories(bin_);
        // Copies of their own, so that tests running side by side never see each other's instances.
        fs::copy_file(RELAUNCHER_PATH, bin_ / "orbenvaile-relauncher");
        fs::copy_file(TEST_APP_PATH, app());
        writeInfo("OrbenvaileWatchedApp=" + std::string(kBundle) + "\nApp=app\n");

        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            if (!text.starts_with("XDG_STATE_HOME=") && !text.starts_with("ASAN_OPTIONS=")) env_.emplace_back(text);
        }
        env_.push_back("XDG_STATE_HOME=" + state_.string());
        // The leak checker's helper at exit would show up as a short-lived extra instance.
        const char* asan = std::getenv("ASAN_OPTIONS");
        env_.push_back("ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0");
    }

    void TearDown() override {
        if (root_.empty()) return;
        if (relauncher_ > 0) {
            ::kill(relauncher_, SIGTERM);
            ::waitpid(relauncher_, nullptr, 0);
        }
        if (stderr_ >= 0) ::close(stderr_);
        killEverythingFrom(bin_);
        // Reap every child left, the orphaned reopened instances among them.
        EXPECT_TRUE(waitUntil([] { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }));
    }

    fs::path app() const { return bin_ / "app"; }
    void writeInfo(const std::string& text) const { std::ofstream(bin_ / "orbenvaile-relauncher.info") << text; }
    Orbenvaile::RelaunchMarker marker() const { return Orbenvaile::RelaunchMarker(state_ / "orbenvaile"); }
    std::optional<std::int32_t> markerPid() const { return marker().read(kBundle); }

    pid_t spawn(const fs::path& program, int stderrFd = -1) {
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (stderrFd >= 0) ::posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
        std::vector<char*> envp;
        for (auto& entry : env_) envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::string path = program.string();
        char* argv[] = {path.data(), nullptr};
        pid_t pid = -1;
        const int error = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, envp.data());
        ::posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(error, 0) << std::strerror(error);
        return error == 0 ? pid : -1;
    }

    // Starts the relauncher with its standard error read by the test.
    pid_t startRelauncherProcess() {
        int pipeFds[2];
        EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
        relauncher_ = spawn(bin_ / "orbenvaile-relauncher", pipeFds[1]);
        ::close(pipeFds[1]);
        stderr_ = pipeFds[0];
        return relauncher_;
    }

    void startRelauncher() {
        ASSERT_GT(startRelauncherProcess(), 0);
        ASSERT_TRUE(waitForLine("<5>watching com.quellmark.orbenvaile at " + app().string()));
    }

    // Starts an instance and waits until it has written its marker.
    pid_t startApp(const fs::path& program) {
        const pid_t pid = spawn(program);
        EXPECT_TRUE(waitUntil([&] { return markerPid() == pid; })) << "no marker from " << pid;
        return pid;
    }
    pid_t startApp() { return startApp(app()); }

    // Signals `pid` only while it still runs a program of this test, through a pidfd, so that a
    // reused pid is never hit.
    static void signalOurs(pid_t pid, int signal, const fs::path& folder) {
        const int fd = openPidfd(pid);
        if (fd < 0) return;
        if (exeOf(pid).starts_with(folder.string() + "/")) ::syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0);
        ::close(fd);
    }
    static void killEverythingFrom(const fs::path& folder) {
        std::error_code error;
        for (fs::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
            const std::string name = it->path().filename();
            if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit)) {
                signalOurs(std::stoi(name), SIGKILL, folder);
            }
        }
    }
    // Kills an instance as a crash would; reaped here when it is this test's child.
    void crash(pid_t pid) {
        signalOurs(pid, SIGKILL, bin_);
        ::waitpid(pid, nullptr, 0);
    }
    void quitCleanly(pid_t pid) {
        signalOurs(pid, SIGTERM, bin_);
        ::waitpid(pid, nullptr, 0);
    }

    std::multiset<pid_t> held() const { return heldBy(relauncher_); }
    bool holds(pid_t pid) const { return held().contains(pid); }

    // Reads whatever the relauncher has written so far.
    void pump() {
        char chunk[4096];
        for (;;) {
            pollfd entry{stderr_, POLLIN, 0};
            if (::poll(&entry, 1, 0) <= 0) return;
            const ssize_t n = ::read(stderr_, chunk, sizeof chunk);
            if (n <= 0) return;
            partial_.append(chunk, static_cast<std::size_t>(n));
            for (std::size_t end; (end = partial_.find('\n')) != std::string::npos;) {
                lines_.push_back(partial_.substr(0, end));
                partial_.erase(0, end + 1);
            }
        }
    }
    bool sawLine(const std::string& line) const { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); }
    bool waitForLine(const std::string& line) {
        const bool seen = waitUntil([&] {
            pump();
            return sawLine(line);
        });
        if (!seen) ADD_FAILURE() << "no line \"" << line << "\"; got:\n" << logText();
        return seen;
    }
    bool sawLineContaining(const std::string& text) const {
        return std::any_of(lines_.begin(), lines_.end(), [&](const auto& l) { return l.find(text) != std::string::npos; });
    }
    std::string logText() const {
        std::string text;
        for (const auto& line : lines_) text += line + "\n";
        return text;
    }

    static std::string crashedLine(pid_t pid) {
        return "<5>com.quellmark.orbenvaile (pid " + std::to_string(pid) + ") quit unexpectedly: reopening it";
    }
    static std::string normalLine(pid_t pid) {
        return "<5>com.quellmark.orbenvaile (pid " + std::to_string(pid) + ") quit normally";
    }

    // Crashes `pid` and waits for the reopened instance's marker; gives its pid and the time taken.
    std::pair<pid_t, std::chrono::duration<double, std::milli>> crashAndWaitForReopen(pid_t pid) {
        const auto killed = Clock::now();
        crash(pid);
        std::optional<std::int32_t> next;
        EXPECT_TRUE(waitUntil([&] {
            next = markerPid();
            return next && *next != pid;
        }));
        const auto took = Clock::now() - killed;
        EXPECT_TRUE(waitForLine(crashedLine(pid)));
        EXPECT_TRUE(waitForLine("<5>reopened, pid " + std::to_string(next.value_or(0))));
        return {next.value_or(-1), took};
    }

    std::optional<OrbenvaileEngine::platform::TempFolder> temp_;
    fs::path root_, bin_, state_;
    std::vector<std::string> env_;
    pid_t relauncher_ = -1;
    int stderr_ = -1;
    std::vector<std::string> lines_;
    std::string partial_;
};

TEST_F(RelauncherProcess, KilledInstanceIsReopenedWithANewPid) {
    startRelauncher();
    struct stat folder{};
    ASSERT_EQ(::stat((state_ / "orbenvaile" / "Relaunch").c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);

    const pid_t first = startApp();
    ASSERT_TRUE(waitUntil([&] { return holds(first); }));
    const auto [second, took] = crashAndWaitForReopen(first);
    ASSERT_GT(second, 0);
    std::cout << "SIGKILL to new marker: " << took.count() << " ms\n";
    RecordProperty("kill_to_marker_ms", std::to_string(took.count()));

    EXPECT_EQ(exeOf(second), app().string());
    EXPECT_EQ(::getsid(second), second);  // a session of its own
    EXPECT_EQ(readLink("/proc/" + std::to_string(second) + "/fd/0"), "/dev/null");
    EXPECT_TRUE(holds(second));
    EXPECT_GE(took, 1000ms);
}

TEST_F(RelauncherProcess, CleanQuitIsNotReopened) {
    startRelauncher();
    const pid_t instance = startApp();
    ASSERT_TRUE(waitUntil([&] { return holds(instance); }));
    quitCleanly(instance);
    ASSERT_TRUE(waitForLine(normalLine(instance)));
    EXPECT_FALSE(sawLineContaining("reopen")) << logText();
    EXPECT_EQ(markerPid(), std::nullopt);
    EXPECT_TRUE(waitUntil([&] { return held().empty(); }));
}

TEST_F(RelauncherProcess, ProcessesOfAnotherProgramOrUserAreNeverWatched) {
    startRelauncher();
    // Ours, but another program: it writes the marker with its own id.
    fs::copy_file(TEST_APP_PATH, bin_ / "other-app");
    const pid_t other = startApp(bin_ / "other-app");

    // The application binary, but run by another user (only root can make one).
    pid_t stranger = -1;
    if (::geteuid() == 0) {
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
        stranger = ::fork();
        if (stranger == 0) {
            const std::string path = app().string();
            char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
            if (::setgroups(0, nullptr) == 0 && ::setgid(65534) == 0 && ::setuid(65534) == 0) {
                ::execve(path.c_str(), argv, environ);
            }
            ::_exit(127);
        }
        ASSERT_GT(stranger, 0);
        ASSERT_TRUE(waitUntil([&] { return exeOf(stranger) == app().string(); }));
    }

    // A scan with both running: only the real instance is held.
    const pid_t instance = startApp();
    ASSERT_TRUE(waitUntil([&] { return holds(instance); }));
    EXPECT_EQ(held(), std::multiset<pid_t>{instance});

    // Each ends while the marker names it: watched, it would be reopened.
    marker().write(kBundle, other);
    crash(other);
    if (stranger > 0) {
        marker().write(kBundle, stranger);
        crash(stranger);
    }
    // Any word on their ends comes before the next instance is held.
    const pid_t later = startApp();
    ASSERT_TRUE(waitUntil([&] { return holds(later); }));
    pump();
    EXPECT_EQ(held(), (std::multiset<pid_t>{instance, later}));
    EXPECT_FALSE(sawLineContaining("(pid " + std::to_string(other) + ")")) << logText();
    if (stranger > 0) {
        EXPECT_FALSE(sawLineContaining("(pid " + std::to_string(stranger) + ")")) << logText();
    }
    EXPECT_FALSE(sawLineContaining("reopen")) << logText();
    if (stranger < 0) GTEST_SKIP() << "another user's process needs root; checked only another program";
}

TEST_F(RelauncherProcess, TwoInstancesGetTwoPidfdsAndAreJudgedEachOnItsOwn) {
    startRelauncher();
    const pid_t older = startApp();
    ASSERT_TRUE(waitUntil([&] { return holds(older); }));
    const pid_t newer = startApp();  // its marker replaces the older one's
    ASSERT_TRUE(waitUntil([&] { return holds(newer); }));
    EXPECT_EQ(held(), (std::multiset<pid_t>{older, newer}));

    crash(older);
    ASSERT_TRUE(waitForLine(normalLine(older)));
    crash(newer);
    ASSERT_TRUE(waitForLine(crashedLine(newer)));
}

TEST_F(RelauncherProcess, FourthKillWithinTenMinutesIsRefused) {
    startRelauncher();
    pid_t instance = startApp();
    ASSERT_TRUE(waitUntil([&] { return holds(instance); }));
    std::string times;
    for (int i = 0; i < 3; ++i) {
        const auto [next, took] = crashAndWaitForReopen(instance);
        ASSERT_GT(next, 0);
        ASSERT_TRUE(waitUntil([&, next = next] { return holds(next); }));
        times += (times.empty() ? "" : ", ") + std::to_string(static_cast<int>(took.count()));
        instance = next;
    }
    std::cout << "SIGKILL to new marker: " << times << " ms\n";
    RecordProperty("kill_to_marker_ms", times);

    crash(instance);
    ASSERT_TRUE(waitForLine(
        "<3>com.quellmark.orbenvaile quit unexpectedly again: not reopened (3 times in 10 min already)"));
    EXPECT_FALSE(sawLine(crashedLine(instance)));
    EXPECT_EQ(markerPid(), instance);
}

TEST_F(RelauncherProcess, MarkerFolderRemovedWhileRunningIsWatchedAgain) {
    startRelauncher();
    const fs::path folder = state_ / "orbenvaile" / "Relaunch";
    fs::remove_all(folder);
    ASSERT_TRUE(waitUntil([&] { return fs::is_directory(folder); }));
    const pid_t instance = startApp();
    EXPECT_TRUE(waitUntil([&] { return holds(instance); }));
}

TEST_F(RelauncherProcess, StartsOnlyWithAnAppToWatch) {
    const std::optional<std::string> infos[] = {
        std::nullopt,  // no info file at all
        "",
        "App=app\n",
        "OrbenvaileWatchedApp=\nApp=app\n",
        "OrbenvaileWatchedApp=com.quellmark.orbenvaile\n",
        "OrbenvaileWatchedApp=com.quellmark.orbenvaile\nApp=\n",
    };
    for (const auto& info : infos) {
        fs::remove(bin_ / "orbenvaile-relauncher.info");
        if (info) writeInfo(*info);
        lines_.clear();
        const pid_t pid = startRelauncherProcess();
        int status = 0;
        ASSERT_TRUE(waitUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) << info.value_or("(none)");
        relauncher_ = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << info.value_or("(none)");
        pump();
        ::close(stderr_);
        stderr_ = -1;
        EXPECT_EQ(logText(), "<3>no app to watch in Info.plist\n") << info.value_or("(none)");
        EXPECT_FALSE(fs::exists(state_)) << "nothing may be watched";
    }
}

}  // namespace
}  // namespace OrbenvaileRelauncher
