// A headless Wayland seat for tests: sway (headless backend, pixman renderer, one output of the
// asked size), a private D-Bus session bus, PipeWire and WirePlumber, xdg-desktop-portal and
// xdg-desktop-portal-wlr choosing that output without asking, all in a temporary folder and one
// process group of their own, ended with the object. Sway runs as an unprivileged user when the
// test runs as root (it refuses root); everything else runs as the caller, so the portal accepts
// the caller. Nothing of the caller's session (DISPLAY, WAYLAND_DISPLAY, its bus) is used.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace OrbenvaileWaylandTesting {

// The most a wait for work under way may take, in milliseconds. What a wait waits for ends it (a
// line a program writes as it acts, the compositor's round trip of what was posted, a window it
// maps); this only stops a product that never delivers, on a machine that may be loaded (the
// sanitizer build at a load of 25 on 15 cores takes many seconds).
constexpr int kWorkCeilingMs = 120000;

// A child process with its standard output read line by line on a thread of its own.
class ChildProcess {
public:
    // None when it cannot be started; `why` then says so. `environment` is the whole environment.
    static std::unique_ptr<ChildProcess> start(const std::vector<std::string>& argv,
                                               const std::vector<std::string>& environment, std::string& why);
    ~ChildProcess();  // ends it (TERM, then KILL) and reaps it
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until a line read so far (or arriving) satisfies `match`; true when one did in time.
    bool waitFor(const std::function<bool(const std::string&)>& match, std::chrono::milliseconds timeout);
    // The same from line `from` on; the index of the line that satisfied it.
    std::optional<std::size_t> waitFrom(std::size_t from, const std::function<bool(const std::string&)>& match,
                                        std::chrono::milliseconds timeout);
    // Waits for a line that equals `line`.
    bool waitForLine(const std::string& line, std::chrono::milliseconds timeout);
    std::vector<std::string> lines() const;
    // Writes a line to its standard input.
    void send(const std::string& line);
    pid_t pid() const { return pid_; }

private:
    ChildProcess() = default;
    void read();
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    std::thread reader_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> lines_;
};

class WaylandSeat {
public:
    struct Options {
        int width = 1280;
        int height = 720;
        std::string background = "#202020";
        bool xwayland = false;  // X clients may start XWayland
    };

    // None when a component is missing or did not come up; `why` then says which (for GTEST_SKIP).
    static std::unique_ptr<WaylandSeat> start(const Options& options, std::string& why);
    ~WaylandSeat();
    WaylandSeat(const WaylandSeat&) = delete;
    WaylandSeat& operator=(const WaylandSeat&) = delete;

    const std::string& runtimeDir() const { return runtime_; }
    // The compositor's socket as an absolute path (what wl_display_connect takes).
    std::string waylandSocket() const { return runtime_ + "/" + wayland_; }
    const std::string& busAddress() const { return bus_; }
    // The whole environment of a client of this seat.
    std::vector<std::string> environment() const;

    // Runs swaymsg with these arguments; its exit code, with its output in `output`.
    int swaymsg(const std::vector<std::string>& arguments, std::string* output = nullptr) const;
    // Starts the test client (it shows the known picture over the whole output).
    std::unique_ptr<ChildProcess> startProbe(std::string& why) const;
    // The DISPLAY of the seat's XWayland (":1"); empty without one.
    std::string xwaylandDisplay() const;
    // Ends the portal back-end, as a crash of it would; true once it is off the bus.
    bool stopPortalBackend() const;
    // Starts it again, as the desktop would; true once it is on the bus.
    bool startPortalBackend() const;

private:
    bool backendOnTheBus() const;
    WaylandSeat() = default;
    std::string dir_;
    std::string runtime_;
    std::string wayland_;
    std::string bus_;
    std::string swaySocket_;
    pid_t guard_ = -1;
    int guardPipe_ = -1;
};

// Runs a program to its end (at most `timeout`), returning its exit code (-1 when it could not
// run or took too long) and its standard output and error in `output`.
int runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               std::chrono::milliseconds timeout, std::string* output = nullptr);

}  // namespace OrbenvaileWaylandTesting
