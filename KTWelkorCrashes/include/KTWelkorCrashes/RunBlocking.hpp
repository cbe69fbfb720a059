// Waiting for a coroutine from plain code: the task runs where its awaits take it; the caller's
// thread blocks until it ends.
#pragma once

#include <exception>
#include <future>
#include <optional>

#include "dispatch/Async.hpp"

namespace KTWelkorCrashes {

namespace detail {
template <class T>
dispatch::Async<void> fulfil(dispatch::Async<T> task, std::promise<T>& promise) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            promise.set_value();
        } else {
            promise.set_value(co_await std::move(task));
        }
    } catch (...) {
        promise.set_exception(std::current_exception());
    }
}
}  // namespace detail

template <class T>
T runBlocking(dispatch::Async<T> task) {
    std::promise<T> promise;
    auto future = promise.get_future();
    dispatch::spawn(detail::fulfil<T>(std::move(task), promise));
    return future.get();
}

inline void runBlocking(dispatch::Async<void> task) {
    std::promise<void> promise;
    auto future = promise.get_future();
    dispatch::spawn(detail::fulfil<void>(std::move(task), promise));
    future.get();
}

}  // namespace KTWelkorCrashes
