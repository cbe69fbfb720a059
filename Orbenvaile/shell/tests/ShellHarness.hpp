// A shell on fakes and the facade of this build, on Qt's loop, for the shell's tests.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>
#include <QWindow>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "Orbenvaile/shell/Shell.hpp"
#include "OrbenvaileEngine/platform/UserDefaults.hpp"
#include "dispatch/ManualClock.hpp"
#include "dispatch/QtMainExecutor.hpp"
#include "testing/shell/Fakes.hpp"
#include "testing/shell/RecordingCore.hpp"

namespace Orbenvaile::shell {

class FakePresses final : public PressSource {
public:
    bool injected = false;
    bool currentPressIsInjected() override { return injected; }
};

// A tray that comes and goes when the test says, and counts how often it was asked.
class FakeTrayPresence final : public TrayPresence {
public:
    explicit FakeTrayPresence(bool shown = false) : shown_(shown) {}
    bool available() override {
        ++asks;
        return shown_;
    }
    // The host comes or goes, and says so as a real one does.
    void set(bool shown) {
        shown_ = shown;
        if (changed) changed();
    }
    int asks = 0;

private:
    bool shown_;
};

// Runs Qt's loop until `done` holds or `ms` pass; gives `done`'s last answer.
inline bool pumpUntil(const std::function<bool()>& done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

inline void pumpFor(int ms) {
    pumpUntil([] { return false; }, ms);
}

struct ShellHarness {
    testing::shell::FakePower power;
    testing::shell::FakeHotKeys fakeHotKeys;
    testing::shell::FakeSounds sounds;
    testing::shell::FakeLoginItem openAtLogin;
    testing::shell::FakeLoginItem relaunchService;
    testing::shell::FakePermissions permissions;
    testing::shell::FakeAudio audio;
    testing::shell::FakeCameras cameras;
    testing::shell::FakeScreens screens;
    FakePresses fakePresses;
    std::unique_ptr<OrbenvaileEngine::platform::UserDefaults> ownDefaults;
    OrbenvaileEngine::platform::UserDefaults& defaults;
    dispatch::RecordingLogSink log;
    dispatch::ManualClock clock;
    dispatch::QtMainExecutor main;
    std::shared_ptr<testing::shell::RecordingCore> core = std::make_shared<testing::shell::RecordingCore>();
    QtAlerts alerts;
    std::unique_ptr<Shell> shell;
    int finished = -1;
    int stops = 0;

    // The hooks a test gives the shell, made on the harness's parts before the shell.
    using HooksOf = std::function<void(ShellHarness&, ShellHooks&)>;

    // The settings are kept in memory unless `defaultsFile` is given; `waylandSession` makes the
    // shell one of a Wayland session. The last steps are counted unless `hooksOf` gives its own.
    explicit ShellHarness(ShellOptions options = {}, HotKeys* hotKeys = nullptr, PressSource* presses = nullptr,
                          std::optional<std::filesystem::path> defaultsFile = {}, bool waylandSession = false,
                          const HooksOf& hooksOf = {}, std::shared_ptr<SignInProviding> signInSheets = {})
        : ownDefaults(defaultsFile ? std::make_unique<OrbenvaileEngine::platform::UserDefaults>(*defaultsFile)
                                   : std::make_unique<OrbenvaileEngine::platform::UserDefaults>()),
          defaults(*ownDefaults) {
        const ShellPlatform platform{power, hotKeys ? *hotKeys : fakeHotKeys, sounds,
                                     SettingsSystem{openAtLogin, relaunchService, permissions, audio, cameras, screens},
                                     presses ? *presses : fakePresses, defaults, log, clock, main, waylandSession};
        ShellHooks hooks;
        hooks.onFinished = [this](int code) { finished = code; };
        hooks.stopControlService = [this] { ++stops; };
        if (hooksOf) hooksOf(*this, hooks);
        shell = std::make_unique<Shell>(platform, makeAppModel(platform, alerts, core, nullptr, std::move(signInSheets)),
                                        std::move(hooks), std::move(options));
    }
    ShellHarness(ShellOptions options, const HooksOf& hooksOf)
        : ShellHarness(std::move(options), nullptr, nullptr, {}, false, hooksOf) {}
    ~ShellHarness() {
        shell.reset();
        pumpFor(0);
    }
    AppModel& model() { return shell->model(); }
    // Eve asks to see the screen, and may be given control: her request window once it is on
    // screen within `ms`, else null.
    QWidget* showScreenRequest(const char* id, int ms = 5000) {
        IncomingCall request;
        request.id = id;
        request.caller.name = "Eve";
        request.kind = IncomingKind::screenRequest;
        request.canGrantControl = true;
        model().call.setRinging(request);
        QWidget* window = shell->incomingWindows().current();
        if (window == nullptr || !pumpUntil([&] { return window->isVisible() && window->windowHandle()->isExposed(); }, ms))
            return nullptr;
        return window;
    }
    // Launches, then waits for the facade's first word on the session (signed out), so what a test
    // sets after it stays; false when it never came.
    bool launchAndSettle() {
        SessionSnapshot restoring;
        restoring.state = SessionState::restoring;
        model().session.snapshot.set(restoring);
        shell->launch();
        return pumpUntil([&] { return model().session.snapshot.get().state == SessionState::signedOut; });
    }
    // Someone ("Bob") controls this computer now.
    void controlledByBob() {
        HostingSnapshot hosting;
        hosting.watchers.push_back({"7", "Bob", false, true, true, false, false});
        model().hosting.setSnapshot(hosting);
    }
    // The failure line the popover shows now.
    std::optional<std::string> failure() { return model().call.failureMessage.get(); }
};

}  // namespace Orbenvaile::shell
