// The application model over fakes on a manual clock, for the tests of windows that read it.
#pragma once

#include <memory>
#include <type_traits>

#include "Orbenvaile/model/AppModel.hpp"
#include "OrbenvaileEngine/platform/UserDefaults.hpp"
#include "dispatch/Log.hpp"
#include "dispatch/ManualClock.hpp"
#include "testing/shell/Fakes.hpp"

namespace testing::shell {

struct NoAlerts final : Orbenvaile::Alerts {
    dispatch::Async<int> ask(Orbenvaile::AlertRequest) override { co_return 0; }
};

template <class Core>
struct ModelGraph {
    dispatch::ManualClock clock;
    std::unique_ptr<dispatch::Executor> main = clock.makeExecutor({"main", "main"});
    // The test's thread plays the main executor's, as it runs that executor's work.
    dispatch::OnManualExecutor onMain{*main};
    dispatch::StderrLogSink log;
    OrbenvaileEngine::platform::UserDefaults defaults;
    FakePower power;
    FakeLoginItem openAtLogin, relaunch;
    FakePermissions permissions;
    FakeAudio audio;
    FakeCameras cameras;
    FakeScreens screens;
    NoAlerts alerts;
    std::shared_ptr<Core> core = makeCore();
    std::shared_ptr<Orbenvaile::AppModel> model = Orbenvaile::AppModel::make(Orbenvaile::AppModelDeps{
        core, nullptr, nullptr, *main, clock, log, defaults, power, alerts,
        Orbenvaile::SettingsSystem{openAtLogin, relaunch, permissions, audio, cameras, screens}});

    // A facade whose sides run on this graph's executor and clock is made with them.
    std::shared_ptr<Core> makeCore() {
        if constexpr (std::is_constructible_v<Core, dispatch::Executor&, dispatch::ManualClock&>)
            return std::make_shared<Core>(*main, clock);
        else
            return std::make_shared<Core>();
    }
};

}  // namespace testing::shell
