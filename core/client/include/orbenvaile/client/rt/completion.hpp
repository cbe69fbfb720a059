// The glue between the runtime's own waiting primitives and Asio's completion handlers: a stored
// handler that can be completed from any thread, and a hook for Asio's per-operation cancellation.
#pragma once

#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/cancellation_type.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>

#include <utility>

#include "orbenvaile/client/rt/unique_function.hpp"

namespace orbenvaile::client::rt::detail {

// A completion handler taken out of an initiating function. Completing it posts the handler to its
// own executor, never runs it inline, so it may be completed under a lock and from any thread.
template <class... Args>
class Completion {
public:
    Completion() = default;
    template <class Handler>
    explicit Completion(Handler&& handler) {
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        fn_ = [h = std::forward<Handler>(handler), work = std::move(work)](Args... args) mutable {
            auto ex = work.get_executor();
            asio::post(ex, [h = std::move(h), ... args = std::move(args)]() mutable {
                std::move(h)(std::move(args)...);
            });
            work.reset();
        };
    }
    Completion(Completion&&) noexcept = default;
    Completion& operator=(Completion&&) noexcept = default;

    explicit operator bool() const { return static_cast<bool>(fn_); }
    void operator()(Args... args) {
        auto fn = std::move(fn_);
        fn(std::move(args)...);
    }

private:
    UniqueFunction<void(Args...)> fn_;
};

// Installs `on_cancel` in the handler's cancellation slot, when it has one. Asio emits on the
// waiting task's own executor; `on_cancel` must find out under its primitive's lock whether the
// operation is still waiting.
template <class Handler, class OnCancel>
void install_cancellation(Handler& handler, OnCancel on_cancel) {
    struct Hook {
        OnCancel fn;
        void operator()(asio::cancellation_type type) {
            if (type != asio::cancellation_type::none) fn();
        }
    };
    auto slot = asio::get_associated_cancellation_slot(handler);
    if (slot.is_connected()) slot.template emplace<Hook>(Hook{std::move(on_cancel)});
}

}  // namespace orbenvaile::client::rt::detail
