// Awaited operations at the boundary: a future behind a core handle that the application polls,
// completes once and frees once. The operation starts at the first poll and may finish on any
// thread; a poll that finds it unfinished keeps the continuation and calls it when it finishes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "orbenvaile/client/boundary/runtime.hpp"

namespace orbenvaile::client::boundary {

// `T` is the result as the entry returns it (a number, CoreBuffer, or void).
template <class T>
class CoreFuture : public std::enable_shared_from_this<CoreFuture<T>> {
public:
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    using Start = std::function<void(std::shared_ptr<CoreFuture>)>;

    explicit CoreFuture(Start start) : start_(std::move(start)) {}
    ~CoreFuture() {
        if (error_.data != nullptr) model::core_buffer_release(error_);
        if constexpr (std::is_same_v<T, CoreBuffer>) {
            if (value_) model::core_buffer_release(*value_);
        }
    }

    // Called once per poll, exactly once: with 0 when the result is there, else later.
    void poll(CoreFutureContinuationCallback callback, std::uint64_t continuation) {
        Start start;
        {
            std::lock_guard lock(mutex_);
            if (!started_) {
                started_ = true;
                start = std::move(start_);
            }
        }
        if (start) {
            try {
                start(this->shared_from_this());
            } catch (const std::exception& e) {
                finish_unexpected(e.what());
            }
        }
        {
            std::lock_guard lock(mutex_);
            if (!finished_ && !cancelled_) {
                waiting_ = Waiting{callback, continuation};
                return;
            }
        }
        callback(continuation, 0);
    }

    void finish(Value value) { finish_with([&] { value_ = std::move(value); }); }
    // Status 1 with the declared error, already lowered.
    void finish_error(CoreBuffer error) {
        finish_with([&] {
            code_ = CORE_CALL_ERROR;
            error_ = error;
        });
    }
    void finish_unexpected(std::string_view message) {
        finish_with([&] {
            code_ = CORE_CALL_UNEXPECTED_ERROR;
            error_ = model::core_buffer_copy(reinterpret_cast<const std::uint8_t*>(message.data()), message.size());
        });
    }

    T complete(CoreCallStatus* status) {
        std::lock_guard lock(mutex_);
        if (completed_ || cancelled_) {
            status->code = CORE_CALL_CANCELLED;
            return nothing<T>();
        }
        if (!finished_) {
            set_unexpected_status(status, "the awaited operation has not finished");
            return nothing<T>();
        }
        completed_ = true;
        if (code_ != CORE_CALL_SUCCESS) {
            status->code = code_;
            status->errorBuf = std::exchange(error_, CoreBuffer{0, 0, nullptr});
            return nothing<T>();
        }
        if constexpr (!std::is_void_v<T>) {
            T value = std::move(*value_);
            value_.reset();
            return value;
        }
    }

    void cancel() { finish_with([&] { cancelled_ = true; }); }

private:
    struct Waiting {
        CoreFutureContinuationCallback callback;
        std::uint64_t continuation;
    };

    static void set_unexpected_status(CoreCallStatus* status, std::string_view message) {
        model::set_unexpected(status, message);
    }

    template <class Set>
    void finish_with(Set&& set) {
        std::optional<Waiting> waiting;
        {
            std::lock_guard lock(mutex_);
            if (finished_ || cancelled_) return;
            set();
            if (!cancelled_) finished_ = true;
            waiting = std::exchange(waiting_, std::nullopt);
        }
        if (waiting) waiting->callback(waiting->continuation, 0);
    }

    std::mutex mutex_;
    Start start_;
    bool started_ = false;
    bool finished_ = false;
    bool cancelled_ = false;
    bool completed_ = false;
    std::optional<Waiting> waiting_;
    std::optional<Value> value_;
    std::int8_t code_ = CORE_CALL_SUCCESS;
    CoreBuffer error_{0, 0, nullptr};
};

// A new future behind a core handle; `start` runs at the first poll.
template <class T>
std::uint64_t new_future(typename CoreFuture<T>::Start start) {
    return give_object<CoreFuture<T>>(std::make_shared<CoreFuture<T>>(std::move(start)));
}

}  // namespace orbenvaile::client::boundary
