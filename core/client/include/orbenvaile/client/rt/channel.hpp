// A first-in first-out queue with any number of senders and one receiver, bounded or not.
//
// Senders wait for room (a task asynchronously, a plain thread by blocking) or offer without
// waiting. The queue closes when its last sender goes; the receiver still gets every item queued
// before that, then learns that it is closed. When the receiver goes, queued and waiting items
// are dropped and later sends drop theirs at once: a sender is never told, and never left waiting.
// (Asio's own channels drop queued items on close and cannot be received from a plain thread.)
#pragma once

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "orbenvaile/client/rt/completion.hpp"
#include "orbenvaile/client/rt/notifier.hpp"

namespace orbenvaile::client::rt {

inline constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

enum class Offer { sent, full, closed };

namespace detail {

template <class T>
struct ChannelState {
    explicit ChannelState(std::size_t capacity) : capacity(capacity) {}

    struct SendWaiter {
        std::uint64_t id;
        T item;
        Completion<std::error_code> done;
    };
    struct ReceiveWaiter {
        std::uint64_t id;
        Completion<std::error_code, std::optional<T>> done;
    };

    std::mutex mutex;
    std::condition_variable room;   // plain-thread senders
    std::condition_variable ready;  // a plain-thread receiver
    const std::size_t capacity;
    std::deque<T> items;
    std::list<SendWaiter> send_waiters;  // in arrival order
    std::optional<ReceiveWaiter> receive_waiter;
    std::shared_ptr<Notifier> watcher;  // told of every item and of the close
    std::size_t senders = 0;
    bool receiver_gone = false;
    std::uint64_t next_id = 0;

    bool has_room() const { return items.size() < capacity && send_waiters.empty(); }
    bool closed_and_empty() const { return senders == 0 && items.empty(); }

    // After an item left: the first waiting sender's item takes its place. Under the lock; the
    // returned completion is run after it is released.
    Completion<std::error_code> refill() {
        if (send_waiters.empty() || items.size() >= capacity) {
            room.notify_one();
            return {};
        }
        SendWaiter w = std::move(send_waiters.front());
        send_waiters.pop_front();
        items.push_back(std::move(w.item));
        return std::move(w.done);
    }

    // After an item arrived or the queue closed: a waiting receiver gets the next item or the
    // close. Under the lock.
    Completion<std::error_code, std::optional<T>> wake_receiver(std::optional<T>& handed) {
        ready.notify_one();
        if (!receive_waiter) return {};
        if (!items.empty()) {
            handed = std::move(items.front());
            items.pop_front();
        } else if (senders != 0) {
            return {};
        }
        auto done = std::move(receive_waiter->done);
        receive_waiter.reset();
        return done;
    }

    void cancel_send(std::uint64_t id) {
        Completion<std::error_code> done;
        {
            std::lock_guard lock(mutex);
            for (auto it = send_waiters.begin(); it != send_waiters.end(); ++it) {
                if (it->id != id) continue;
                done = std::move(it->done);
                send_waiters.erase(it);
                break;
            }
        }
        if (done) done(asio::error::operation_aborted);
    }

    void cancel_receive(std::uint64_t id) {
        Completion<std::error_code, std::optional<T>> done;
        {
            std::lock_guard lock(mutex);
            if (!receive_waiter || receive_waiter->id != id) return;
            done = std::move(receive_waiter->done);
            receive_waiter.reset();
        }
        done(asio::error::operation_aborted, std::nullopt);
    }
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
public:
    Sender() = default;
    Sender(const Sender& o) : state_(o.state_) { attach(); }
    Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(state_, o.state_);
        return *this;
    }
    ~Sender() { detach(); }

    explicit operator bool() const { return state_ != nullptr; }

    // Waits for room, then queues the item. Dropped without a word when the receiver is gone.
    template <class Token = asio::use_awaitable_t<>>
    auto async_send(T item, Token&& token = {}) {
        return asio::async_initiate<Token, void(std::error_code)>(
            [state = state_](auto handler, T item) {
                std::unique_lock lock(state->mutex);
                if (state->receiver_gone || state->has_room()) {
                    std::optional<T> handed;
                    detail::Completion<std::error_code, std::optional<T>> receiver;
                    if (!state->receiver_gone) {
                        state->items.push_back(std::move(item));
                        receiver = state->wake_receiver(handed);
                    }
                    auto watcher = state->watcher;
                    lock.unlock();
                    if (receiver) receiver(std::error_code{}, std::move(handed));
                    if (watcher) watcher->notify();
                    detail::Completion<std::error_code>(std::move(handler))(std::error_code{});
                    return;
                }
                const std::uint64_t id = ++state->next_id;
                detail::install_cancellation(handler, [weak = std::weak_ptr(state), id] {
                    if (auto s = weak.lock()) s->cancel_send(id);
                });
                state->send_waiters.push_back({id, std::move(item), detail::Completion<std::error_code>(std::move(handler))});
            },
            token, std::move(item));
    }

    // The awaitable form, without suspending when there is room.
    asio::awaitable<void> send(T item) {
        if (offer_or_keep(item)) co_return;
        co_await async_send(std::move(item), asio::use_awaitable);
    }

    // Queues the item only if there is room now; otherwise it is dropped here.
    Offer offer(T item) {
        std::unique_lock lock(state_->mutex);
        if (state_->receiver_gone) return Offer::closed;
        if (!state_->has_room()) return Offer::full;
        push_locked(std::move(item), lock);
        return Offer::sent;
    }

    // For plain threads: blocks until there is room. False when the receiver is gone (the item is
    // dropped).
    bool send_blocking(T item) {
        std::unique_lock lock(state_->mutex);
        state_->room.wait(lock, [&] { return state_->receiver_gone || state_->has_room(); });
        if (state_->receiver_gone) return false;
        push_locked(std::move(item), lock);
        return true;
    }

    // The receiver is gone.
    bool closed() const {
        std::lock_guard lock(state_->mutex);
        return state_->receiver_gone;
    }

private:
    friend class Receiver<T>;
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity);
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) { attach(); }

    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    void detach() {
        if (!state_) return;
        std::optional<T> handed;
        detail::Completion<std::error_code, std::optional<T>> receiver;
        std::shared_ptr<Notifier> watcher;
        {
            std::lock_guard lock(state_->mutex);
            if (--state_->senders != 0) return;
            receiver = state_->wake_receiver(handed);
            state_->ready.notify_all();
            watcher = state_->watcher;
        }
        if (receiver) receiver(std::error_code{}, std::move(handed));
        if (watcher) watcher->notify();
        state_.reset();
    }

    // True when the item was taken (queued, or dropped because the receiver is gone); false
    // leaves it with the caller.
    bool offer_or_keep(T& item) {
        std::unique_lock lock(state_->mutex);
        if (state_->receiver_gone) return true;
        if (!state_->has_room()) return false;
        push_locked(std::move(item), lock);
        return true;
    }

    void push_locked(T&& item, std::unique_lock<std::mutex>& lock) {
        state_->items.push_back(std::move(item));
        std::optional<T> handed;
        auto receiver = state_->wake_receiver(handed);
        auto watcher = state_->watcher;
        lock.unlock();
        if (receiver) receiver(std::error_code{}, std::move(handed));
        if (watcher) watcher->notify();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    Receiver() = default;
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            release();
            state_ = std::move(o.state_);
        }
        return *this;
    }
    ~Receiver() { release(); }

    explicit operator bool() const { return state_ != nullptr; }

    // Blocks the calling thread until an item arrives; nothing once the queue is closed and empty.
    std::optional<T> receive_blocking() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
        return pop_locked(lock);
    }

    // Never waits: the next item, or nothing (see `finished` for why).
    std::optional<T> try_receive() {
        std::unique_lock lock(state_->mutex);
        return pop_locked(lock);
    }

    // Closed and every item taken.
    bool finished() const {
        std::lock_guard lock(state_->mutex);
        return state_->closed_and_empty();
    }

    // Completes with the next item, or with nothing once the queue is closed and empty.
    template <class Token = asio::use_awaitable_t<>>
    auto async_receive(Token&& token = {}) {
        return asio::async_initiate<Token, void(std::error_code, std::optional<T>)>(
            [state = state_](auto handler) {
                std::unique_lock lock(state->mutex);
                if (!state->items.empty() || state->senders == 0) {
                    std::optional<T> item;
                    detail::Completion<std::error_code> sender;
                    if (!state->items.empty()) {
                        item = std::move(state->items.front());
                        state->items.pop_front();
                        sender = state->refill();
                    }
                    lock.unlock();
                    if (sender) sender(std::error_code{});
                    detail::Completion<std::error_code, std::optional<T>>(std::move(handler))(std::error_code{},
                                                                                              std::move(item));
                    return;
                }
                const std::uint64_t id = ++state->next_id;
                detail::install_cancellation(handler, [weak = std::weak_ptr(state), id] {
                    if (auto s = weak.lock()) s->cancel_receive(id);
                });
                state->receive_waiter.emplace(
                    id, detail::Completion<std::error_code, std::optional<T>>(std::move(handler)));
            },
            token);
    }

    asio::awaitable<std::optional<T>> receive() { co_return co_await async_receive(asio::use_awaitable); }

    // `watcher` is notified after every item that arrives and when the queue closes.
    void watch(std::shared_ptr<Notifier> watcher) {
        std::lock_guard lock(state_->mutex);
        state_->watcher = std::move(watcher);
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> channel(std::size_t capacity);
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}

    std::optional<T> pop_locked(std::unique_lock<std::mutex>& lock) {
        if (state_->items.empty()) return std::nullopt;
        std::optional<T> item(std::move(state_->items.front()));
        state_->items.pop_front();
        auto sender = state_->refill();
        lock.unlock();
        if (sender) sender(std::error_code{});
        return item;
    }

    void release() {
        if (!state_) return;
        std::deque<T> dropped;
        std::list<typename detail::ChannelState<T>::SendWaiter> waiters;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiver_gone = true;
            dropped.swap(state_->items);
            waiters.swap(state_->send_waiters);
            state_->room.notify_all();
        }
        for (auto& w : waiters) w.done(std::error_code{});
        state_.reset();
    }

    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel(std::size_t capacity) {
    auto state = std::make_shared<detail::ChannelState<T>>(capacity);
    return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace orbenvaile::client::rt
