// One guard for callbacks that may outlive the object that made them. The owner keeps a
// WeakOwner as a member; a callback keeps a WeakOwner::Ref and does nothing once the owner is gone.
// Checked on the thread that destroys the owner (its own executor): a Ref is not a lock.
#pragma once

#include <memory>
#include <utility>

namespace dispatch {

class WeakOwner {
public:
    class Ref {
    public:
        Ref() = default;
        // The owner is still there (and has not ended early).
        bool alive() const { return !token_.expired(); }
        explicit operator bool() const { return alive(); }

    private:
        friend class WeakOwner;
        explicit Ref(std::weak_ptr<const char> token) : token_(std::move(token)) {}
        std::weak_ptr<const char> token_;
    };

    WeakOwner() = default;
    WeakOwner(const WeakOwner&) = delete;
    WeakOwner& operator=(const WeakOwner&) = delete;

    Ref ref() const { return Ref(token_); }

    // `f`, made to do nothing once the owner is gone: for work posted to another executor.
    template <class F>
    auto guard(F f) const {
        return [ref = ref(), f = std::move(f)](auto&&... args) {
            if (ref) f(std::forward<decltype(args)>(args)...);
        };
    }

    // Ends every Ref now, before the owner's members go (the first line of a destructor whose
    // members' threads may still run guarded work).
    void invalidate() { token_.reset(); }

private:
    std::shared_ptr<const char> token_ = std::make_shared<const char>('\0');
};

}  // namespace dispatch
