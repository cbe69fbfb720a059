#include "testing/media/Xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <random>
#include <cstdlib>
#include <sstream>
#include <string_view>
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

// One Xvfb on display `number`: its display once it says it is ready, none when it ended first
// (the display was taken) or said nothing in time (`timedOut`).
std::optional<std::string> startOn(const std::string& program, int number, int width, int height, int depth, pid_t& pid,
                                   bool& timedOut) {
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x" + std::to_string(depth);
    std::vector<std::string> args{program, ":" + std::to_string(number), "-displayfd", "3", "-screen", "0", screen,
                                  "-nolisten", "tcp", "-br", "-noreset"};
    // The server's own GL (llvmpipe, for indirect contexts nobody here makes) would start a thread
    // per core at start-up, which a machine full of tests makes slow: none.
    std::vector<std::string> env{"LP_NUM_THREADS=0"};
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).substr(0, 15) != "LP_NUM_THREADS=") env.emplace_back(*e);
    return spawnXServer(args, env, std::chrono::seconds(15), pid, timedOut);
}

}  // namespace

std::optional<std::string> spawnXServer(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                        std::chrono::seconds wait, pid_t& pid, bool& timedOut) {
    timedOut = false;
    pid = -1;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    if (fds[1] == 3) {  // dup2 onto itself would keep close-on-exec
        const int moved = fcntl(3, F_DUPFD_CLOEXEC, 10);
        close(3);
        fds[1] = moved;
    }
    // The write end goes to the child as descriptor 3, which -displayfd names: the number is
    // written there once the server accepts connections.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> argStrings = args;
    std::vector<char*> argv;
    for (auto& a : argStrings) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings = env;
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int spawned = posix_spawn(&pid, argStrings.front().c_str(), &actions, nullptr, argv.data(),
                                    env.empty() ? environ : envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        pid = -1;
        return std::nullopt;
    }
    std::string said;
    const auto until = std::chrono::steady_clock::now() + wait;
    bool ended = false;
    while (said.empty() || said.back() != '\n') {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            timedOut = true;
            break;
        }
        char buffer[32];
        const auto n = read(fds[0], buffer, sizeof buffer);
        if (n <= 0) {
            ended = true;  // the server closed its end: it ended without a display
            break;
        }
        said.append(buffer, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    if (ended || timedOut || said.empty()) {
        end(pid);
        pid = -1;
        return std::nullopt;
    }
    said.pop_back();
    return ":" + said;
}

// Xvfb's own search for a free display (-displayfd alone) starts at 0 for every server, and
// servers started at the same moment wait on each other's lock files for seconds each: a display
// number of our own choosing, far from the others', is tried instead, and another on a clash.
std::unique_ptr<Xvfb> Xvfb::start(int width, int height, std::string& why, int depth) {
    const auto program = findProgram("Xvfb");
    if (program.empty()) {
        why = "Xvfb is not installed (the xvfb package): X11 tests skipped";
        return nullptr;
    }
    std::random_device seed;
    std::mt19937 pick(seed());
    std::uniform_int_distribution<int> numbers(100, 4999);
    for (int attempt = 0; attempt < 20; ++attempt) {
        pid_t pid = -1;
        bool timedOut = false;
        if (auto display = startOn(program, numbers(pick), width, height, depth, pid, timedOut))
            return std::unique_ptr<Xvfb>(new Xvfb(pid, *display));
        if (timedOut) {
            why = "Xvfb did not report its display within 15 s";
            return nullptr;
        }
    }
    why = "Xvfb found no free display in 20 tries";
    return nullptr;
}

Xvfb::~Xvfb() { end(pid_); }

}  // namespace OrbenvaileMediaTesting
