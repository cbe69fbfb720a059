// For the telemetry benchmarks: an executor whose posted work never runs (uploads that never
// happen), so only the queue's own work is measured.
#pragma once

#include "dispatch/Executor.hpp"

namespace welkorbench {

class ParkedExecutor final : public dispatch::Executor {
public:
    const dispatch::QueueName& name() const override { return name_; }
    void post(dispatch::Task) override {}
    void runSync(dispatch::Task task) override { task(); }
    dispatch::Timer after(dispatch::Micros, dispatch::Task) override { return {}; }
    dispatch::Timer every(dispatch::Micros, dispatch::Task) override { return {}; }
    bool isCurrent() const override { return false; }

private:
    dispatch::QueueName name_{"welkorlite.upload", "welkor-upload"};
};

}  // namespace welkorbench
