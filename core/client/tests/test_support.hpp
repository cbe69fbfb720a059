// Running a coroutine on the engine runtime from a test's thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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
