// A notifier with one stored signal: `notify` wakes the one waiting task, or, when nobody waits,
// is kept as a single pending signal (several signals before the next wait leave one).
#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/use_awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include <asio/error.hpp>

#include "orbenvaile/client/rt/completion.hpp"

namespace orbenvaile::client::rt {

class Notifier {
public:
    Notifier() : state_(std::make_shared<State>()) {}
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

    // Any thread.
    void notify() {
        detail::Completion<std::error_code> waiter;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->waiter) {
                waiter = std::move(state_->waiter->done);
                state_->waiter.reset();
            } else {
                state_->permit = true;
            }
        }
        if (waiter) waiter(std::error_code{});
    }

    // Takes the stored signal without waiting; true when there was one.
    bool try_take() {
        std::lock_guard lock(state_->mutex);
        return std::exchange(state_->permit, false);
    }

    // Completes once a signal is there and takes it. One waiter at a time.
    template <class Token = asio::use_awaitable_t<>>
    auto async_wait(Token&& token = {}) {
        return asio::async_initiate<Token, void(std::error_code)>(
            [state = state_](auto handler) {
                std::unique_lock lock(state->mutex);
                if (std::exchange(state->permit, false)) {
                    lock.unlock();
                    detail::Completion<std::error_code>(std::move(handler))(std::error_code{});
                    return;
                }
                const std::uint64_t id = ++state->next_id;
                detail::install_cancellation(handler, [weak = std::weak_ptr<State>(state), id] {
                    if (auto s = weak.lock()) s->cancel(id);
                });
                state->waiter = Waiter{id, detail::Completion<std::error_code>(std::move(handler))};
            },
            token);
    }

    // The awaitable form; a cancelled wait throws.
    asio::awaitable<void> wait() { co_await async_wait(asio::use_awaitable); }

private:
    struct Waiter {
        std::uint64_t id;
        detail::Completion<std::error_code> done;
    };
    struct State {
        std::mutex mutex;
        bool permit = false;
        std::uint64_t next_id = 0;
        std::optional<Waiter> waiter;
        void cancel(std::uint64_t id) {
            detail::Completion<std::error_code> done;
            {
                std::lock_guard lock(mutex);
                if (!waiter || waiter->id != id) return;
                done = std::move(waiter->done);
                waiter.reset();
            }
            done(asio::error::operation_aborted);
        }
    };
    std::shared_ptr<State> state_;
};

}  // namespace orbenvaile::client::rt
