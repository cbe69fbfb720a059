// The handle of a task spawned on the engine runtime: wait for its end (from a task or a plain
// thread), or abort it. Dropping the handle does not stop the task; a task whose handle is gone
// and that fails still leaves a line on standard error, so no failure vanishes.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/cancellation_signal.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/any_io_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "orbenvaile/client/rt/completion.hpp"
#include "orbenvaile/model/result.hpp"

namespace orbenvaile::client::rt {

// What a task gives back: its value, or why it ended without one ("aborted" when it was aborted).
template <class T>
using TaskResult = Result<std::conditional_t<std::is_void_v<T>, Ok, T>, std::string>;

namespace detail {

// The text of a task's failure.
std::string describe_failure(std::exception_ptr failure);
// A failed task that nobody waits for.
void report_unjoined_failure(const std::string& reason);

template <class T>
struct JoinState {
    using Value = std::conditional_t<std::is_void_v<T>, Ok, T>;

    explicit JoinState(asio::any_io_executor strand) : strand(std::move(strand)) {}

    std::mutex mutex;
    std::condition_variable ended;
    std::optional<TaskResult<T>> result;
    std::vector<Completion<>> joiners;
    bool handle_gone = false;
    bool observed = false;  // somebody read the result
    asio::any_io_executor strand;
    asio::cancellation_signal abort_signal;  // used only on `strand`

    void finish(TaskResult<T> r) {
        std::vector<Completion<>> waiting;
        bool report = false;
        std::string reason;
        {
            std::lock_guard lock(mutex);
            if (result) return;
            if (!r.ok() && handle_gone && r.error() != "aborted") {
                report = true;
                reason = r.error();
            }
            result.emplace(std::move(r));
            waiting.swap(joiners);
            ended.notify_all();
        }
        for (auto& w : waiting) w();
        if (report) report_unjoined_failure(reason);
    }
};

}  // namespace detail

template <class T = void>
class JoinHandle {
public:
    JoinHandle() = default;
    explicit JoinHandle(std::shared_ptr<detail::JoinState<T>> state) : state_(std::move(state)) {}
    JoinHandle(JoinHandle&&) noexcept = default;
    JoinHandle& operator=(JoinHandle&& o) noexcept {
        if (this != &o) {
            release();
            state_ = std::move(o.state_);
        }
        return *this;
    }
    ~JoinHandle() { release(); }

    explicit operator bool() const { return state_ != nullptr; }

    // Stops the task at its current or next wait; it then ends with "aborted". Any thread.
    void abort() const {
        if (!state_) return;
        asio::post(state_->strand, [s = state_] { s->abort_signal.emit(asio::cancellation_type::terminal); });
    }

    bool finished() const {
        std::lock_guard lock(state_->mutex);
        return state_->result.has_value();
    }

    // Waits for the task's end from another task.
    asio::awaitable<TaskResult<T>> join() const {
        auto state = state_;
        auto wait_for_end = [state](auto handler) {
            std::unique_lock lock(state->mutex);
            if (state->result) {
                lock.unlock();
                detail::Completion<>(std::move(handler))();
                return;
            }
            state->joiners.emplace_back(std::move(handler));
        };
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(std::move(wait_for_end),
                                                                             asio::use_awaitable);
        std::lock_guard lock(state->mutex);
        co_return take(*state);
    }

    // Blocks a plain thread (never a runtime worker) until the task has ended.
    TaskResult<T> join_blocking() const {
        std::unique_lock lock(state_->mutex);
        state_->ended.wait(lock, [&] { return state_->result.has_value(); });
        return take(*state_);
    }

private:
    // A value that cannot be copied (a socket) goes to the first joiner. Under the state's lock.
    static TaskResult<T> take(detail::JoinState<T>& state) {
        state.observed = true;
        if constexpr (std::is_copy_constructible_v<TaskResult<T>>) {
            return *state.result;
        } else {
            return std::move(*state.result);
        }
    }

    void release() {
        if (!state_) return;
        std::string unread;
        {
            std::lock_guard lock(state_->mutex);
            state_->handle_gone = true;
            const auto& r = state_->result;
            if (r && !r->ok() && !state_->observed && r->error() != "aborted") unread = r->error();
        }
        if (!unread.empty()) detail::report_unjoined_failure(unread);
        state_.reset();
    }
    std::shared_ptr<detail::JoinState<T>> state_;
};

}  // namespace orbenvaile::client::rt
