// The facade's four real sides, made by LiveSides as the program makes them, over fakes of what
// they stand on: the host and viewer engines, the account engines, the password store, the
// screens, the clipboard and the call's media. A test changes a part the way the program's
// variations do: its own account engine, viewer engines or screens, or the last word on a side's
// parts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Orbenvaile/LiveCore/LiveSides.hpp"
#include "dispatch/ManualClock.hpp"
#include "testing/live/CallMediaFakes.hpp"
#include "testing/live/FakeAccountService.hpp"
#include "testing/live/FakeControlService.hpp"
#include "testing/live/FakeHostEngine.hpp"
#include "testing/live/FakeHostMedia.hpp"
#include "testing/live/FakePasteboard.hpp"
#include "testing/live/FakeViewerEngine.hpp"

namespace OrbenvaileLiveTesting {

namespace calls = Orbenvaile::calls;

// What a test changes in the sides on fakes.
struct FakeSidesOptions {
    // The account engine; none: sign-in is not set up in this build, as the account side says.
    Orbenvaile::live::AccountService* accounts = nullptr;
    Orbenvaile::LiveConfig config = {};
    std::optional<std::string> thisMacID = std::string("this-device");
    // In place of the fakes of the viewer engines and the screens; none: the fakes.
    Orbenvaile::live::ViewerEngineFactory* viewerEngines = nullptr;
    Orbenvaile::live::ViewerScreens* viewerScreens = nullptr;
    // The call history; none: no history, no ring pushes.
    calls::AccountApi* callHistory = nullptr;
    // The last word on the account side's and the host side's parts; none: the fakes'.
    std::function<void(Orbenvaile::live::LiveAccount::Deps&)> account = {};
    std::function<void(Orbenvaile::live::LiveHost::Deps&)> host = {};
    std::function<Orbenvaile::live::LiveViewing::Deps(Orbenvaile::live::LiveViewing::Deps)> viewing = {};
};

class FakeSides {
public:
    using Options = FakeSidesOptions;

    FakeSides(dispatch::Executor& main, dispatch::ManualClock& clock, Options options = {})
        : viewerScreens(clock),
          main_(main),
          worker_(clock.makeExecutor(dispatch::QueueName::fromLabel("orbenvaile.work"))),
          sides_(std::make_unique<Orbenvaile::live::LiveSides>(ground(main, clock, std::move(options)))) {}
    ~FakeSides() {
        sides_->host.stopHosting();
        sides_->viewing.endAll();
    }
    FakeSides(const FakeSides&) = delete;
    FakeSides& operator=(const FakeSides&) = delete;

    Orbenvaile::live::LiveSides& sides() { return *sides_; }
    // The sides for a facade; the audio devices it is told go to `audioDevices`.
    Orbenvaile::LiveCore::Sides facade() {
        return sides_->facade(main_,
                              [this](const std::optional<std::string>& in, const std::optional<std::string>& out) {
                                  audioDevices.emplace_back(in, out);
                              });
    }

    FakeHostEngineFactory hostEngines;
    FakePasteboard pasteboard;
    FakeAccountEngine hostAccount;
    FakePasswordStore passwords;
    FakeHostMedia media;
    std::shared_ptr<FakeControlService> control = std::make_shared<FakeControlService>();
    FakeViewerEngineFactory viewerEngines;
    FakeViewerScreens viewerScreens;
    OrbenvaileEngine::platform::UserDefaults defaults;
    calls::CoreMachines machines;
    calls::testing::Journal journal;  // the call players' stops
    calls::testing::FakeMedia callMedia{journal};
    std::vector<std::string> logs;
    std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> audioDevices;

private:
    Orbenvaile::live::LiveSides::Ground ground(dispatch::Executor& main, dispatch::ManualClock& clock, Options o) {
        Orbenvaile::live::LiveAccount::Deps account{main, clock};
        account.account = o.accounts;
        account.config = o.config;
        account.thisMacID = o.thisMacID;
        if (o.thisMacID) account.identityKey = std::vector<std::uint8_t>(65, 4);
        account.log = log();
        if (o.account) o.account(account);
        return Orbenvaile::live::LiveSides::Ground{
            .main = main,
            .clock = clock,
            .log = log(),
            .account = std::move(account),
            .hostEngines = hostEngines,
            .pasteboard = pasteboard,
            .hostAccount = &hostAccount,
            .viewerEngines = o.viewerEngines ? *o.viewerEngines : viewerEngines,
            .viewerScreens = o.viewerScreens ? *o.viewerScreens : viewerScreens,
            .defaults = defaults,
            .machines = machines,
            .callMedia = callMedia,
            .callAccount = o.callHistory,
            .cameraQueue = nullptr,
            .hostConfig = {},
            .viewingConfig = {},
            .callConfig = {},
            .host =
                [this, extra = std::move(o.host)](Orbenvaile::live::LiveHost::Deps& deps) {
                    deps.worker = worker_.get();
                    deps.passwords = &passwords;
                    deps.media = &media;
                    deps.control = control;
                    deps.mainDisplay = [] { return 11u; };
                    if (extra) extra(deps);
                },
            .viewing = std::move(o.viewing)};
    }
    std::function<void(const std::string&)> log() {
        return [this](const std::string& line) { logs.push_back(line); };
    }

    dispatch::Executor& main_;
    std::unique_ptr<dispatch::Executor> worker_;
    // After the fakes: the sides go first.
    std::unique_ptr<Orbenvaile::live::LiveSides> sides_;
};

}  // namespace OrbenvaileLiveTesting
