// Running a coroutine on the engine runtime from a test's thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "orbenvaile/client/io/runtime.hpp"

namespace orbenvaile::client::test {

inline rt::Runtime& runtime() {
    auto rt = io::engine_runtime();
    if (!rt.ok()) throw std::runtime_error(rt.error());
    return *rt.value();
}

// A coroutine lambda refers to its captures through the closure object, which a spawned task
// outlives; this keeps the closure in the task's own frame.
template <class F>
auto task(F f) -> decltype(f()) {
    co_return co_await f();
}

// Runs the task on the runtime and blocks until it ends.
template <class T>
rt::TaskResult<T> run(asio::awaitable<T> task) {
    return runtime().spawn(std::move(task)).join_blocking();
}

// Polls `done` every millisecond for up to five seconds.
inline bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 5000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

}  // namespace orbenvaile::client::test

namespace orbenvaile::client::test {

// A gate a callback can be held at until the test opens it.
class Gate {
public:
    void wait() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        --waiting_;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Blocks until somebody waits at the gate (at most five seconds).
    bool someone_waiting() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return waiting_ > 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    int waiting_ = 0;
};

// Runs `release` on a thread of its own while a callback is held at `gate`, then opens the gate
// and waits for `release` to end. Tells whether `release` came back while the callback was still
// held (it is given half a second to).
inline bool returns_while_held(Gate& gate, const std::function<void()>& release) {
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::thread releasing([&] {
        release();
        std::lock_guard lock(mutex);
        done = true;
        changed.notify_all();
    });
    bool early = false;
    {
        std::unique_lock lock(mutex);
        early = changed.wait_for(lock, std::chrono::milliseconds(500), [&] { return done; });
    }
    gate.open();
    releasing.join();
    return early;
}

}  // namespace orbenvaile::client::test
