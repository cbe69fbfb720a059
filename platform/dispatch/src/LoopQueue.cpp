#include "LoopQueue.hpp"

#include <algorithm>
#include <exception>
#include <future>
#include <stdexcept>
#include <utility>

namespace dispatch::detail {
namespace {

Micros steadyNowUs() { return systemClock().nowUs(); }

}  // namespace

LoopQueue::LoopQueue(QueueName name, const Executor* owner) : name_(std::move(name)), owner_(owner) {}

bool LoopQueue::isCurrent() const { return CurrentScope::executor() == owner_; }

void LoopQueue::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

void LoopQueue::runSync(Task task) {
    if (isCurrent()) throw std::logic_error("runSync called on " + name_.label + " from its own work");
    std::promise<void> done;
    auto result = done.get_future();
    post([&] {
        try {
            task();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    result.get();
}

Timer LoopQueue::schedule(Micros delay, Micros interval, Task task) {
    auto state = std::make_shared<TimerState>(interval != 0);
    {
        std::lock_guard lock(mutex_);
        timers_.push_back(Entry{steadyNowUs() + delay, nextSeq_++, interval, state,
                                std::make_shared<Task>(std::move(task))});
        std::push_heap(timers_.begin(), timers_.end(), Later{});
    }
    wake_.notify_one();
    return Timer(state);
}

void LoopQueue::quit() {
    post([this] {
        std::lock_guard lock(mutex_);
        quitReached_ = true;
    });
}

void LoopQueue::run() {
    CurrentScope scope(owner_, &name_.label);
    std::unique_lock lock(mutex_);
    for (;;) {
        if (quitReached_) {
            quitReached_ = false;
            return;
        }
        if (!tasks_.empty()) {
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            task = nullptr;  // captures go before the lock is taken again
            lock.lock();
            continue;
        }
        if (timers_.empty()) {
            wake_.wait(lock);
            continue;
        }
        const Micros now = steadyNowUs();
        if (timers_.front().due > now) {
            wake_.wait_for(lock, std::chrono::microseconds(timers_.front().due - now));
            continue;
        }
        std::pop_heap(timers_.begin(), timers_.end(), Later{});
        Entry entry = std::move(timers_.back());
        timers_.pop_back();
        if (entry.state->cancelled) continue;
        if (entry.interval != 0) {
            // Keep the beat; skip beats that are already past.
            Entry next = entry;
            next.due += entry.interval;
            if (next.due <= now) next.due += (now - next.due) / entry.interval * entry.interval + entry.interval;
            next.seq = nextSeq_++;
            timers_.push_back(std::move(next));
            std::push_heap(timers_.begin(), timers_.end(), Later{});
        } else {
            entry.state->fired = true;
        }
        lock.unlock();
        if (!entry.state->cancelled) (*entry.task)();
        entry = {};
        lock.lock();
    }
}

}  // namespace dispatch::detail
