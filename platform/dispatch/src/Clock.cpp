#include "dispatch/Clock.hpp"

#include <time.h>

namespace dispatch {
namespace {

class SystemClock final : public Clock {
public:
    Micros nowUs() const override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<Micros>(ts.tv_sec) * 1'000'000 + static_cast<Micros>(ts.tv_nsec) / 1000;
    }
    std::int64_t wallMs() const override {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
    }
};

}  // namespace

Clock& systemClock() {
    static SystemClock clock;
    return clock;
}

}  // namespace dispatch
