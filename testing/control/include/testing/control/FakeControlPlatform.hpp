// The control service's whole surroundings as fakes, on one manual clock: its main and utility
// executors run on the thread that advances the clock.
#pragma once

#include <memory>

#include "Orbenvaile/control/ControlPlatform.hpp"
#include "OrbenvaileEngine/platform/UserDefaults.hpp"
#include "dispatch/Log.hpp"
#include "dispatch/ManualClock.hpp"
#include "testing/control/Fakes.hpp"

namespace testing::control {

struct FakeControlPlatform {
    FakeControlPlatform();

    Orbenvaile::control::ControlPlatform platform();
    double uptime() const { return static_cast<double>(clock.nowUs()) / 1e6; }
    // Moves the clock on by whole or part seconds, running what falls due.
    void advanceSeconds(double s) { clock.advance(static_cast<dispatch::Micros>(s * 1e6)); }

    FakePermissions permissions;
    FakePoster poster;
    FakeDisplays displays;
    FakeWindows windows;
    FakeLocalInput localInput;
    FakeShield shield;
    FakeCovers covers;
    dispatch::ManualClock clock;
    std::unique_ptr<dispatch::Executor> main;
    std::unique_ptr<dispatch::Executor> utility;
    OrbenvaileEngine::platform::UserDefaults defaults;
    dispatch::RecordingLogSink log;
};

}  // namespace testing::control
