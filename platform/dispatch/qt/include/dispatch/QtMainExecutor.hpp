// The main executor on Qt's event loop: work posted from any thread runs, in order, on the thread
// of the QCoreApplication (or QApplication) that exists when it is made; timers are Qt timers of
// that loop. Make it after the application object and drop it before.
#pragma once

#include <memory>

#include "dispatch/Executor.hpp"

namespace dispatch {

class QtMainExecutor final : public Executor {
public:
    explicit QtMainExecutor(QueueName name = {"main", "orbenvaile"});
    ~QtMainExecutor() override;
    QtMainExecutor(const QtMainExecutor&) = delete;
    QtMainExecutor& operator=(const QtMainExecutor&) = delete;

    const QueueName& name() const override;
    void post(Task task) override;
    void runSync(Task task) override;
    Timer after(Micros delay, Task task) override;
    Timer every(Micros interval, Task task) override;
    bool isCurrent() const override;
    // Drops the work still queued, without running it, while what it refers to still exists: a
    // dropped job may hold an answer others wait for, and they resume (with AbandonedError) as it
    // goes. Call on the loop's thread once the loop has returned, before the parts it served go.
    void dropPending();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace dispatch
