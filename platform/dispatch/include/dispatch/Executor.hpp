// A serial executor: work runs one item at a time, in the order posted, on the executor's own
// thread (or, for a manual executor, on the thread that advances its ManualClock).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "dispatch/Clock.hpp"
#include "dispatch/QueueName.hpp"

namespace dispatch {

using Task = std::function<void()>;

namespace detail {
struct TimerState;
}

// A one-shot or repeating timer. cancel() or dropping the handle stops it: called on the
// executor itself, the task never runs again; called from another thread, a run already under
// way finishes and none starts after cancel() returns. A handle made by default holds no timer.
class Timer {
public:
    Timer() = default;
    explicit Timer(std::shared_ptr<detail::TimerState> state);
    Timer(Timer&& other) noexcept;
    Timer& operator=(Timer&& other) noexcept;
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;
    ~Timer();

    void cancel();
    // Scheduled and not cancelled; a one-shot timer that has fired is no longer active.
    bool active() const;

private:
    std::shared_ptr<detail::TimerState> state_;
};

class Executor {
public:
    virtual ~Executor() = default;

    virtual const QueueName& name() const = 0;

    // Queues `task` behind the work already posted.
    virtual void post(Task task) = 0;

    // Runs `task` on the executor and returns when it has run; an exception it throws comes back
    // here. Called from the executor's own work it would wait for itself forever, so it throws
    // std::logic_error instead.
    virtual void runSync(Task task) = 0;

    // Runs `task` once, `delay` from now.
    [[nodiscard]] virtual Timer after(Micros delay, Task task) = 0;
    // Runs `task` every `interval` (more than 0), first one interval from now. A run that comes
    // late does not make the next ones come early: missed beats are skipped.
    [[nodiscard]] virtual Timer every(Micros interval, Task task) = 0;

    // True while this executor's work is running on the calling thread.
    virtual bool isCurrent() const = 0;
};

// Makes serial executors: the system's (a thread each) or a ManualClock's.
class ExecutorFactory {
public:
    virtual ~ExecutorFactory() = default;
    virtual std::unique_ptr<Executor> makeExecutor(const QueueName& name) = 0;
};

// The label of the executor whose work runs on the calling thread, or "" when none does.
const std::string& currentQueueLabel();

}  // namespace dispatch
