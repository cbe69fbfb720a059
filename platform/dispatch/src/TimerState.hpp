// The shared state behind a Timer handle and the executor entry that runs it.
#pragma once

#include <atomic>
#include <string>

namespace dispatch::detail {

struct TimerState {
    explicit TimerState(bool repeating) : repeating(repeating) {}
    const bool repeating;
    std::atomic<bool> cancelled{false};
    std::atomic<bool> fired{false};  // a one-shot that has run
};

// Marks the calling thread as running `label`'s work for as long as it lives.
class CurrentScope {
public:
    CurrentScope(const void* executor, const std::string* label);
    ~CurrentScope();
    CurrentScope(const CurrentScope&) = delete;
    CurrentScope& operator=(const CurrentScope&) = delete;
    static const void* executor();

private:
    const void* previousExecutor_;
    const std::string* previousLabel_;
};

}  // namespace dispatch::detail
