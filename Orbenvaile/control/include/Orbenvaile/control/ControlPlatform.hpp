// Everything the control service takes from its surroundings, so tests can hand it fakes and a
// manual clock.
#pragma once

#include <string>

#include "Orbenvaile/control/CoverWindows.hpp"
#include "Orbenvaile/control/DisplayGeometry.hpp"
#include "Orbenvaile/control/InputPermissions.hpp"
#include "Orbenvaile/control/InputPoster.hpp"
#include "Orbenvaile/control/InputShield.hpp"
#include "Orbenvaile/control/LocalInputMonitor.hpp"
#include "Orbenvaile/control/WindowQuery.hpp"
#include "OrbenvaileEngine/platform/UserDefaults.hpp"
#include "dispatch/Clock.hpp"
#include "dispatch/Executor.hpp"
#include "dispatch/Log.hpp"

namespace Orbenvaile {
class CurtainDrawing;
}

namespace Orbenvaile::control {

struct ControlPlatform {
    InputPermissions& permissions;
    InputPoster& poster;
    DisplayGeometry& displays;
    WindowQuery& windows;
    LocalInputMonitor& localInput;
    InputShield& shield;
    CoverWindows& covers;
    dispatch::Clock& clock;
    // The application's main executor: everything of the control service runs there.
    dispatch::Executor& main;
    // Low-priority work off the main executor (the look for waiting prompts).
    dispatch::Executor& utility;
    OrbenvaileEngine::platform::UserDefaults& defaults;
    dispatch::LogSink& log;
    // The application's version, "0" when the build has none.
    std::string version = "0";
    // Draws the curtain's covers; none: they stay black.
    CurtainDrawing* curtainDrawing = nullptr;
};

}  // namespace Orbenvaile::control
