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
#include "testing/live/FakeAccountService.hpp"
#include "testing/live/FakeControlService.hpp"
#include "testing/live/FakeHostEngine.hpp"
#include "testing/live/FakeHostMedia.hpp"
#include "testing/live/FakePasteboard.hpp"
#include "testing/live/FakeViewerEngine.hpp"

namespace OrbenvaileLiveTesting {

namespace calls = Orbenvaile::calls;

// The call's media: microphones, players and cameras that only record what they are told.
class FakeCallMedia final : public calls::Media {
public:
    class Mic final : public calls::Microphone {
    public:
        explicit Mic(FakeCallMedia& media) : media_(media) {}
        void setGate(bool enabled, float thresholdDb) override { media_.gates.emplace_back(enabled, thresholdDb); }
        void start() override { media_.micRunning = true; }
        void stop() override { media_.micRunning = false; }

    private:
        FakeCallMedia& media_;
    };
    class Player final : public calls::CallPlayer {
    public:
        void start() override {}
        void stop() override {}
        void play(std::uint8_t, std::uint16_t, const calls::Bytes&) override {}
    };
    class Camera final : public calls::CameraSource {
    public:
        explicit Camera(FakeCallMedia& media) : media_(media) {}
        void start() override { media_.cameraRunning = true; }
        void stop() override { media_.cameraRunning = false; }
        void requestKeyframe() override {}

    private:
        FakeCallMedia& media_;
    };

    std::vector<std::pair<bool, float>> gates;  // every gate a microphone was given
    bool micRunning = false;
    bool cameraRunning = false;
    std::vector<std::optional<std::string>> camerasMade;  // the device each camera was made for
    int ids = 0;

    void requestMicrophone(std::function<void(bool)> answer) override { answer(true); }
    std::unique_ptr<calls::Microphone> makeMicrophone() override { return std::make_unique<Mic>(*this); }
    std::shared_ptr<calls::CallPlayer> makePlayer() override { return std::make_shared<Player>(); }
    calls::Permission cameraPermission() override { return calls::Permission::granted; }
    void requestCamera(std::function<void(bool)> answer) override { answer(true); }
    std::shared_ptr<calls::CameraSource> makeCamera(const std::optional<std::string>& deviceID) override {
        camerasMade.push_back(deviceID);
        return std::make_shared<Camera>(*this);
    }
    std::shared_ptr<calls::CameraReceiver> makeReceiver(const std::string&) override { return nullptr; }
    void clearFace(const std::string&) override {}
    void clearAllFaces() override {}
    bool screenRecordingGranted() override { return true; }
    bool requestScreenRecording() override { return true; }
    std::optional<std::array<std::uint8_t, 16>> secureRandom() override { return std::array<std::uint8_t, 16>{}; }
    std::string newUUID() override { return "uuid-" + std::to_string(++ids); }
    std::string newCallID() override { return "call-" + std::to_string(++ids); }
    std::optional<std::string> computerName() override { return "Desk"; }
};

// The account engine's call history and ring pushes, in memory.
class FakeCallHistory final : public calls::AccountApi {
public:
    std::vector<OrbenvaileEngine::CallHistoryRecord> stored;  // newest first
    std::vector<std::vector<std::string>> rings;
    void addCall(const OrbenvaileEngine::CallHistoryRecord& r) override { stored.insert(stored.begin(), r); }
    std::vector<OrbenvaileEngine::CallHistoryRecord> calls() override { return stored; }
    dispatch::Async<std::uint32_t> requestRing(std::string, std::vector<std::string> uids, std::string) override {
        rings.push_back(std::move(uids));
        co_return 1;
    }
};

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
    FakeCallMedia callMedia;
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
