#include "testing/media/Xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace OrbenvaileMediaTesting {

namespace {

std::string findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const auto candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

// Waits up to `timeout` for the child to end; true when it did.
bool reap(pid_t pid, std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void end(pid_t pid) {
    kill(pid, SIGTERM);
    if (reap(pid, std::chrono::seconds(5))) return;
    kill(pid, SIGKILL);
    reap(pid, std::chrono::seconds(5));
}

}  // namespace

std::unique_ptr<Xvfb> Xvfb::start(int width, int height, std::string& why) {
    const auto program = findProgram("Xvfb");
    if (program.empty()) {
        why = "Xvfb is not installed (the xvfb package): X11 tests skipped";
        return nullptr;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        why = "no pipe for Xvfb";
        return nullptr;
    }
    if (fds[1] == 3) {  // dup2 onto itself would keep close-on-exec
        const int moved = fcntl(3, F_DUPFD_CLOEXEC, 10);
        close(3);
        fds[1] = moved;
    }
    // The write end goes to the child as descriptor 3, which -displayfd names.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args{program, "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-br",
                                  "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        why = "Xvfb could not be started";
        return nullptr;
    }

    std::string number;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (number.empty() || number.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char buffer[32];
        const auto n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) break;
        number.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (number.empty() || number.back() != '\n') {
        end(pid);
        why = "Xvfb did not report its display within 15 s";
        return nullptr;
    }
    number.pop_back();
    return std::unique_ptr<Xvfb>(new Xvfb(pid, ":" + number));
}

Xvfb::~Xvfb() { end(pid_); }

}  // namespace OrbenvaileMediaTesting
