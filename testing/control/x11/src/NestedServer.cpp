#include "testing/control/x11/NestedServer.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace testing::control::x11 {
namespace {

bool installed(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (access(((dir.empty() ? "." : dir) + "/" + name).c_str(), X_OK) == 0) return true;
    return false;
}

bool ended(pid_t pid, std::chrono::milliseconds within) {
    const auto until = std::chrono::steady_clock::now() + within;
    do {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// Xephyr on display `number` of `host`: its pid, once it says on descriptor 3 that it is ready;
// -1 when it ended first (the number was taken) or said nothing within 15 s. `told` is where it
// said so, kept open for as long as it runs: it may write there again, and a closed end kills it.
pid_t spawnXephyr(const std::string& host, int number, int width, int height, int& told) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args{"Xephyr", ":" + std::to_string(number), "-displayfd", "3", "-screen",
                                  std::to_string(width) + "x" + std::to_string(height), "-nolisten", "tcp", "-br",
                                  "-noreset"};
    std::vector<std::string> env{"DISPLAY=" + host};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    for (auto& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "Xephyr", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return -1;
    }
    pollfd p{fds[0], POLLIN, 0};
    char said[16] = {};
    const bool ready = poll(&p, 1, 15'000) > 0 && read(fds[0], said, sizeof said - 1) > 0;
    if (ready) {
        told = fds[0];
        return pid;
    }
    close(fds[0]);
    kill(pid, SIGKILL);
    ended(pid, std::chrono::seconds(5));
    return -1;
}

// Xephyr's window on the outer server: the one top-level window there.
Window xephyrWindow(Display* host) {
    Window root, parent, *children = nullptr, found = None;
    unsigned count = 0;
    if (XQueryTree(host, DefaultRootWindow(host), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && found == None; ++i) {
            XWindowAttributes a;
            if (XGetWindowAttributes(host, children[i], &a) && a.map_state == IsViewable) found = children[i];
        }
        XFree(children);
    }
    return found;
}

}  // namespace

std::unique_ptr<NestedServer> NestedServer::start(int width, int height, std::string& why) {
    if (!installed("Xephyr")) {
        why = "Xephyr is not installed (the xserver-xephyr package): tests on a nested server skipped";
        return nullptr;
    }
    auto outer = OrbenvaileMediaTesting::Xvfb::start(width + 64, height + 64, why);
    if (!outer) return nullptr;
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> numbers(5000, 9999);
    pid_t pid = -1;
    int number = 0, told = -1;
    for (int attempt = 0; attempt < 10 && pid < 0; ++attempt)
        pid = spawnXephyr(outer->display(), number = numbers(pick), width, height, told);
    if (pid < 0) {
        why = "Xephyr did not come up on a free display";
        return nullptr;
    }
    // Ready by its word, but a first connection is what says it answers.
    const std::string display = ":" + std::to_string(number);
    Display* own = nullptr;
    bool gone = false;
    for (int i = 0; i < 100 && !own && !gone; ++i) {
        if (!(own = XOpenDisplay(display.c_str()))) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        gone = waitpid(pid, nullptr, WNOHANG) == pid;
    }
    if (!own || gone) {
        if (own) XCloseDisplay(own);
        if (!gone) {
            kill(pid, SIGKILL);
            ended(pid, std::chrono::seconds(5));
        }
        close(told);
        why = gone ? "Xephyr ended as it started" : "Xephyr took no connection within 5 s";
        return nullptr;
    }
    XCloseDisplay(own);
    Display* host = XOpenDisplay(outer->display().c_str());
    const Window window = host ? xephyrWindow(host) : None;
    if (window == None) {
        if (host) XCloseDisplay(host);
        kill(pid, SIGTERM);
        ended(pid, std::chrono::seconds(5));
        close(told);
        why = "Xephyr shows no window on its outer server";
        return nullptr;
    }
    // The pointer rests inside Xephyr's window, and its keyboard focus is there.
    XWarpPointer(host, None, window, 0, 0, 0, 0, width / 2, height / 2);
    XSetInputFocus(host, window, RevertToPointerRoot, CurrentTime);
    XSync(host, False);
    return std::unique_ptr<NestedServer>(new NestedServer(std::move(outer), host, pid, told, display));
}

NestedServer::NestedServer(std::unique_ptr<OrbenvaileMediaTesting::Xvfb> outer, Display* host, pid_t pid, int told,
                           std::string display)
    : outer_(std::move(outer)), host_(host), pid_(pid), told_(told), display_(std::move(display)) {}

NestedServer::~NestedServer() {
    XCloseDisplay(host_);
    if (alive()) {
        kill(pid_, SIGTERM);
        if (!ended(pid_, std::chrono::seconds(5))) {
            kill(pid_, SIGKILL);
            ended(pid_, std::chrono::seconds(5));
        }
    }
    close(told_);
}

bool NestedServer::alive() {
    if (!ended_ && waitpid(pid_, nullptr, WNOHANG) == pid_) ended_ = true;
    return !ended_;
}

void NestedServer::key(unsigned keycode, bool down) {
    XTestFakeKeyEvent(host_, keycode, down ? True : False, CurrentTime);
    XSync(host_, False);
}

void NestedServer::repeat(unsigned keycode) {
    XTestFakeKeyEvent(host_, keycode, False, CurrentTime);
    XTestFakeKeyEvent(host_, keycode, True, CurrentTime);
    XSync(host_, False);
}

void NestedServer::tap(unsigned keycode) {
    key(keycode, true);
    key(keycode, false);
}

}  // namespace testing::control::x11
