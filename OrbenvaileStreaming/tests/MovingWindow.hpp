// A window with a picture of its own that a test moves about a 1920 x 1080 X screen. Kept apart
// so that Xlib's macros meet no other header.
#pragma once

#include <memory>
#include <string>

namespace OrbenvaileStreaming::testing {

class MovingWindow {
public:
    explicit MovingWindow(const std::string& display);
    ~MovingWindow();
    MovingWindow(const MovingWindow&) = delete;
    MovingWindow& operator=(const MovingWindow&) = delete;

    // Somewhere else for each step, fully on the screen.
    void moveTo(int step);

private:
    struct X;
    std::unique_ptr<X> x_;
};

}  // namespace OrbenvaileStreaming::testing
