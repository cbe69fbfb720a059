// Fakes for the state models' interfaces and a fixture that builds the model graph on a manual
// clock, so every job, event and timer runs only when the test says.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/model/AppModel.hpp"
#include "dispatch/ManualClock.hpp"

namespace Orbenvaile::testing {

using dispatch::Async;
using dispatch::Deferred;

inline std::string opt(const std::optional<std::string>& s) { return s ? *s : "-"; }
inline std::string flag(bool b) { return b ? "true" : "false"; }

// Records every facade call as text. An operation named in `hold` waits until release(name); one
// named in `failures` throws that error once.
class FakeCore final : public OrbenvaileCore {
public:
    std::vector<std::string> calls;
    std::map<std::string, CoreError> failures;
    std::vector<std::string> hold;
    std::vector<std::pair<std::string, Deferred<>>> held;
    std::shared_ptr<CoreEventListener> listener;
    std::optional<LinkProposal> linkAnswer;
    std::string guestCode = "123-456";

    bool release(const std::string& name) {
        for (auto it = held.begin(); it != held.end(); ++it) {
            if (it->first == name) {
                auto d = it->second;
                held.erase(it);
                d.resolve();
                return true;
            }
        }
        return false;
    }
    void clear() {
        calls.clear();
        releasedHeld = 0;
    }

    void setListener(std::shared_ptr<CoreEventListener> l) override { listener = std::move(l); }
    Async<> start() override { return step("start", "start()"); }
    Async<> signIn(SignInCredential c) override {
        return step("signIn", "signIn(" + std::string(c.provider == SignInProvider::google ? "google" : "apple") + ")");
    }
    Async<> signOut() override { return step("signOut", "signOut()"); }
    Async<> createTeam(std::string n) override { return step("createTeam", "createTeam(" + n + ")"); }
    Async<> invite(std::string e) override { return step("invite", "invite(" + e + ")"); }
    Async<> withdrawInvite(std::string e) override { return step("withdrawInvite", "withdrawInvite(" + e + ")"); }
    Async<> setRole(std::string u, TeamRole r) override {
        return step("setRole", "setRole(" + u + "," + (r == TeamRole::admin ? "admin" : "member") + ")");
    }
    Async<> acceptInvite(std::string t) override { return step("acceptInvite", "acceptInvite(" + t + ")"); }
    Async<> declineInvite(std::string t) override { return step("declineInvite", "declineInvite(" + t + ")"); }
    Async<> deleteAccount() override { return step("deleteAccount", "deleteAccount()"); }
    Async<> setDirectoryVisible(bool v) override { return step("setDirectoryVisible", "setDirectoryVisible(" + flag(v) + ")"); }
    Async<std::optional<LinkProposal>> open(std::string link) override {
        co_await step("open", "open(" + link + ")");
        co_return linkAnswer;
    }
    Async<> setAllowsBrowsers(bool v) override { return step("setAllowsBrowsers", "setAllowsBrowsers(" + flag(v) + ")"); }
    Async<> setShareSettings(ShareSettings s) override {
        return step("setShareSettings", "setShareSettings(" + std::string(storedKey(s.quality)) + "," +
                                            std::to_string(s.framesPerSecond) + "," + std::to_string(s.displayID) + ")");
    }
    Async<> publishThisMac(bool f) override { return step("publishThisMac", "publishThisMac(" + flag(f) + ")"); }
    Async<> helperChanged(bool a, bool b) override {
        return step("helperChanged", "helperChanged(" + flag(a) + "," + flag(b) + ")");
    }
    Async<bool> curtainPasswordMatches(std::string p) override {
        co_await step("curtainPasswordMatches", "curtainPasswordMatches");
        co_return p == "secret";
    }
    Async<bool> curtainPasswordIsSet() override {
        co_await step("curtainPasswordIsSet", "curtainPasswordIsSet()");
        co_return true;
    }
    Async<> respondToApproval(std::string id, ConsentAnswer a, bool r) override {
        const char* names[] = {"decline", "allowView", "allowControl"};
        return step("respondToApproval",
                    "respondToApproval(" + id + "," + names[static_cast<int>(a)] + "," + flag(r) + ")");
    }
    Async<> reloadAllowedPeople() override { return step("reloadAllowedPeople", "reloadAllowedPeople()"); }
    Async<> hostingWatcherAction(std::string id) override { return step("hostingWatcherAction", "hostingWatcherAction(" + id + ")"); }
    Async<> setMayControl(std::string w, bool a) override { return step("setMayControl", "setMayControl(" + w + "," + flag(a) + ")"); }
    Async<> takeBackControl() override { return step("takeBackControl", "takeBackControl()"); }
    void holdRemoteInput(bool held) override { calls.push_back(held ? "holdRemoteInput(on)" : "holdRemoteInput(off)"); }
    void releaseRemoteHeld() override { ++releasedHeld; }
    int releasedHeld = 0;  // apart from the calls: every request window on X11 lets go
    Async<> setOwnDevicesPassword(std::string) override { return step("setOwnDevicesPassword", "setOwnDevicesPassword"); }
    Async<> setCurtainPassword(std::string) override { return step("setCurtainPassword", "setCurtainPassword"); }
    Async<std::string> newGuestCode() override {
        co_await step("newGuestCode", "newGuestCode()");
        co_return guestCode;
    }
    Async<> viewMac(std::string id) override { return step("viewMac", "viewMac(" + id + ")"); }
    Async<> cancelScreenRequest() override { return step("cancelScreenRequest", "cancelScreenRequest()"); }
    Async<> stopViewing(std::string id) override { return step("stopViewing", "stopViewing(" + id + ")"); }
    Async<> setViewerMode(std::string id, bool c) override { return step("setViewerMode", "setViewerMode(" + id + "," + flag(c) + ")"); }
    Async<> setCurtainForViewer(std::string id, bool up) override {
        return step("setCurtainForViewer", "setCurtainForViewer(" + id + "," + flag(up) + ")");
    }
    Async<> setDrawing(std::string id, bool on) override { return step("setDrawing", "setDrawing(" + id + "," + flag(on) + ")"); }
    Async<> submitViewerPassword(std::string id, std::optional<std::string> p) override {
        return step("submitViewerPassword", "submitViewerPassword(" + id + "," + opt(p) + ")");
    }
    Async<> call(std::string id, bool share) override { return step("call", "call(" + id + "," + flag(share) + ")"); }
    Async<> joinCall(std::string id) override { return step("joinCall", "joinCall(" + id + ")"); }
    Async<> answerJoinRequest(std::string id, bool letIn) override {
        return step("answerJoinRequest", "answerJoinRequest(" + id + "," + flag(letIn) + ")");
    }
    Async<> shareScreenInCall(bool s) override { return step("shareScreenInCall", "shareScreenInCall(" + flag(s) + ")"); }
    void hangUp() override { calls.push_back("hangUp()"); }
    Async<> setCamera(bool on) override { return step("setCamera", "setCamera(" + flag(on) + ")"); }
    Async<> selectCamera(std::optional<std::string> id, bool on) override {
        return step("selectCamera", "selectCamera(" + opt(id) + "," + flag(on) + ")");
    }
    void publishCall() override { calls.push_back("publishCall()"); }
    void setHiddenFromOthers(bool h) override { calls.push_back("setHiddenFromOthers(" + flag(h) + ")"); }
    void setUnattended(bool u) override { calls.push_back("setUnattended(" + flag(u) + ")"); }
    void setMicGate(bool on, float db) override {
        calls.push_back("setMicGate(" + flag(on) + "," + std::to_string(static_cast<int>(db)) + ")");
    }
    void setAudioDevices(std::optional<std::string> in, std::optional<std::string> out) override {
        calls.push_back("setAudioDevices(" + opt(in) + "," + opt(out) + ")");
    }
    void setMuted(bool m) override { calls.push_back("setMuted(" + flag(m) + ")"); }
    void closeHostedViewers(const std::string& reason) override { calls.push_back("closeHostedViewers(" + reason + ")"); }
    void removeAllowedClient(const std::string& id) override {
        calls.push_back("removeAllowedClient(" + id + ")");
        throw CoreError::other("store failed");
    }

private:
    Async<> step(std::string name, std::string description) {
        calls.push_back(description);
        if (std::find(hold.begin(), hold.end(), name) != hold.end()) {
            Deferred<> d;
            auto waiting = d.wait();
            held.emplace_back(name, std::move(d));
            co_await waiting;
        }
        auto it = failures.find(name);
        if (it != failures.end()) {
            CoreError e = it->second;
            failures.erase(it);
            throw e;
        }
    }
};

class FakePresenter final : public WindowPresenting {
public:
    std::vector<std::string> calls;
    void showIncoming(const IncomingCall& c) override { calls.push_back("showIncoming(" + c.id + ")"); }
    void dismissIncoming(const std::string& id) override { calls.push_back("dismissIncoming(" + id + ")"); }
    void showScreen(const std::string& id) override { calls.push_back("showScreen(" + id + ")"); }
    void closeScreen(const std::string& id) override { calls.push_back("closeScreen(" + id + ")"); }
    void showLocalPreview() override { calls.push_back("showLocalPreview()"); }
    void closeLocalPreview() override { calls.push_back("closeLocalPreview()"); }
    void showControlled(const std::optional<std::string>& by) override { calls.push_back("showControlled(" + opt(by) + ")"); }
    void showCameras(const std::vector<CallCamera>& cams) override {
        calls.push_back("showCameras(" + std::to_string(cams.size()) + ")");
    }
};

class FakePower final : public PowerAssertions {
public:
    std::vector<std::string> calls;
    bool failCreate = false;
    std::uint32_t next = 100;
    std::uint32_t create(Kind kind, const std::string& name) override {
        calls.push_back(std::string(kind == Kind::preventIdleSystemSleep ? "create(system," : "create(display,") + name + ")");
        return failCreate ? 0 : next++;
    }
    void release(std::uint32_t id) override { calls.push_back("release(" + std::to_string(id) + ")"); }
    void declareUserActivity(const std::string& name) override { calls.push_back("declare(" + name + ")"); }
};

class FakeAlerts final : public Alerts {
public:
    std::vector<AlertRequest> asked;
    std::vector<Deferred<int>> answers;
    Async<int> ask(AlertRequest request) override {
        asked.push_back(std::move(request));
        answers.emplace_back();
        auto waiting = answers.back().wait();
        co_return co_await waiting;
    }
};

class FakeSheets final : public SignInProviding {
public:
    std::optional<CoreError> failure;
    int shown = 0;
    Async<SignInCredential> signInWithApple() override { return sheet(SignInProvider::apple); }
    Async<SignInCredential> signInWithGoogle() override { return sheet(SignInProvider::google); }

private:
    Async<SignInCredential> sheet(SignInProvider p) {
        ++shown;
        if (failure) throw *failure;
        co_return SignInCredential{p, "token", {}, {}, {}, {}};
    }
};

class FakeHelper final : public ControlServiceClient {
public:
    ControlServiceState currentState = ControlServiceState::needsPermission;
    std::optional<bool> status;
    std::function<Async<bool>(std::string)> check;
    std::function<Async<bool>()> isSet;
    std::function<void()> onChange;
    bool started = false;
    ControlServiceState state() const override { return currentState; }
    std::optional<bool> canControl() const override { return status; }
    std::optional<std::string> curtainBlocked;
    std::optional<std::string> curtainUnavailable() const override { return curtainBlocked; }
    void setCheckCurtainPassword(std::function<Async<bool>(std::string)> f) override { check = std::move(f); }
    void setCurtainPasswordIsSet(std::function<Async<bool>()> f) override { isSet = std::move(f); }
    void setOnChange(std::function<void()> f) override { onChange = std::move(f); }
    void start() override { started = true; }
};

class FakeLoginItem final : public LoginItem {
public:
    Status current = Status::notRegistered;
    std::optional<Status> afterRegister;  // the status a successful registration leaves
    std::optional<std::string> error;
    Status status() override { return current; }
    std::optional<std::string> setRegistered(bool on) override {
        if (error) return error;
        current = on ? afterRegister.value_or(Status::enabled) : Status::notRegistered;
        return std::nullopt;
    }
};

class FakePermissions final : public Permissions {
public:
    AuthorizationStatus audio = AuthorizationStatus::notDetermined;
    AuthorizationStatus video = AuthorizationStatus::authorized;
    bool screen = true;
    std::vector<std::function<void()>> pending;
    AuthorizationStatus status(Media m) override { return m == Media::audio ? audio : video; }
    bool screenRecordingGranted() override { return screen; }
    void requestAccess(Media, std::function<void()> answered) override { pending.push_back(std::move(answered)); }
    DesktopAccess desktop() override { return {}; }
    bool openSettings() override { return false; }
};

class FakeAudio final : public AudioHardware {
public:
    std::optional<std::vector<AudioHardwareDevice>> list = std::vector<AudioHardwareDevice>{};
    std::optional<AudioHardwareDevice> defaultIn, defaultOut;
    std::optional<std::vector<AudioHardwareDevice>> devices() override { return list; }
    std::optional<AudioHardwareDevice> defaultDevice(bool input) override { return input ? defaultIn : defaultOut; }
};

class FakeCameras final : public CameraList {
public:
    std::vector<CameraDevice> list;
    std::optional<CameraDevice> fallback;
    std::vector<CameraDevice> devices() override { return list; }
    std::optional<CameraDevice> defaultDevice() override { return fallback; }
};

class FakeScreens final : public ScreenList {
public:
    std::vector<ScreenInfo> list{{1, "Built-in", true}};
    std::vector<ScreenInfo> screens() override { return list; }
};

// Counts how often an observable told its observers.
class Counter {
public:
    template <class T>
    explicit Counter(const Observable<T>& o) : sub_(o.observe([this] { ++count; })) {}
    int count = 0;
    int take() { return std::exchange(count, 0); }

private:
    Subscription sub_;
};

class ModelTest : public ::testing::Test {
protected:
    dispatch::ManualClock clock{1'000'000, 1'700'000'000'000};
    std::unique_ptr<dispatch::Executor> main = clock.makeExecutor(dispatch::QueueName::fromLabel("orbenvaile.main"));
    // The test's thread is the main executor's: it runs that executor's work as it advances the clock.
    dispatch::OnManualExecutor onMain{*main};
    dispatch::RecordingLogSink log;
    OrbenvaileEngine::platform::UserDefaults defaults;
    FakePower power;
    FakeAlerts alerts;
    FakeLoginItem openAtLogin, relaunchService;
    FakePermissions permissions;
    FakeAudio audio;
    FakeCameras cameras;
    FakeScreens screens;
    std::shared_ptr<FakeCore> core = std::make_shared<FakeCore>();
    std::shared_ptr<FakeSheets> sheets = std::make_shared<FakeSheets>();
    std::shared_ptr<FakeHelper> helper = std::make_shared<FakeHelper>();
    std::shared_ptr<FakePresenter> presenter = std::make_shared<FakePresenter>();
    std::shared_ptr<AppModel> app;

    SettingsSystem system() { return {openAtLogin, relaunchService, permissions, audio, cameras, screens}; }

    std::shared_ptr<AppModel> makeApp() {
        app = AppModel::make({core, sheets, helper, *main, clock, log, defaults, power, alerts, system()});
        app->presenter = presenter;
        return app;
    }
    void run() { clock.runPending(); }
    // Starts the model and lets the first job finish, then forgets the calls so far.
    void started() {
        if (!app) makeApp();
        app->start();
        run();
        core->clear();
        presenter->calls.clear();
        power.calls.clear();
    }

    void TearDown() override {
        // Let every job that can finish do so, so no coroutine outlives the test.
        for (auto& [name, d] : core->held) d.resolve();
        for (auto& d : alerts.answers) d.resolve(0);
        run();
        app.reset();
        run();
    }
};

inline Person person(std::string id, std::string name, bool online = true) {
    Person p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.isOnline = online;
    return p;
}

}  // namespace Orbenvaile::testing
