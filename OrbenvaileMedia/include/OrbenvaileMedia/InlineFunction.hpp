// A move-only callable kept inside the object itself: a frame's completion passes through the
// picture path once per frame, and std::function would allocate for any capture past two pointers.
// Callables larger than the room do not compile.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace OrbenvaileMedia {

template <typename Signature, std::size_t Room = 48>
class InlineFunction;

template <typename R, typename... Args, std::size_t Room>
class InlineFunction<R(Args...), Room> {
public:
    InlineFunction() noexcept = default;
    InlineFunction(std::nullptr_t) noexcept {}

    template <typename F>
        requires(!std::is_same_v<std::remove_cvref_t<F>, InlineFunction> && std::is_invocable_r_v<R, F&, Args...>)
    InlineFunction(F&& f) {  // NOLINT(google-explicit-constructor): used like std::function
        using Stored = std::remove_cvref_t<F>;
        static_assert(sizeof(Stored) <= Room, "the callable does not fit: capture less or give more room");
        static_assert(alignof(Stored) <= alignof(std::max_align_t));
        static_assert(std::is_nothrow_move_constructible_v<Stored>);
        ::new (static_cast<void*>(room_)) Stored(std::forward<F>(f));
        call_ = [](void* at, Args&&... args) -> R { return (*static_cast<Stored*>(at))(std::forward<Args>(args)...); };
        move_ = [](void* to, void* from) noexcept {
            auto* source = static_cast<Stored*>(from);
            if (to) ::new (to) Stored(std::move(*source));
            source->~Stored();
        };
    }

    InlineFunction(InlineFunction&& other) noexcept { take(other); }
    InlineFunction& operator=(InlineFunction&& other) noexcept {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    InlineFunction& operator=(std::nullptr_t) noexcept {
        reset();
        return *this;
    }
    InlineFunction(const InlineFunction&) = delete;
    InlineFunction& operator=(const InlineFunction&) = delete;
    ~InlineFunction() { reset(); }

    explicit operator bool() const noexcept { return call_ != nullptr; }

    R operator()(Args... args) { return call_(room_, std::forward<Args>(args)...); }

private:
    void reset() noexcept {
        if (move_) move_(nullptr, room_);
        call_ = nullptr;
        move_ = nullptr;
    }
    void take(InlineFunction& other) noexcept {
        if (!other.call_) return;
        other.move_(room_, other.room_);
        call_ = std::exchange(other.call_, nullptr);
        move_ = std::exchange(other.move_, nullptr);
    }

    alignas(std::max_align_t) std::byte room_[Room];
    R (*call_)(void*, Args&&...) = nullptr;
    void (*move_)(void*, void*) noexcept = nullptr;
};

}  // namespace OrbenvaileMedia
