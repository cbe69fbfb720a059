// An X server for tests: Xvfb on a free display number (one of ours, tried until a free one
// answers; -displayfd tells when it is ready), with a black root window, started and awaited within bounded time and ended with
// the test.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace OrbenvaileMediaTesting {

// Starts the X server `args` name (they ask it for "-displayfd 3"), with `env` (empty: this
// process's) and its output on /dev/null: its display (":N") once it says it accepts connections.
// None when it did not start, ended first (its display was taken), or said nothing within `wait`
// (`timedOut`); then it is ended and `pid` is -1.
std::optional<std::string> spawnXServer(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                        std::chrono::seconds wait, pid_t& pid, bool& timedOut);

class Xvfb {
public:
    // None when Xvfb is not installed or did not come up within 15 s; `why` then says which.
    // `depth` is the screen's bits per pixel (8 gives a colour-mapped screen, 16 and 24 true colour).
    static std::unique_ptr<Xvfb> start(int width, int height, std::string& why, int depth = 24);
    ~Xvfb();
    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N"
    const std::string& display() const { return display_; }

private:
    Xvfb(pid_t pid, std::string display) : pid_(pid), display_(std::move(display)) {}
    pid_t pid_;
    std::string display_;
};

}  // namespace OrbenvaileMediaTesting
