// The core's one asynchronous runtime: an Asio I/O context run by exactly 2 worker threads, never
// stopped, plus a small pool of threads for blocking work (key derivation, name resolution). All
// of them are named "orbenvaile-engine" ("orb-engine" for the system).
//
// Writing tasks: GCC 12 destroys some temporaries inside a co_await operand twice (lambdas and
// braced records among them), so every argument of an awaited call is a named local, moved in.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/bind_cancellation_slot.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "orbenvaile/client/rt/completion.hpp"
#include "orbenvaile/client/rt/join_handle.hpp"
#include "orbenvaile/client/rt/unique_function.hpp"
#include "orbenvaile/model/result.hpp"

namespace orbenvaile::client::rt {

inline constexpr std::size_t kWorkerThreads = 2;
inline constexpr std::size_t kMaxBlockingThreads = 4;
inline constexpr const char* kEngineThreadName = "orbenvaile-engine";
inline constexpr const char* kEngineThreadOsName = "orb-engine";

// Threads for work that blocks, started on demand up to a small limit and kept for the process.
class BlockingPool {
public:
    BlockingPool() = default;
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // Queues the job; fails with the cause when no thread could run it.
    Status<std::string> post(UniqueFunction<void()> job);

private:
    void run();
    std::mutex mutex_;
    std::condition_variable work_;
    std::deque<UniqueFunction<void()>> jobs_;
    std::size_t threads_ = 0;
    std::size_t idle_ = 0;
};

class Runtime {
public:
    // Starts the workers; fails with "the engine's runtime starts: " and the cause.
    static Result<std::unique_ptr<Runtime>, std::string> start();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    // Stops the workers and waits for the handlers they are running (not for the caller's own
    // thread); pending work is left undone. For the end of the process, so that no handler runs
    // while static objects are destroyed.
    void quiesce();

    asio::io_context& context() { return context_; }
    asio::any_io_executor executor() { return context_.get_executor(); }

    // Runs the task on the workers, on a strand of its own, until it ends or is aborted.
    template <class T>
    JoinHandle<T> spawn(asio::awaitable<T> task) {
        auto strand = asio::make_strand(context_);
        auto state = std::make_shared<detail::JoinState<T>>(strand);
        asio::co_spawn(strand, run_task<T>(std::move(task), state),
                       asio::bind_cancellation_slot(state->abort_signal.slot(), [state](std::exception_ptr e) {
                           if (e) state->finish(Err(detail::describe_failure(e)));
                       }));
        return JoinHandle<T>(state);
    }

    // Runs `job` on a blocking thread and completes with its result; a job that throws fails the
    // awaiting task with the same exception.
    template <class F, class Token = asio::use_awaitable_t<>>
    auto async_run_blocking(F job, Token&& token = {}) {
        using R = std::invoke_result_t<F>;
        static_assert(!std::is_void_v<R>, "blocking jobs give back a value");
        return asio::async_initiate<Token, void(std::exception_ptr, std::optional<R>)>(
            [this](auto handler, F job) {
                using Done = detail::Completion<std::exception_ptr, std::optional<R>>;
                auto done = std::make_shared<Done>(std::move(handler));
                auto posted = blocking_.post([job = std::move(job), done]() mutable {
                    std::optional<R> result;
                    std::exception_ptr failure;
                    try {
                        result.emplace(job());
                    } catch (...) {
                        failure = std::current_exception();
                    }
                    (*done)(failure, std::move(result));
                });
                if (!posted.ok()) (*done)(std::make_exception_ptr(std::runtime_error(posted.error())), std::nullopt);
            },
            token, std::move(job));
    }

    // The awaitable form (pass a named callable, see above).
    template <class F>
    asio::awaitable<std::invoke_result_t<F>> run_blocking(F job) {
        auto op = async_run_blocking(std::move(job), asio::use_awaitable);
        auto value = co_await std::move(op);
        co_return std::move(*value);
    }

    // Queues `job` on a blocking thread; nothing comes back.
    Status<std::string> post_blocking(UniqueFunction<void()> job) { return blocking_.post(std::move(job)); }

private:
    Runtime() : guard_(asio::make_work_guard(context_)) {}

    template <class T>
    static asio::awaitable<void> run_task(asio::awaitable<T> task, std::shared_ptr<detail::JoinState<T>> state) {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            state->finish(Ok{});
        } else {
            state->finish(co_await std::move(task));
        }
    }

    void work();

    asio::io_context context_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> workers_;
    BlockingPool blocking_;
};

}  // namespace orbenvaile::client::rt
