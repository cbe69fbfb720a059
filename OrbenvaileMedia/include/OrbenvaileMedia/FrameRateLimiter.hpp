// Throttles a picture source to a steady cadence in software, for cameras that cannot be held
// at the asked rate.
#pragma once

#include <optional>

namespace OrbenvaileMedia {

struct FrameRateLimiter {
    double interval = 0;  // seconds between pictures
    double slack = 0;     // seconds a picture may come early
    std::optional<double> due;

    // Whether a picture at `now` (seconds) goes through; moves the due time when it does. A time
    // far before the due time (the clock went back or jumped) restarts the schedule.
    bool admits(double now);
};

}  // namespace OrbenvaileMedia
