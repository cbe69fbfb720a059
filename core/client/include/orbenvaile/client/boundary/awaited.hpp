// The entry of an awaited method: it lifts the arguments on the caller's thread and returns a
// future at once. An argument that cannot be lifted is kept and reported at the first poll; else the
// first poll starts the work as a task on the shared runtime, and the future completes when that
// task ends. Nothing stops a started task: freeing the future only drops the wait.
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>

#include "orbenvaile/client/boundary/futures.hpp"
#include "orbenvaile/client/engine/account/task.hpp"
#include "orbenvaile/client/io/runtime.hpp"

namespace orbenvaile::client::boundary {

// The lowering of an awaited method without a result.
struct NoResult {};

namespace detail {

inline std::string fault_message(std::exception_ptr fault) {
    try {
        std::rethrow_exception(fault);
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Unknown panic!";
    }
}

// What an ended task means: the body's outcome, or for a failed task Other("the request
// stopped: ...") where the method declares an error, and a refusal for an account check.
template <class T>
engine::account::Outcome<T> ended_outcome(Result<engine::account::Outcome<T>, std::string> ended) {
    return engine::account::task_outcome<T>(std::move(ended));
}
inline model::AccountDecision ended_outcome(Result<model::AccountDecision, std::string> ended) {
    return engine::account::decision_outcome(std::move(ended));
}

template <class Raw, class Lower, class T, class E>
void deliver(CoreFuture<Raw>& future, Lower& lower, Result<T, E> outcome) {
    if (!outcome) {
        future.finish_error(model::lower(outcome.error()));
    } else if constexpr (std::is_void_v<Raw>) {
        future.finish(true);
    } else {
        future.finish(lower(std::move(outcome).value()));
    }
}
template <class Raw, class Lower, class T>
void deliver(CoreFuture<Raw>& future, Lower& lower, T value) {
    future.finish(lower(std::move(value)));
}

template <class Raw, class Task, class Lower>
asio::awaitable<void> settle(rt::JoinHandle<Task> task, std::shared_ptr<CoreFuture<Raw>> future, Lower lower) {
    auto join = task.join();
    auto ended = co_await std::move(join);
    try {
        deliver(*future, lower, ended_outcome(std::move(ended)));
    } catch (...) {
        future->finish_unexpected(fault_message(std::current_exception()));
    }
}

}  // namespace detail

// `lift` runs at once: it takes the object and the arguments and gives the call that starts the
// task (a JoinHandle), or throws. `lower` turns the task's value into the future's result.
template <class Raw, class Lift, class Lower>
std::uint64_t awaited(Lift&& lift, Lower lower) noexcept {
    try {
        try {
            auto start = lift();
            return new_future<Raw>([start = std::move(start), lower](std::shared_ptr<CoreFuture<Raw>> future) mutable {
                auto task = start();
                auto runtime = io::engine_runtime();
                if (!runtime.ok()) throw engine::account::RuntimeUnavailable(runtime.error());
                // The watcher's own handle is let go: it only completes the future.
                (void)runtime.value()->spawn(detail::settle<Raw>(std::move(task), std::move(future), std::move(lower)));
            });
        } catch (...) {
            // Ready at the first poll; the object's reference went with the lift.
            std::string message = detail::fault_message(std::current_exception());
            return new_future<Raw>([message = std::move(message)](std::shared_ptr<CoreFuture<Raw>> future) {
                future->finish_unexpected(message);
            });
        }
    } catch (...) {
        return 0;  // not even a future could be made; polling 0 reports itself on standard error
    }
}

}  // namespace orbenvaile::client::boundary
