// A value that tells its observers when it changes. Assigning always stores; observers hear of it
// only when the new value is unequal to the stored one (a float that is not a number never equals
// anything, so storing one always tells). Editing in place tells every time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace Orbenvaile {

// Keeps an observer registered for as long as it lives.
class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    Subscription(Subscription&& other) noexcept : cancel_(std::exchange(other.cancel_, {})) {}
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::exchange(other.cancel_, {});
        }
        return *this;
    }
    ~Subscription() { reset(); }
    void reset() {
        if (cancel_) std::exchange(cancel_, {})();
    }

private:
    std::function<void()> cancel_;
};

template <class T>
class Observable {
public:
    Observable() = default;
    explicit Observable(T initial) : value_(std::move(initial)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const { return value_; }
    operator const T&() const { return value_; }

    // Stores `value`; true (and observers told) when it differs from what was stored.
    bool set(T value) {
        const bool changed = !(value == value_);
        value_ = std::move(value);
        if (changed) notify();
        return changed;
    }
    Observable& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    // Changes the value in place through `change` and tells observers, changed or not.
    template <class F>
    void edit(F&& change) {
        std::forward<F>(change)(value_);
        notify();
    }

    [[nodiscard]] Subscription observe(std::function<void()> observer) const {
        const std::uint64_t id = observers_->next++;
        observers_->list.emplace_back(id, std::make_shared<std::function<void()>>(std::move(observer)));
        std::weak_ptr<Observers> weak = observers_;
        return Subscription([weak, id] {
            if (auto o = weak.lock()) std::erase_if(o->list, [id](const auto& e) { return e.first == id; });
        });
    }

    void notify() const {
        // A copy, so observers may subscribe or unsubscribe while being told.
        auto list = observers_->list;
        for (auto& [id, fn] : list) (*fn)();
    }

private:
    struct Observers {
        std::uint64_t next = 0;
        std::vector<std::pair<std::uint64_t, std::shared_ptr<std::function<void()>>>> list;
    };
    T value_{};
    std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
};

}  // namespace Orbenvaile
