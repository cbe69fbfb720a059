// How an asynchronous account call runs: its body becomes a task of its own on the core's shared
// runtime (on one of its threads for blocking work, since the bodies wait on the network), is never
// cancelled, and its end comes back as the body's outcome. A task that faulted becomes
// Other("the request stopped: ..."), or, for an account check, a refusal.
#pragma once

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "orbenvaile/client/io/runtime.hpp"
#include "orbenvaile/client/rt/join_handle.hpp"
#include "orbenvaile/model/records.hpp"
#include "orbenvaile/model/result.hpp"

namespace orbenvaile::client::engine::account {

template <class T>
using Outcome = Result<T, model::AccountError>;

// The shared runtime could not be started; the boundary reports it as an unexpected error.
class RuntimeUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace detail {

// What the runtime says of a body that threw: the task's name and, when it had one, its message.
std::string fault_text(const std::string& task, std::exception_ptr fault);

template <class R>
asio::awaitable<R> on_blocking_thread(rt::Runtime* runtime, std::string name, std::function<R()> body) {
    auto job = [name = std::move(name), body = std::move(body)]() -> R {
        try {
            return body();
        } catch (...) {
            throw std::runtime_error(fault_text(name, std::current_exception()));
        }
    };
    auto op = runtime->run_blocking(std::move(job));
    co_return co_await std::move(op);
}

}  // namespace detail

// Starts `body` on the shared runtime; `name` names it in a fault's description. Throws
// RuntimeUnavailable when the runtime cannot be started.
template <class R>
rt::JoinHandle<R> start_task(std::string name, std::function<R()> body) {
    auto runtime = io::engine_runtime();
    if (!runtime.ok()) throw RuntimeUnavailable(runtime.error());
    return runtime.value()->spawn(detail::on_blocking_thread<R>(runtime.value(), std::move(name), std::move(body)));
}

// The outcome of an ended task: the body's own, or Other("the request stopped: <why>").
template <class T>
Outcome<T> task_outcome(rt::TaskResult<Outcome<T>> ended) {
    if (!ended.ok())
        return Err(model::AccountError{model::AccountError::Other{"the request stopped: " + ended.error()}});
    return std::move(ended).value();
}

// An account check's answer: a task that failed refuses.
model::AccountDecision decision_outcome(rt::TaskResult<model::AccountDecision> ended);

// Starts the body, waits for it on this (plain, non-runtime) thread and gives its outcome.
template <class T>
Outcome<T> run_task(std::string name, std::function<Outcome<T>()> body) {
    auto handle = start_task<Outcome<T>>(std::move(name), std::move(body));
    return task_outcome<T>(handle.join_blocking());
}

}  // namespace orbenvaile::client::engine::account
