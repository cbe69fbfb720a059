// The real executors: a plain main loop run by the thread that calls run(), and a serial executor
// with a thread of its own.
#pragma once

#include <memory>
#include <thread>

#include "dispatch/Executor.hpp"

namespace dispatch {

namespace detail {
class LoopQueue;
}

// The application's main loop until a UI toolkit's loop takes its place: run() works through
// posted tasks and due timers on the calling thread until quit().
class MainLoop final : public Executor {
public:
    explicit MainLoop(QueueName name = {"main", "orbenvaile"});
    ~MainLoop() override;

    // Runs until quit(); tasks posted before quit() still run. May be called again after it returns.
    void run();
    // Makes run() return once the tasks posted before this call have run; callable from any thread.
    void quit();

    const QueueName& name() const override;
    void post(Task task) override;
    void runSync(Task task) override;
    Timer after(Micros delay, Task task) override;
    Timer every(Micros interval, Task task) override;
    bool isCurrent() const override;

private:
    std::unique_ptr<detail::LoopQueue> queue_;
};

// A serial executor on its own thread, named for the OS by its QueueName. Destroying it runs the
// tasks already posted, cancels its timers and joins the thread; it must not be destroyed from its
// own work.
class SerialExecutor final : public Executor {
public:
    explicit SerialExecutor(QueueName name);
    ~SerialExecutor() override;

    const QueueName& name() const override;
    void post(Task task) override;
    void runSync(Task task) override;
    Timer after(Micros delay, Task task) override;
    Timer every(Micros interval, Task task) override;
    bool isCurrent() const override;

private:
    std::unique_ptr<detail::LoopQueue> queue_;
    std::thread thread_;
};

// Makes SerialExecutors.
class SystemExecutors final : public ExecutorFactory {
public:
    std::unique_ptr<Executor> makeExecutor(const QueueName& name) override;
};

}  // namespace dispatch
