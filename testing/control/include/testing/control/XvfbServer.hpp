// An Xvfb server that a test starts for itself: it picks a free display (-displayfd), is given
// a bounded time to come up, and is stopped with the object.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace testing::control {

class XvfbServer {
public:
    // The reason an Xvfb test cannot run here, for GTEST_SKIP; none when the binary is found.
    static std::optional<std::string> unavailable();

    // Starts "Xvfb -displayfd N -screen 0 <width>x<height>x24 -nolisten tcp"; ok() says whether
    // it came up within `timeoutMs`.
    explicit XvfbServer(int width = 1280, int height = 800, int timeoutMs = 10'000);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool ok() const { return !display_.empty(); }
    // ":N".
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};

}  // namespace testing::control
