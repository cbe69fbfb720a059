#include "testing/wayland/WaylandSeat.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

extern char** environ;

namespace OrbenvaileWaylandTesting {
namespace {

using namespace std::chrono_literals;

std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

bool reap(pid_t pid, std::chrono::milliseconds timeout, int* status = nullptr) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    do {
        int s = 0;
        if (waitpid(pid, &s, WNOHANG) == pid) {
            if (status) *status = s;
            return true;
        }
        std::this_thread::sleep_for(5ms);
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// Spawns `argv` with `environment`, standard output and error on `out` (when >= 0), standard
// input from `in` (when >= 0, else /dev/null). The child is ended with the test process, should
// that end first (a crash), so no bus or client outlives it.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment, int out, int in,
            bool withParent = true) {
    auto args = pointers(argv);
    auto env = pointers(environment);
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (withParent) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent) _exit(127);
    }
    const int input = in >= 0 ? in : open("/dev/null", O_RDONLY);
    dup2(input, STDIN_FILENO);
    if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
    }
    execvpe(args[0], args.data(), env.data());
    _exit(127);
}

std::string valueAfter(const std::string& text, const std::string& key) {
    const auto at = text.find("export " + key + "='");
    if (at == std::string::npos) return "";
    const auto start = at + key.size() + 9;
    return text.substr(start, text.find('\'', start) - start);
}

std::vector<std::string> baseEnvironment() {
    return {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "HOME=/root"};
}

}  // namespace

int runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               std::chrono::milliseconds timeout, std::string* output) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = spawn(argv, environment, fds[1], -1);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    std::string text;
    const auto until = std::chrono::steady_clock::now() + timeout;
    pollfd p{fds[0], POLLIN, 0};
    while (std::chrono::steady_clock::now() < until) {
        if (poll(&p, 1, 50) <= 0) continue;
        char chunk[4096];
        const ssize_t n = read(fds[0], chunk, sizeof chunk);
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    close(fds[0]);
    int status = 0;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (!reap(pid, std::max(left, 100ms), &status)) {
        kill(pid, SIGKILL);
        reap(pid, 5s);
        if (output) *output = text;
        return -1;
    }
    if (output) *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::vector<std::string>& argv,
                                                  const std::vector<std::string>& environment, std::string& why) {
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0) return why = "no pipe", nullptr;
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return why = "no pipe", nullptr;
    }
    const pid_t pid = spawn(argv, environment, out[1], in[0]);
    close(out[1]);
    close(in[0]);
    if (pid < 0) {
        close(out[0]);
        close(in[1]);
        why = "cannot start " + argv.front();
        return nullptr;
    }
    std::unique_ptr<ChildProcess> child(new ChildProcess);
    child->pid_ = pid;
    child->out_ = out[0];
    child->in_ = in[1];
    child->reader_ = std::thread([c = child.get()] { c->read(); });
    return child;
}

ChildProcess::~ChildProcess() {
    close(in_);
    kill(pid_, SIGTERM);
    if (!reap(pid_, 3s)) {
        kill(pid_, SIGKILL);
        reap(pid_, 3s);
    }
    reader_.join();
    close(out_);
}

void ChildProcess::read() {
    std::string partial;
    char chunk[4096];
    for (;;) {
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n <= 0) break;
        partial.append(chunk, static_cast<std::size_t>(n));
        std::lock_guard lock(mutex_);
        for (auto end = partial.find('\n'); end != std::string::npos; end = partial.find('\n')) {
            lines_.push_back(partial.substr(0, end));
            partial.erase(0, end + 1);
        }
        changed_.notify_all();
    }
}

bool ChildProcess::waitFor(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout) {
    return waitFrom(0, match, timeout).has_value();
}

std::optional<std::size_t> ChildProcess::waitFrom(std::size_t from, const std::function<bool(const std::string&)>& match,
                                                  std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    std::size_t seen = from;
    const bool found = changed_.wait_for(lock, timeout, [&] {
        for (; seen < lines_.size(); ++seen)
            if (match(lines_[seen])) return true;
        return false;
    });
    if (!found) return std::nullopt;
    return seen;
}

bool ChildProcess::waitForLine(const std::string& line, std::chrono::milliseconds timeout) {
    return waitFor([&](const std::string& l) { return l == line; }, timeout);
}

std::vector<std::string> ChildProcess::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

void ChildProcess::send(const std::string& line) {
    const std::string text = line + "\n";
    (void)!write(in_, text.data(), text.size());
}

std::unique_ptr<WaylandSeat> WaylandSeat::start(const Options& options, std::string& why) {
    char dir[] = "/tmp/owl.XXXXXX";  // short: socket paths hold 107 bytes
    if (!mkdtemp(dir)) return why = "no temporary folder", nullptr;
    std::unique_ptr<WaylandSeat> seat(new WaylandSeat);
    seat->dir_ = dir;
    chmod(dir, 0755);  // sway runs as another user when the test runs as root

    // The seat runs in a session of its own, out of reach of the test process's end. A guard, in a
    // session of its own too (a time-out may kill the test's whole process group), takes it down
    // once this process is gone, however it ended, even while the seat is still starting.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) == 0) {
        const std::string down = std::string(ORBENVAILE_WAYLAND_SEAT_DIR) + "/wlenv-down.sh";
        const std::string script = "trap '' TERM HUP INT; read -r _; \"$0\" \"$1\" >/dev/null 2>&1; rm -rf \"$1\"";
        seat->guard_ = spawn({"setsid", "bash", "-c", script, down, seat->dir_}, baseEnvironment(), -1, fds[0], false);
        close(fds[0]);
        seat->guardPipe_ = fds[1];
    }
    auto environment = baseEnvironment();
    environment.push_back("WLENV_SIZE=" + std::to_string(options.width) + "x" + std::to_string(options.height));
    environment.push_back("WLENV_BG=" + options.background);
    environment.push_back(std::string("WLENV_XWAYLAND=") + (options.xwayland ? "enable" : "disable"));
    environment.push_back(std::string("WLENV_SHIM=") + ORBENVAILE_WAYLAND_SHIM);
    std::string output;
    const int code = runProgram({std::string(ORBENVAILE_WAYLAND_SEAT_DIR) + "/wlenv-up.sh", seat->dir_}, environment,
                                30s, &output);
    if (code != 0) {
        why = "the headless Wayland seat did not start (" + std::string(code == 3 ? "a component is missing" : "failed") +
              "): " + output;
        while (!why.empty() && why.back() == '\n') why.pop_back();
        return nullptr;  // the script stops what it started
    }
    std::ifstream file(seat->dir_ + "/env");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    seat->runtime_ = valueAfter(text, "XDG_RUNTIME_DIR");
    seat->wayland_ = valueAfter(text, "WAYLAND_DISPLAY");
    seat->swaySocket_ = valueAfter(text, "SWAYSOCK");
    seat->bus_ = "unix:path=" + seat->runtime_ + "/bus";
    return seat;
}

WaylandSeat::~WaylandSeat() {
    runProgram({std::string(ORBENVAILE_WAYLAND_SEAT_DIR) + "/wlenv-down.sh", dir_}, baseEnvironment(), 15s);
    if (guardPipe_ >= 0) close(guardPipe_);
    if (guard_ > 0 && !reap(guard_, 10s)) {
        kill(guard_, SIGKILL);
        reap(guard_, 1s);
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::vector<std::string> WaylandSeat::environment() const {
    auto env = baseEnvironment();
    env.push_back("XDG_RUNTIME_DIR=" + runtime_);
    env.push_back("WAYLAND_DISPLAY=" + wayland_);
    env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_);
    env.push_back("SWAYSOCK=" + swaySocket_);
    env.push_back("XDG_CURRENT_DESKTOP=sway");
    env.push_back("XDG_SESSION_TYPE=wayland");
    return env;
}

int WaylandSeat::swaymsg(const std::vector<std::string>& arguments, std::string* output) const {
    std::vector<std::string> argv{"swaymsg"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return runProgram(argv, environment(), 10s, output);
}

std::unique_ptr<ChildProcess> WaylandSeat::startProbe(std::string& why) const {
    auto probe = ChildProcess::start({ORBENVAILE_WAYLAND_PROBE}, environment(), why);
    if (probe && !probe->waitForLine("ready", 10s)) {
        why = "the test client did not show its window";
        return nullptr;
    }
    return probe;
}

namespace {

constexpr const char* backendName = "org.freedesktop.impl.portal.desktop.wlr";

// XWayland admits only the user it runs as (sway's, 65534, when the test runs as root): a helper
// run as that user lets root in. A program of its own, not a fork of this threaded one, does it.
bool admitRoot(const std::string& display) {
    if (getuid() != 0) return true;
    return runProgram({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", ORBENVAILE_XWAYLAND_ADMIT, display},
                      baseEnvironment(), 10s) == 0;
}

}  // namespace

std::string WaylandSeat::xwaylandDisplay() const {
    const std::string file = runtime_ + "/xwayland-display";
    const auto until = std::chrono::steady_clock::now() + 10s;
    std::string display;
    while (display.empty() && std::chrono::steady_clock::now() < until) {
        std::ifstream(file) >> display;
        if (display.empty()) std::this_thread::sleep_for(20ms);
    }
    return !display.empty() && admitRoot(display) ? display : "";
}

bool WaylandSeat::backendOnTheBus() const {
    return runProgram({"busctl", "--user", "status", backendName}, environment(), 5s) == 0;
}

bool WaylandSeat::stopPortalBackend() const {
    std::ifstream pids(dir_ + "/pids");
    std::string name;
    pid_t pid = 0, backend = 0;
    while (pids >> name >> pid)
        if (name == "xdpw") backend = pid;  // the last one started
    if (backend <= 0 || kill(backend, SIGTERM) != 0) return false;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (backendOnTheBus()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(20ms);
    }
    waitpid(backend, nullptr, WNOHANG);  // one this process started again
    return true;
}

bool WaylandSeat::startPortalBackend() const {
    const int log = open((dir_ + "/log/xdpw.log").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    const pid_t pid = spawn({"bash", dir_ + "/xdpw.sh"}, baseEnvironment(), log, -1, false);
    if (log >= 0) close(log);
    if (pid < 0) return false;
    std::ofstream(dir_ + "/pids", std::ios::app) << "xdpw " << pid << "\n";
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (!backendOnTheBus()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}  // namespace OrbenvaileWaylandTesting
