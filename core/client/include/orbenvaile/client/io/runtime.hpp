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

// Microseconds from `base` to now on the monotonic clock; 0 when the clock reads earlier.
std::uint64_t now_us(Instant base);

// Completes when the clock reaches `base` plus `deadline_us`; without a deadline, never (until
// the task is aborted). Runs on the engine runtime.
asio::awaitable<void> sleep_until(Instant base, std::optional<std::uint64_t> deadline_us);

// The instant `deadline_us` microseconds after `base`.
Instant at(Instant base, std::uint64_t deadline_us);

}  // namespace orbenvaile::client::io
