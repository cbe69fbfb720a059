// Keeps this computer reachable (no idle system sleep while the setting is on) and its display on
// (while its screen is shared in a call or watched), through named power assertions.
#pragma once

#include <cstdint>
#include <string>

#include "dispatch/Log.hpp"

namespace Orbenvaile {

// The power manager's assertions. An id of 0 means none.
class PowerAssertions {
public:
    enum class Kind { preventIdleSystemSleep, preventIdleDisplaySleep };
    virtual ~PowerAssertions() = default;
    // Takes an assertion; 0 when it could not be taken.
    virtual std::uint32_t create(Kind kind, const std::string& name) = 0;
    virtual void release(std::uint32_t id) = 0;
    // Counts as the local user being active now, which wakes the display.
    virtual void declareUserActivity(const std::string& name) = 0;
};

class KeepAwake {
public:
    KeepAwake(PowerAssertions& power, dispatch::LogSink& log) : power_(power), log_(log) {}
    // Releases what is held, the system assertion first.
    ~KeepAwake();
    KeepAwake(const KeepAwake&) = delete;
    KeepAwake& operator=(const KeepAwake&) = delete;

    void setSystemAwake(bool awake);
    void setDisplayAwake(bool awake);

    std::uint32_t systemAssertion() const { return systemAssertion_; }
    std::uint32_t displayAssertion() const { return displayAssertion_; }

private:
    PowerAssertions& power_;
    dispatch::LogSink& log_;
    std::uint32_t systemAssertion_ = 0;
    std::uint32_t displayAssertion_ = 0;
};

}  // namespace Orbenvaile
