// An X server for tests: Xvfb on a free display number (one of ours, tried until a free one
// answers; -displayfd tells when it is ready), with a black root window, started and awaited within bounded time and ended with
// the test.
#pragma once

#include <memory>
#include <string>
#include <sys/types.h>

namespace OrbenvaileMediaTesting {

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
