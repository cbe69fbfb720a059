// Asynchronous work as C++20 coroutines: Async<T> is a lazy task that starts when it is awaited
// (or handed to spawn) and hands its result or exception to whoever awaits it. Coroutines resume
// on whichever thread completes what they wait for; switchTo and sleepFor move them onto an
// executor. Deferred<T> is a one-shot result that other code fills in, for bridging callbacks.
#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "dispatch/Executor.hpp"

namespace dispatch {

template <class T = void>
class Async;

namespace detail {

template <class T>
struct AsyncPromiseBase {
    std::coroutine_handle<> continuation;
    std::exception_ptr error;

    std::suspend_always initial_suspend() noexcept { return {}; }
    struct Final {
        bool await_ready() noexcept { return false; }
        template <class P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
            auto next = h.promise().continuation;
            return next ? next : std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    Final final_suspend() noexcept { return {}; }
    void unhandled_exception() { error = std::current_exception(); }
};

template <class T>
struct AsyncPromise : AsyncPromiseBase<T> {
    std::optional<T> value;
    Async<T> get_return_object();
    template <class U>
    void return_value(U&& v) { value.emplace(std::forward<U>(v)); }
    T take() {
        if (this->error) std::rethrow_exception(this->error);
        return std::move(*value);
    }
};

template <>
struct AsyncPromise<void> : AsyncPromiseBase<void> {
    Async<void> get_return_object();
    void return_void() {}
    void take() {
        if (error) std::rethrow_exception(error);
    }
};

}  // namespace detail

template <class T>
class [[nodiscard]] Async {
public:
    using promise_type = detail::AsyncPromise<T>;

    Async(Async&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Async& operator=(Async&& other) noexcept {
        if (this != &other) {
            if (handle_) handle_.destroy();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Async(const Async&) = delete;
    Async& operator=(const Async&) = delete;
    ~Async() {
        if (handle_) handle_.destroy();
    }

    bool await_ready() const noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        handle_.promise().continuation = awaiting;
        return handle_;
    }
    T await_resume() { return handle_.promise().take(); }

private:
    friend promise_type;
    explicit Async(std::coroutine_handle<promise_type> h) : handle_(h) {}
    std::coroutine_handle<promise_type> handle_;
};

namespace detail {
template <class T>
Async<T> AsyncPromise<T>::get_return_object() {
    return Async<T>(std::coroutine_handle<AsyncPromise<T>>::from_promise(*this));
}
inline Async<void> AsyncPromise<void>::get_return_object() {
    return Async<void>(std::coroutine_handle<AsyncPromise<void>>::from_promise(*this));
}

// A coroutine that owns itself: it starts at once and frees its frame when it ends.
struct Detached {
    struct promise_type {
        Detached get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
};
inline Detached runDetached(Async<void> task) { co_await std::move(task); }
}  // namespace detail

// Starts `task` now, on the calling thread, up to its first wait; it then runs on by itself. The
// task must handle its own errors: one that escapes ends the program.
inline void spawn(Async<void> task) { detail::runDetached(std::move(task)); }

// Awaiting it moves the coroutine onto `executor`: it resumes there as posted work.
inline auto switchTo(Executor& executor) {
    struct Awaiter {
        Executor& executor;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { executor.post([h] { h.resume(); }); }
        void await_resume() const noexcept {}
    };
    return Awaiter{executor};
}

// Awaiting it resumes the coroutine on `executor` once `delay` has passed.
inline auto sleepFor(Executor& executor, Micros delay) {
    struct Awaiter {
        Executor& executor;
        Micros delay;
        Timer timer;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { timer = executor.after(delay, [h] { h.resume(); }); }
        void await_resume() const noexcept {}
    };
    return Awaiter{executor, delay, {}};
}

// The error a waiter gets when its Deferred is dropped without a result.
class AbandonedError : public std::runtime_error {
public:
    AbandonedError() : std::runtime_error("the awaited work was abandoned") {}
};

// A one-shot result that someone else provides: any number of coroutines may await it; they
// resume, in the order they started waiting, inside the call that resolves or fails it. Copies
// share one result. Not thread-safe: resolve it on the executor its waiters run on. When the last
// copy goes unresolved, its waiters resume with AbandonedError, so no coroutine is left hanging.
template <class T = void>
class Deferred {
    using Stored = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    struct State {
        std::optional<Stored> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
        bool done() const { return value.has_value() || error; }
        void wake() {
            auto waiting = std::move(waiters);
            waiters.clear();
            for (auto h : waiting) h.resume();
        }
    };
    struct Owner {
        std::shared_ptr<State> state = std::make_shared<State>();
        ~Owner() {
            if (!state->done()) {
                state->error = std::make_exception_ptr(AbandonedError());
                state->wake();
            }
        }
    };

public:
    Deferred() : owner_(std::make_shared<Owner>()) {}

    bool done() const { return owner_->state->done(); }

    template <class... U>
    void resolve(U&&... v) {
        auto state = owner_->state;
        if (state->done()) return;
        state->value.emplace(std::forward<U>(v)...);
        state->wake();
    }
    void fail(std::exception_ptr error) {
        auto state = owner_->state;
        if (state->done()) return;
        state->error = std::move(error);
        state->wake();
    }

    // What a waiter holds: the result, without keeping the Deferred alive. Await it (or the
    // Deferred itself, which a coroutine frame then keeps alive as long as it waits).
    struct Waiting {
        std::shared_ptr<State> state;
        bool await_ready() const noexcept { return state->done(); }
        void await_suspend(std::coroutine_handle<> h) { state->waiters.push_back(h); }
        T await_resume() {
            if (state->error) std::rethrow_exception(state->error);
            if constexpr (!std::is_void_v<T>) return *state->value;
        }
    };
    Waiting wait() const { return Waiting{owner_->state}; }
    Waiting operator co_await() const { return wait(); }

private:
    std::shared_ptr<Owner> owner_;
};

}  // namespace dispatch
