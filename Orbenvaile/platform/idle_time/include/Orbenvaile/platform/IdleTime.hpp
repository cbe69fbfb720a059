// Seconds since the last keyboard or mouse input of this login session, for away detection.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Orbenvaile::platform {

// What logind says of the session: idle, and since when (µs of wall time).
struct LogindIdle {
    bool idle = false;
    std::uint64_t sinceUs = 0;
};
// The seconds idle at `nowUs` from logind's hint: 0 while not idle.
double idleSecondsFrom(const LogindIdle& hint, std::uint64_t nowUs);

class IdleTime {
public:
    // `display`: the X display to ask (empty: $DISPLAY); without one only logind is asked.
    explicit IdleTime(const std::string& display = {});
    ~IdleTime();
    IdleTime(const IdleTime&) = delete;
    IdleTime& operator=(const IdleTime&) = delete;

    // None when neither source answers.
    std::optional<double> seconds();
    // The X server's answer alone.
    std::optional<double> x11Seconds();
    // logind's answer alone (the session of this process, on the system bus).
    static std::optional<LogindIdle> logindHint();

private:
    struct X;
    std::unique_ptr<X> x_;
};

}  // namespace Orbenvaile::platform
