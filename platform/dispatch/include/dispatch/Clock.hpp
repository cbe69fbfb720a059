// Time for the application side. Code that needs the time is handed a Clock; nothing reads a
// global clock, so a test can drive every timer with a ManualClock.
#pragma once

#include <cstdint>

namespace dispatch {

// Microseconds on the monotonic clock.
using Micros = std::uint64_t;

class Clock {
public:
    virtual ~Clock() = default;

    // Monotonic microseconds since an arbitrary start (the system's uptime for the real clock).
    virtual Micros nowUs() const = 0;
    // Wall-clock milliseconds since the Unix epoch.
    virtual std::int64_t wallMs() const = 0;

    // Monotonic milliseconds truncated to 32 bits: wraps after about 49.7 days. Compare two such
    // stamps only through msBetween.
    std::uint32_t nowMs32() const { return static_cast<std::uint32_t>(nowUs() / 1000); }
};

// The duration from `earlier` to `later`, two nowMs32 stamps: wrapping subtraction read as a
// signed 32-bit number, so it stays right across the wrap.
inline std::int32_t msBetween(std::uint32_t earlier, std::uint32_t later) {
    return static_cast<std::int32_t>(later - earlier);
}

// The real clock: CLOCK_MONOTONIC and CLOCK_REALTIME. Hand it to objects at start-up; it is the
// only instance the application makes.
Clock& systemClock();

}  // namespace dispatch
