// The manual forms for tests: one fake clock whose executors run due work, across all of them and
// in time order (ties in the order scheduled), on the thread that advances the clock. A test jumps
// from one deadline to the next instead of waiting.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "dispatch/Clock.hpp"
#include "dispatch/Executor.hpp"

namespace dispatch {

namespace detail {
struct ManualShared;
class CurrentScope;
}  // namespace detail

class ManualClock final : public Clock, public ExecutorFactory {
public:
    explicit ManualClock(Micros startUs = 1'000'000, std::int64_t wallStartMs = 1'700'000'000'000);
    ~ManualClock() override;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    Micros nowUs() const override;
    // Moves with the monotonic time.
    std::int64_t wallMs() const override;

    // Executors on this clock. Posted work is due at once; runSync runs its task at once on the
    // caller's thread (serialised with all other work of this clock).
    std::unique_ptr<Executor> makeExecutor(const QueueName& name) override;

    // Runs everything due now, including work that due work posts, without moving time.
    void runPending();
    // Moves time forward by `us`, stopping at each due item to run it at its own time.
    void advance(Micros us);
    void advanceTo(Micros us);
    // The time of the earliest scheduled item, if any.
    std::optional<Micros> nextDueUs() const;
    // Jumps to the earliest scheduled item and runs what is due then; false when nothing is scheduled.
    bool advanceToNext();

private:
    std::shared_ptr<detail::ManualShared> shared_;
};

// For a test whose own thread plays a manual executor's thread (it advances the clock, so that
// executor's work already runs on it): while this lives, the thread counts as running that
// executor's work, and calls checked for it may come straight from the test. Refuses an executor
// that is not a manual one: a real executor's thread is never the test's.
class OnManualExecutor {
public:
    explicit OnManualExecutor(const Executor& executor);
    ~OnManualExecutor();
    OnManualExecutor(const OnManualExecutor&) = delete;
    OnManualExecutor& operator=(const OnManualExecutor&) = delete;

private:
    std::unique_ptr<detail::CurrentScope> scope_;
};

}  // namespace dispatch
