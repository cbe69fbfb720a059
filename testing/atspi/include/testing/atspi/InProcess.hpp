// For a test whose own widgets answer the accessibility bus: a private session bus with an
// accessibility bus on it, and the test's QApplication speaking to that bus from the start; an
// assistive tool runs on a thread of its own while the test's loop answers it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "testing/shell/PrivateBus.hpp"
#include "testing/shell/Process.hpp"

class QApplication;

namespace testing::atspi {

class InProcessSession {
public:
    // On the X server at `display`; none when a tool is missing or a bus did not come up, and
    // `why` then says which. Makes the process's QApplication: call before any other.
    static std::unique_ptr<InProcessSession> start(const std::string& display, std::string& why);
    ~InProcessSession();
    InProcessSession(const InProcessSession&) = delete;
    InProcessSession& operator=(const InProcessSession&) = delete;

private:
    InProcessSession() = default;
    std::unique_ptr<testing::shell::PrivateBus> bus_;
    testing::shell::TempFolder runtime_;
    pid_t launcher_ = -1;
    std::unique_ptr<QApplication> app_;
};

// Runs `work` as an assistive tool does, on a thread of its own that asks the accessibility bus
// with no cache; the test's thread keeps its event loop turning until `done()`.
class ToolThread {
public:
    explicit ToolThread(std::function<void()> work);
    ~ToolThread();
    bool done() const { return done_; }

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};

}  // namespace testing::atspi
