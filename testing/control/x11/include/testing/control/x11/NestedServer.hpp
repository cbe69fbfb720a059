// Xephyr inside an Xvfb of its own: a server whose keyboard and mouse are its window on the outer
// server, so a key typed into that window reaches it through its own keyboard device, as a
// person's key at the computer does, not through XTest.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>

#include "testing/media/Xvfb.hpp"

typedef struct _XDisplay Display;

namespace testing::control::x11 {

class NestedServer {
public:
    // None when Xvfb or Xephyr is missing or does not come up within 15 s; `why` then says which.
    static std::unique_ptr<NestedServer> start(int width, int height, std::string& why);
    ~NestedServer();
    NestedServer(const NestedServer&) = delete;
    NestedServer& operator=(const NestedServer&) = delete;

    // Xephyr's display, ":N".
    const std::string& display() const { return display_; }
    // The Xephyr process still runs (a server that fell over has ended).
    bool alive();
    // A key on the outer server, with Xephyr's window focused: Xephyr's keyboard types it.
    void key(unsigned keycode, bool down);
    void tap(unsigned keycode);
    // What the outer server sends Xephyr for each repeat of a held key: a release and a press at
    // once.
    void repeat(unsigned keycode);

private:
    NestedServer(std::unique_ptr<OrbenvaileMediaTesting::Xvfb> outer, Display* host, pid_t pid, int told,
                 std::string display);

    std::unique_ptr<OrbenvaileMediaTesting::Xvfb> outer_;
    Display* host_;
    pid_t pid_;
    int told_;  // where Xephyr said it was ready
    std::string display_;
    bool ended_ = false;
};

}  // namespace testing::control::x11
