// The work list behind MainLoop and SerialExecutor: posted tasks in order, timers by due time,
// run by whichever thread calls run().
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "TimerState.hpp"
#include "dispatch/Executor.hpp"

namespace dispatch::detail {

class LoopQueue {
public:
    LoopQueue(QueueName name, const Executor* owner);

    const QueueName& name() const { return name_; }
    void post(Task task);
    void runSync(Task task);
    Timer schedule(Micros delay, Micros interval, Task task);
    bool isCurrent() const;

    // Runs work until a quit() marker is reached.
    void run();
    // Queues the marker that makes run() return.
    void quit();

private:
    struct Entry {
        Micros due;
        std::uint64_t seq;
        Micros interval;  // 0 for a one-shot
        std::shared_ptr<TimerState> state;
        std::shared_ptr<Task> task;
    };
    struct Later {
        bool operator()(const Entry& a, const Entry& b) const {
            return a.due != b.due ? a.due > b.due : a.seq > b.seq;
        }
    };

    const QueueName name_;
    const Executor* const owner_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;      // guarded by mutex_
    std::vector<Entry> timers_;   // a heap, guarded by mutex_
    std::uint64_t nextSeq_ = 0;   // guarded by mutex_
    bool quitReached_ = false;    // guarded by mutex_
};

}  // namespace dispatch::detail
