// The engine runtime cell and the engines' clock.
#pragma once

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "orbenvaile/client/rt/runtime.hpp"
#include "orbenvaile/model/result.hpp"

namespace orbenvaile::client::io {

using Instant = std::chrono::steady_clock::time_point;

// The process's one runtime, started by the first call from any thread; every later call gets the
// same one. When it cannot start, the error begins "the engine's runtime starts" and a later call
// tries again.
Result<rt::Runtime*, std::string> engine_runtime();

// Whether the runtime's workers have stopped for the end of the process: no engine task runs
// from then on.
bool engine_runtime_stopped();

// For tests: while one lives, asking for the engine runtime or starting a delivery thread fails
// as it does when the system refuses a thread.
class RefuseStartsForTesting {
public:
    enum class What { runtime, delivery_thread };
    explicit RefuseStartsForTesting(What what);
    ~RefuseStartsForTesting();
    RefuseStartsForTesting(const RefuseStartsForTesting&) = delete;
    RefuseStartsForTesting& operator=(const RefuseStartsForTesting&) = delete;

    // What the system says when it refuses a thread.
    static std::string system_refusal();

private:
    What what_;
};
bool start_refused_for_testing(RefuseStartsForTesting::What what);

// Microseconds from `base` to now on the monotonic clock; 0 when the clock reads earlier.
std::uint64_t now_us(Instant base);

// Completes when the clock reaches `base` plus `deadline_us`; without a deadline, never (until
// the task is aborted). Runs on the engine runtime.
asio::awaitable<void> sleep_until(Instant base, std::optional<std::uint64_t> deadline_us);

// The instant `deadline_us` microseconds after `base`.
Instant at(Instant base, std::uint64_t deadline_us);

}  // namespace orbenvaile::client::io
