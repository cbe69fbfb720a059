// The contract between the state models and the facade: the events it posts, the errors its
// operations throw, the listener it posts through, the window presenter the models open windows
// through, and the facade's interface itself.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "Orbenvaile/model/Values.hpp"
#include "dispatch/Async.hpp"

namespace Orbenvaile {

namespace events {
struct Session { SessionSnapshot snapshot; bool operator==(const Session&) const = default; };
struct People { std::vector<Person> people; bool operator==(const People&) const = default; };
struct ScreenRequestPending { std::optional<std::string> personID; bool operator==(const ScreenRequestPending&) const = default; };
struct Call { CallSnapshot snapshot; bool operator==(const Call&) const = default; };
struct AudioLevel { float remote = 0; bool operator==(const AudioLevel&) const = default; };
struct IncomingCallOffered { IncomingCall call; bool operator==(const IncomingCallOffered&) const = default; };
struct IncomingCallEnded { std::string id; bool operator==(const IncomingCallEnded&) const = default; };
struct MissedCallEvent { MissedCall call; bool operator==(const MissedCallEvent&) const = default; };
struct ViewerUpdated { ViewerSession session; bool operator==(const ViewerUpdated&) const = default; };
struct ViewerEnded { std::string id; bool operator==(const ViewerEnded&) const = default; };
struct Hosting { HostingSnapshot snapshot; bool operator==(const Hosting&) const = default; };
struct Failure { std::string message; bool operator==(const Failure&) const = default; };
}  // namespace events

// The facade's events, in case order: session, people, screenRequestPending, call, audioLevel,
// incomingCall, incomingCallEnded, missedCall, viewerUpdated, viewerEnded, hosting, failure.
using CoreEvent = std::variant<events::Session, events::People, events::ScreenRequestPending, events::Call,
                               events::AudioLevel, events::IncomingCallOffered, events::IncomingCallEnded,
                               events::MissedCallEvent, events::ViewerUpdated, events::ViewerEnded,
                               events::Hosting, events::Failure>;

// The error of a facade operation, with the one sentence the user sees.
class CoreError : public std::exception {
public:
    enum class Kind { notAllowed, network, other, cancelled, notSignedIn, recentSignInRequired };

    static CoreError notAllowed(std::string reason) { return {Kind::notAllowed, std::move(reason)}; }
    static CoreError network(std::string reason) { return {Kind::network, std::move(reason)}; }
    static CoreError other(std::string reason) { return {Kind::other, std::move(reason)}; }
    static CoreError cancelled() { return {Kind::cancelled, {}}; }
    static CoreError notSignedIn() { return {Kind::notSignedIn, {}}; }
    static CoreError recentSignInRequired() { return {Kind::recentSignInRequired, {}}; }

    Kind kind() const { return kind_; }
    const std::string& reason() const { return reason_; }
    // The user's sentence: the reason, or the case's fixed sentence.
    std::string message() const;
    const char* what() const noexcept override { return message_.c_str(); }
    bool operator==(const CoreError& other) const { return kind_ == other.kind_ && reason_ == other.reason_; }

private:
    CoreError(Kind kind, std::string reason);
    Kind kind_;
    std::string reason_;
    std::string message_;
};

// How the facade hands events over; callable from any thread, returns at once.
class CoreEventListener {
public:
    virtual ~CoreEventListener() = default;
    virtual void post(CoreEvent event) = 0;
};

// How the part models open and close the application's own windows, from the main executor (the
// window coordinator checks it in debug builds).
class WindowPresenting {
public:
    virtual ~WindowPresenting() = default;
    virtual void showIncoming(const IncomingCall& call) = 0;
    virtual void dismissIncoming(const std::string& id) = 0;
    virtual void showScreen(const std::string& sessionID) = 0;
    virtual void closeScreen(const std::string& sessionID) = 0;
    virtual void showLocalPreview() = 0;
    virtual void closeLocalPreview() = 0;
    virtual void showControlled(const std::optional<std::string>& by) = 0;
    virtual void showCameras(const std::vector<CallCamera>& cameras) = 0;
};

// The facade as the application model and its part models call it. Every operation runs on the
// main thread; the asynchronous ones are awaited inside jobs and throw CoreError (as a rule).
class OrbenvaileCore {
public:
    template <class T = void>
    using Async = dispatch::Async<T>;

    virtual ~OrbenvaileCore() = default;

    // Stores the one listener under the facade's lock; the facade calls it outside the lock.
    virtual void setListener(std::shared_ptr<CoreEventListener> listener) = 0;

    // Account and start-up.
    virtual Async<> start() = 0;
    virtual Async<> signIn(SignInCredential credential) = 0;
    virtual Async<> signOut() = 0;
    virtual Async<> createTeam(std::string name) = 0;
    virtual Async<> invite(std::string email) = 0;
    virtual Async<> withdrawInvite(std::string email) = 0;
    virtual Async<> setRole(std::string uid, TeamRole role) = 0;
    virtual Async<> acceptInvite(std::string teamID) = 0;
    virtual Async<> declineInvite(std::string teamID) = 0;
    virtual Async<> deleteAccount() = 0;
    virtual Async<> setDirectoryVisible(bool visible) = 0;
    // Never throws: none when the link is unreadable or names nobody.
    virtual Async<std::optional<LinkProposal>> open(std::string link) = 0;
    virtual Async<> setAllowsBrowsers(bool allows) = 0;
    virtual Async<> setShareSettings(ShareSettings settings) = 0;
    virtual Async<> publishThisMac(bool force) = 0;

    // Hosting and control.
    virtual Async<> helperChanged(bool canControl, bool canCurtain) = 0;
    virtual Async<bool> curtainPasswordMatches(std::string password) = 0;
    virtual Async<bool> curtainPasswordIsSet() = 0;
    virtual Async<> respondToApproval(std::string id, ConsentAnswer answer, bool remember) = 0;
    virtual Async<> reloadAllowedPeople() = 0;
    virtual Async<> hostingWatcherAction(std::string id) = 0;
    virtual Async<> setMayControl(std::string watcher, bool allowed) = 0;
    virtual Async<> takeBackControl() = 0;
    // While held, every viewer's input is dropped (not queued) and nothing it held down stays down.
    virtual void holdRemoteInput(bool held) { (void)held; }
    // Lets go of every key and button the viewers' input holds down; their input still flows.
    virtual void releaseRemoteHeld() {}
    virtual Async<> setOwnDevicesPassword(std::string password) = 0;
    virtual Async<> setCurtainPassword(std::string password) = 0;
    virtual Async<std::string> newGuestCode() = 0;

    // Viewing.
    virtual Async<> viewMac(std::string id) = 0;
    virtual Async<> cancelScreenRequest() = 0;
    virtual Async<> stopViewing(std::string id) = 0;
    virtual Async<> setViewerMode(std::string id, bool control) = 0;
    virtual Async<> setCurtainForViewer(std::string id, bool up) = 0;
    virtual Async<> setDrawing(std::string id, bool on) = 0;
    virtual Async<> submitViewerPassword(std::string id, std::optional<std::string> password) = 0;

    // Calls.
    virtual Async<> call(std::string personID, bool share) = 0;
    virtual Async<> joinCall(std::string callID) = 0;
    virtual Async<> answerJoinRequest(std::string id, bool letIn) = 0;
    virtual Async<> shareScreenInCall(bool share) = 0;
    virtual void hangUp() = 0;  // synchronous
    virtual Async<> setCamera(bool on) = 0;
    virtual Async<> selectCamera(std::optional<std::string> deviceID, bool startWithCamera) = 0;
    virtual void publishCall() = 0;  // synchronous

    // Facade state the jobs set directly.
    virtual void setHiddenFromOthers(bool hidden) = 0;
    // Stores whether viewers come in without asking and, while hosting, updates the host's policy
    // with it and the facade's own browser and control values.
    virtual void setUnattended(bool unattended) = 0;
    // The call audio's microphone gate; a running microphone capture gets the whole gate.
    virtual void setMicGate(bool enabled, float thresholdDb) = 0;
    // The call audio's devices; absent means the system default.
    virtual void setAudioDevices(std::optional<std::string> inputUID, std::optional<std::string> outputUID) = 0;
    virtual void setMuted(bool muted) = 0;
    // Closes every viewer session of this Mac, in session order, with `reason`; nothing without a host.
    virtual void closeHostedViewers(const std::string& reason) = 0;
    // Deletes an always-allowed client from the local store; throws when the store fails. Does
    // nothing without an account engine.
    virtual void removeAllowedClient(const std::string& id) = 0;
};

// What the application model needs of the in-process control service's client.
class ControlServiceClient {
public:
    virtual ~ControlServiceClient() = default;
    virtual ControlServiceState state() const = 0;
    // The status's "can control", none while the service has published no status.
    virtual std::optional<bool> canControl() const = 0;
    // Why the curtain can never rise in this session, in this computer's words; none when it can.
    virtual std::optional<std::string> curtainUnavailable() const = 0;
    virtual void setCheckCurtainPassword(std::function<dispatch::Async<bool>(std::string)> check) = 0;
    virtual void setCurtainPasswordIsSet(std::function<dispatch::Async<bool>()> isSet) = 0;
    virtual void setOnChange(std::function<void()> onChange) = 0;
    virtual void start() = 0;
};

// The sign-in sheets; throw CoreError (cancelled when the user closes the sheet).
class SignInProviding {
public:
    virtual ~SignInProviding() = default;
    virtual dispatch::Async<SignInCredential> signInWithApple() = 0;
    virtual dispatch::Async<SignInCredential> signInWithGoogle() = 0;
};

}  // namespace Orbenvaile
