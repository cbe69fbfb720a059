// The root of the application's state and its part models. Everything here lives on the main
// executor (the application model's entry points check it in debug builds); the facade's events
// arrive through the listener from any thread and are moved there in order. Part models never
// call the facade themselves: each action makes its local change at once and appends one job to
// the application model's job stream, whose jobs run one at a time in the order appended.
#pragma once

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Orbenvaile/model/Core.hpp"
#include "Orbenvaile/model/Devices.hpp"
#include "Orbenvaile/model/KeepAwake.hpp"
#include "Orbenvaile/model/Observable.hpp"
#include "Orbenvaile/model/Values.hpp"
#include "OrbenvaileEngine/platform/UserDefaults.hpp"
#include "dispatch/Async.hpp"
#include "dispatch/Clock.hpp"
#include "dispatch/Executor.hpp"
#include "dispatch/Log.hpp"
#include "dispatch/SequenceChecker.hpp"
#include "dispatch/WeakOwner.hpp"

namespace Orbenvaile {

class AppModel;

// A job's work: awaits one or more facade operations. Errors go to AppModel::report.
using CoreJob = std::function<dispatch::Async<>(OrbenvaileCore&)>;

// The link of a part model to its owner.
class AppModelPart {
public:
    std::weak_ptr<AppModel> app;

protected:
    // Appends a job while the application model exists; otherwise does nothing.
    void appendJob(CoreJob job) const;
    WindowPresenting* presenter() const;
};

class SessionModel : public AppModelPart {
public:
    Observable<SessionSnapshot> snapshot{SessionSnapshot::initial()};

    void signIn(SignInProvider provider);
    void signOut();
    void createTeam(std::string name);
    void acceptInvite(const TeamInvite& invite);
    void declineInvite(const TeamInvite& invite);
    void invite(std::string email);
    void withdrawInvite(std::string email);
    void setRole(TeamRole role, std::string uid);
    void deleteAccount();
};

class PeopleModel : public AppModelPart {
public:
    Observable<std::vector<Person>> all;
    Observable<std::optional<std::string>> pendingScreenRequest;

    // Online first, then by name (case-insensitive, the user's locale); stable.
    std::vector<Person> colleagues() const;
    std::vector<Person> ownMacs() const;
    std::string displayName(const Person& person) const;
    std::optional<Person> person(const std::string& id) const;
    std::optional<std::string> myUID() const;

    void showScreen(const Person& person);
    void cancelScreenRequest();

private:
    bool isOwnMac(const Person& p, const std::optional<std::string>& me) const;
};

class CallModel : public AppModelPart {
public:
    explicit CallModel(dispatch::Clock& clock) : clock_(clock) {}

    const Observable<CallSnapshot>& snapshot() const { return snapshot_; }
    // Stores and tells when it differs; lays out the camera bubbles and keeps the display awake
    // as the change asks.
    void setSnapshot(CallSnapshot value);
    Observable<float> remoteAudioLevel{0.0f};
    const Observable<std::optional<IncomingCall>>& ringing() const { return ringing_; }
    // Stores; a request with a new id opens its window, declining the one it replaces.
    void setRinging(std::optional<IncomingCall> value);
    const Observable<std::vector<MissedCall>>& missedCalls() const { return missedCalls_; }
    Observable<std::optional<std::string>> failureMessage;

    std::vector<MissedCall> unseenMissedCalls() const;
    // An entry the core reports for a ring this model already listed when it declined it (the
    // window's time-out and the core's own end of the ring fall together) takes that entry's
    // place instead of listing the ring twice.
    void addMissedCall(const MissedCall& call);
    void markMissedCallsViewed(const std::string& id);
    void clearMissedCalls();

    void ring(const Person& person, bool share);
    void askToJoin(const Person& person);
    void accept(const IncomingCall& request);
    void decline(const IncomingCall& request);
    void respond(const IncomingCall& request, ConsentAnswer answer, bool remember);
    void endCall();
    void toggleMute();
    void toggleCamera();
    void toggleScreenShare();

private:
    void snapshotSideEffects(const CallSnapshot& previous);
    void clearRinging(const IncomingCall& request);
    void toggle(bool CallSnapshot::*field, std::function<CoreJob(bool)> job);
    void addDeclinedCall(const MissedCall& call);

    dispatch::Clock& clock_;
    // Ids of the entries listed at a decline here, which the core's report of the ring replaces.
    std::set<std::string> declinedHere_;
    Observable<CallSnapshot> snapshot_{CallSnapshot::idle()};
    Observable<std::optional<IncomingCall>> ringing_;
    Observable<std::vector<MissedCall>> missedCalls_;
};

class HostingModel : public AppModelPart {
public:
    const Observable<HostingSnapshot>& snapshot() const { return snapshot_; }
    void setSnapshot(HostingSnapshot value);
    Observable<std::optional<std::string>> guestCode;
    Observable<ControlServiceState> helper{ControlServiceState::needsPermission};
    // Why the curtain can never rise in this session (a Wayland one), said beside its password.
    Observable<std::optional<std::string>> curtainUnavailable;
    Observable<bool> savingPassword{false};

    std::optional<Watcher> controllingWatcher() const;

    void takeBackControl();
    // Drops remote input until called with false; at once, not behind the queued jobs.
    void holdRemoteInput(bool held);
    // Lets go of what the controllers hold down, at once; their input still flows.
    void releaseRemoteHeld();
    void stopSharing();
    void stopWatcher(const Watcher& watcher);
    void setMayControl(const Watcher& watcher, bool allowed);
    void forgetAllowedPerson(const AllowedPerson& person);
    void setOwnDevicesPassword(std::string password);
    void setCurtainPassword(std::string password);
    void newGuestCode();

private:
    void savePassword(std::string password, bool curtain);
    Observable<HostingSnapshot> snapshot_;
};

class ViewingModel : public AppModelPart {
public:
    const Observable<std::vector<ViewerSession>>& sessions() const { return sessions_; }
    // Stores the whole list (observers told when it differs) and runs the window rule.
    void setSessions(std::vector<ViewerSession> value);
    void upsert(const ViewerSession& session);
    void removeSession(const std::string& id);
    // Closes the windows of sessions that left and opens those of sessions that came.
    void syncWindows(const std::vector<ViewerSession>& previous);

    std::optional<ViewerSession> session(const std::string& id) const;
    std::vector<ViewerSession> listedSessions() const;

    void showScreenWindow(const std::string& id);
    void stopViewing(const std::string& id);
    // The person closed the session's window: a session outside a call ends with it.
    void windowClosedByPerson(const std::string& id);
    void answerPassword(const std::string& id, std::optional<std::string> password);
    void toggleCurtain(const std::string& id);
    void toggleDrawing(const std::string& id);
    void setMode(const std::string& id, ScreenShareMode mode);

private:
    // Tells observers around a change of the first session with `id`, changed or not.
    bool changeSession(const std::string& id, const std::function<void(ViewerSession&)>& change);
    void changeAll(const std::function<void(std::vector<ViewerSession>&)>& change);
    Observable<std::vector<ViewerSession>> sessions_;
};

// A login item of the desktop: open at login, or the relauncher's service.
class LoginItem {
public:
    enum class Status { enabled, notRegistered, requiresApproval, notFound };
    virtual ~LoginItem() = default;
    virtual Status status() = 0;
    // Registers or unregisters; the error's description on failure.
    virtual std::optional<std::string> setRegistered(bool registered) = 0;
};

enum class AuthorizationStatus { notDetermined, restricted, denied, authorized };

class Permissions {
public:
    enum class Media { audio, video };
    virtual ~Permissions() = default;
    virtual AuthorizationStatus status(Media media) = 0;
    virtual bool screenRecordingGranted() = 0;
    // Asks the user; `answered` may run on any thread, whatever the answer.
    virtual void requestAccess(Media media, std::function<void()> answered) = 0;
    // What this session is, for the rows that say how it decides access.
    virtual DesktopAccess desktop() = 0;
    // Opens the desktop's own settings program; false when there is none or it did not start.
    virtual bool openSettings() = 0;
};

class ScreenList {
public:
    virtual ~ScreenList() = default;
    virtual std::vector<ScreenInfo> screens() = 0;
};

// What the settings read of the system.
struct SettingsSystem {
    LoginItem& openAtLogin;
    LoginItem& relaunchService;
    Permissions& permissions;
    AudioHardware& audio;
    CameraList& cameras;
    ScreenList& screens;
};

// The offered frame rates, and the label of one ("12 fps", "1 frame every 4 s").
inline constexpr double offeredFrameRates[] = {0.25, 0.5, 1, 2, 3, 5, 8, 12};
std::string fpsLabel(double rate);

class SettingsModel : public AppModelPart {
public:
    SettingsModel(OrbenvaileEngine::platform::UserDefaults& defaults, SettingsSystem system,
                  dispatch::Executor& main, dispatch::LogSink& log);

    // Persisted; each setter writes its key and pushes on every call, equal value or not.
    const Observable<bool>& hiddenFromOthers() const { return hiddenFromOthers_; }
    void setHiddenFromOthers(bool value);
    const Observable<bool>& keepAwake() const { return keepAwake_; }
    void setKeepAwake(bool value);
    const Observable<bool>& unattendedAccess() const { return unattendedAccess_; }
    void setUnattendedAccess(bool value);
    const Observable<bool>& allowsBrowsers() const { return allowsBrowsers_; }
    void setAllowsBrowsers(bool value);
    const Observable<VideoQuality>& shareQuality() const { return shareQuality_; }
    void setShareQuality(VideoQuality value);
    const Observable<double>& shareFps() const { return shareFps_; }
    void setShareFps(double value);
    const Observable<std::uint32_t>& shareDisplayID() const { return shareDisplayID_; }
    void setShareDisplayID(std::uint32_t value);
    const Observable<std::optional<std::string>>& selectedInputUID() const { return selectedInputUID_; }
    void setSelectedInputUID(std::optional<std::string> value);
    const Observable<std::optional<std::string>>& selectedOutputUID() const { return selectedOutputUID_; }
    void setSelectedOutputUID(std::optional<std::string> value);
    const Observable<std::optional<std::string>>& selectedCameraID() const { return selectedCameraID_; }
    void setSelectedCameraID(std::optional<std::string> value);
    const Observable<bool>& startCallsWithCamera() const { return startCallsWithCamera_; }
    void setStartCallsWithCamera(bool value);
    const Observable<bool>& micGateEnabled() const { return micGateEnabled_; }
    void setMicGateEnabled(bool value);
    const Observable<float>& micGateThresholdDb() const { return micGateThresholdDb_; }
    void setMicGateThresholdDb(float value);

    // Not persisted.
    Observable<bool> openAtLogin{false};
    Observable<std::optional<std::string>> openAtLoginError;
    Observable<bool> relaunchService{false};
    Observable<std::optional<std::string>> relaunchServiceError;
    // Set while keeping this computer awake is on and the system refused it.
    Observable<std::optional<std::string>> keepAwakeError;
    Observable<std::vector<DisplayChoice>> displays;
    Observable<std::vector<AudioDevice>> inputDevices;
    Observable<std::vector<AudioDevice>> outputDevices;
    Observable<std::vector<AudioDevice>> cameraDevices;
    Observable<AuthorizationStatus> microphoneStatus{AuthorizationStatus::notDetermined};
    Observable<AuthorizationStatus> cameraStatus{AuthorizationStatus::notDetermined};
    Observable<bool> screenRecordingGranted{false};
    Observable<DesktopAccess> desktop;

    ShareSettings shareSettings() const;
    // Whether the system holds this computer awake now; told beside the switch when it refused.
    void keepAwakeHeld(bool held);
    void pushShareSettings();
    void setOpenAtLogin(bool on);
    void setRelaunchService(bool on);
    void refreshPermissions();
    void requestMicrophoneAccess();
    void requestCameraAccess();
    // Opens the desktop's own settings program, saying so in the log when it could not.
    void openDesktopSettings();
    void refreshDevices();
    // Reads the screens again (they come and go while the program runs).
    void refreshDisplays();

    std::optional<std::string> effectiveInputUID() const;
    void setEffectiveInputUID(std::optional<std::string> value) { setSelectedInputUID(std::move(value)); }
    std::optional<std::string> effectiveOutputUID() const;
    void setEffectiveOutputUID(std::optional<std::string> value) { setSelectedOutputUID(std::move(value)); }
    std::optional<std::string> effectiveCameraID() const;
    void setEffectiveCameraID(std::optional<std::string> value) { setSelectedCameraID(std::move(value)); }

private:
    void load();
    void pushAudioDevices();
    void pushCamera();
    void pushMicGate();
    void requestAccess(Permissions::Media media);
    void registerItem(LoginItem& item, bool on, Observable<std::optional<std::string>>& error,
                      Observable<bool>& state, const char* what);

    OrbenvaileEngine::platform::UserDefaults& defaults_;
    SettingsSystem system_;
    dispatch::Executor& main_;
    dispatch::LogSink& log_;
    dispatch::WeakOwner owner_;

    Observable<bool> hiddenFromOthers_{false};
    Observable<bool> keepAwake_{true};
    Observable<bool> unattendedAccess_{false};
    Observable<bool> allowsBrowsers_{false};
    Observable<VideoQuality> shareQuality_{VideoQuality::high};
    Observable<double> shareFps_{0.25};
    Observable<std::uint32_t> shareDisplayID_{0};
    Observable<std::optional<std::string>> selectedInputUID_;
    Observable<std::optional<std::string>> selectedOutputUID_;
    Observable<std::optional<std::string>> selectedCameraID_;
    Observable<bool> startCallsWithCamera_{false};
    Observable<bool> micGateEnabled_{true};
    Observable<float> micGateThresholdDb_{-45.0f};
};

// The question the application asks about a link: returns the index of the button pressed.
struct AlertRequest {
    std::string message;
    std::string informativeText;
    std::vector<std::string> buttons;  // the first is the one Return presses
    bool operator==(const AlertRequest&) const = default;
};

class Alerts {
public:
    virtual ~Alerts() = default;
    // Asks for the user's attention (informational), then shows the alert and awaits the answer.
    virtual dispatch::Async<int> ask(AlertRequest request) = 0;
};

// Everything the application model is built from.
struct AppModelDeps {
    std::shared_ptr<OrbenvaileCore> core;
    std::shared_ptr<SignInProviding> signInSheets;
    std::shared_ptr<ControlServiceClient> helper;
    dispatch::Executor& main;
    dispatch::Clock& clock;
    dispatch::LogSink& log;
    OrbenvaileEngine::platform::UserDefaults& defaults;
    PowerAssertions& power;
    Alerts& alerts;
    SettingsSystem system;
};

struct DirectoryVisibility {
    std::int64_t shownViews = 0;
    bool covered = false;
    bool appActive = true;
    bool isVisible() const { return shownViews > 0 && !covered && appActive; }
};

class AppModel : public std::enable_shared_from_this<AppModel> {
public:
    static std::shared_ptr<AppModel> make(AppModelDeps deps);
    ~AppModel();

    SessionModel session;
    PeopleModel people;
    CallModel call;
    ViewingModel viewing;
    HostingModel hosting;
    SettingsModel settings;

    const std::shared_ptr<OrbenvaileCore> core;
    const std::shared_ptr<SignInProviding> signInSheets;
    const std::shared_ptr<ControlServiceClient> helper;
    std::weak_ptr<WindowPresenting> presenter;
    KeepAwake keepAwake;
    bool linkPromptPending = false;
    DirectoryVisibility directoryVisibility;

    dispatch::Executor& main() const { return main_; }
    dispatch::Clock& clock() const { return clock_; }
    dispatch::LogSink& log() const { return log_; }

    // Installs the listener, applies keep-awake, pushes the stored settings, starts the facade and
    // connects the control service client.
    void start();
    void append(CoreJob job);
    void handle(const CoreEvent& event);
    void report(std::exception_ptr error);
    void openLink(const std::string& url);
    void setAppActive(bool active);
    void setDirectoryViewShown(bool shown);
    // Hangs up when a call is on and returns once the hang-up has run.
    dispatch::Async<> leaveCall(dispatch::Micros budget);
    void updateDisplayKeepAwake();
    PersonRelation relation(const Person& person) const;
    void helperChanged();

    // The installed listener (after start).
    std::shared_ptr<CoreEventListener> listener() const { return listener_; }

private:
    struct JobStream;
    class Listener;

    explicit AppModel(AppModelDeps& deps);
    void startVisibilityTask();
    void connectHelper();
    dispatch::Async<> askAboutLink(LinkProposal proposal);

    dispatch::Executor& main_;
    dispatch::SequenceChecker seq_{main_};
    dispatch::Clock& clock_;
    dispatch::LogSink& log_;
    Alerts& alerts_;
    std::shared_ptr<CoreEventListener> listener_;
    std::shared_ptr<JobStream> jobs_;
};

}  // namespace Orbenvaile
