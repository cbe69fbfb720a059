// How many reopenings the watchdog allows: three within any ten minutes of uptime. Kept in
// memory only; a restart of the program starts it empty.
#pragma once

#include <vector>

namespace OrbenvaileRelauncher {

struct RelaunchBudget {
    static constexpr double kWindowSeconds = 600;
    static constexpr int kPerWindow = 3;
    static constexpr int kWindowMinutes = 10;

    // Seconds of uptime at which a reopening was allowed, oldest first.
    std::vector<double> recent;

    // Whether a reopening at `now` (seconds of uptime) is allowed; an allowed one is recorded.
    // An entry leaves the window when it is 600 s old or older.
    bool allow(double now);
};

}  // namespace OrbenvaileRelauncher
