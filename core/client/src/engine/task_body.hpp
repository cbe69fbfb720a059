// The body shared by the engines' tasks: the task's loop runs until it ends; when it fails, the
// task first tells its listener what it must (the sessions that end with it), then lets
// everything go, and the failure ends the task so that its join handle sees it too.
#pragma once

#include <asio/awaitable.hpp>

#include <exception>
#include <string>

namespace orbenvaile::client::engine {

// `Task` has `loop()`, `report_abnormal_end(reason)` (both awaited) and `finish()`.
template <class Task>
asio::awaitable<void> run_engine_task(Task& task) {
    std::exception_ptr failure;
    std::string reason;
    try {
        co_await task.loop();
    } catch (const std::exception& e) {
        failure = std::current_exception();
        reason = e.what();
    }
    if (failure) co_await task.report_abnormal_end(reason);
    task.finish();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace orbenvaile::client::engine
