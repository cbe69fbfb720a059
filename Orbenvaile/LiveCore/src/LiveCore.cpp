#include "Orbenvaile/LiveCore/LiveCore.hpp"

#include "Orbenvaile/calls/CallDriver.hpp"
#include "orbenvaile/client/functions/free_functions.hpp"

namespace Orbenvaile {

using dispatch::Async;

namespace {

template <class T = void>
Async<T> refuse(CoreError error) {
    throw error;
    co_return T{};
}

template <>
Async<> refuse(CoreError error) {
    throw error;
    co_return;
}

Async<> done() { co_return; }

template <class T>
Async<T> value(T v) {
    co_return v;
}

Async<> notInBuild() { return refuse(CoreError::other(LiveCore::notInThisBuild)); }

// Waits for a job that answers through a callback with its error, if any.
Async<> untilDone(std::function<void(live::LiveViewing::Done)> start) {
    dispatch::Deferred<> result;
    start([result](std::optional<CoreError> error) mutable {
        if (error) {
            result.fail(std::make_exception_ptr(*error));
        } else {
            result.resolve();
        }
    });
    co_await result;
}

// Waits for a job that answers through a callback with a value.
template <class T>
Async<T> untilAnswered(std::function<void(std::function<void(T)>)> start) {
    dispatch::Deferred<T> result;
    start([result](T value) mutable { result.resolve(std::move(value)); });
    co_return co_await result;
}

}  // namespace

LiveCore::~LiveCore() = default;

void LiveCore::startViewing(ViewingParts parts) {
    live::LiveViewing::Deps deps{.main = parts.main, .clock = parts.clock, .engines = parts.engines,
                                 .screens = parts.screens};
    deps.log = std::move(parts.log);
    deps.emit = [this](CoreEvent event) { post(std::move(event)); };
    deps.directoryReadAt = std::move(parts.directoryReadAt);
    deps.refreshDirectory = std::move(parts.refreshDirectory);
    deps.findMac = std::move(parts.findMac);
    deps.findPerson = std::move(parts.findPerson);
    deps.signedInUid = std::move(parts.signedInUid);
    deps.credential = std::move(parts.credential);
    deps.takeClipboard = parts.takeClipboard ? std::move(parts.takeClipboard) : [this](const std::string& text) {
        // Through the host side's watch, so the text is not offered back.
        if (host_) host_->clipboard().takeFromPeer(text);
    };
    viewing_ = std::make_unique<live::LiveViewing>(std::move(deps), std::move(parts.config));
}

void LiveCore::startHostSide(live::LiveHost::Deps deps, live::LiveHost::Config config) {
    deps.emit = [this](CoreEvent event) { post(std::move(event)); };
    deps.sendToViewedMacs = [this](const std::string& text) {
        if (viewing_) viewing_->offerClipboard(text);
    };
    host_ = std::make_unique<live::LiveHost>(std::move(deps), std::move(config));
}

void LiveCore::endLive() {
    if (host_) host_->stopHosting();
    if (viewing_) viewing_->endAll();
    host_.reset();
    viewing_.reset();
}

CoreError LiveCore::describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CoreError& e) {
        return e;
    } catch (const std::exception& e) {
        return CoreError::other(e.what());
    } catch (...) {
        return CoreError::other("Something went wrong.");
    }
}

void LiveCore::setListener(std::shared_ptr<CoreEventListener> listener) {
    std::lock_guard lock(listenerLock_);
    listener_ = std::move(listener);
}

void LiveCore::post(CoreEvent event) {
    std::shared_ptr<CoreEventListener> listener;
    {
        std::lock_guard lock(listenerLock_);
        listener = listener_;
    }
    if (listener) listener->post(std::move(event));
}

SessionSnapshot LiveCore::signedOutSession() const {
    SessionSnapshot s;
    s.state = SessionState::signedOut;
    s.connection = ConnectionState::offline;
    s.deviceID = deviceID_;
    s.notice = signInNote;
    return s;
}

Async<> LiveCore::start() {
    post(events::Session{signedOutSession()});
    // The listener is in place by now, so the announcements reach it.
    loadMissedCalls();
    return done();
}

// There is no account engine: the note of this build is its start-up problem.
Async<> LiveCore::signIn(SignInCredential) { return refuse(CoreError::other(signInNote)); }

Async<> LiveCore::signOut() {
    hangUp();
    if (host_) host_->stopHosting();
    post(events::Session{signedOutSession()});
    return done();
}

Async<> LiveCore::createTeam(std::string) { return notInBuild(); }
Async<> LiveCore::invite(std::string) { return refuse(CoreError::notAllowed("Create a team first.")); }

Async<> LiveCore::withdrawInvite(std::string email) {
    post(events::Session{signedOutSession()});
    return refuse(CoreError::notAllowed("An invitation cannot be withdrawn yet: it stays valid until " + email +
                                        " answers it."));
}

Async<> LiveCore::setRole(std::string, TeamRole) { return done(); }  // no team
Async<> LiveCore::acceptInvite(std::string) { return notInBuild(); }
Async<> LiveCore::declineInvite(std::string) { return notInBuild(); }
Async<> LiveCore::deleteAccount() { return notInBuild(); }

Async<> LiveCore::setDirectoryVisible(bool visible) {
    directoryVisible_ = visible;
    return done();
}

Async<std::optional<LinkProposal>> LiveCore::open(std::string link) {
    // A readable link is looked up in the people and computer lists; without an account they
    // are empty, so it names nobody.
    (void)orbenvaile::client::functions::parse_link(link);
    return value(std::optional<LinkProposal>{});
}

Async<> LiveCore::setAllowsBrowsers(bool allows) {
    allowsBrowsers_ = allows;
    return publishThisMac(false);
}

Async<> LiveCore::setShareSettings(ShareSettings settings) {
    shareSettings_ = settings;
    return done();
}

Async<> LiveCore::publishThisMac(bool) { return done(); }  // nothing to publish without an account

Async<> LiveCore::helperChanged(bool canControl, bool canCurtain) {
    canControl_ = canControl;
    if (host_) host_->helperChanged(canControl, canCurtain);
    return done();
}

// Without a host side no curtain password can be set.
Async<bool> LiveCore::curtainPasswordMatches(std::string password) {
    if (!host_) return value(false);
    return untilAnswered<bool>(
        [this, password](std::function<void(bool)> done) { host_->curtainPasswordMatches(password, std::move(done)); });
}

Async<bool> LiveCore::curtainPasswordIsSet() {
    if (!host_) return value(false);
    return untilAnswered<bool>([this](std::function<void(bool)> done) { host_->curtainPasswordIsSet(std::move(done)); });
}

Async<> LiveCore::respondToApproval(std::string id, ConsentAnswer answer, bool remember) {
    if (!host_) return notInBuild();
    return untilDone([this, id, answer, remember](live::LiveViewing::Done done) {
        host_->respondToApproval(id, answer, remember, [done] { done(std::nullopt); });
    });
}

Async<> LiveCore::reloadAllowedPeople() {
    if (!host_) return notInBuild();
    return untilDone([this](live::LiveViewing::Done done) {
        host_->reloadAllowedPeople([done] { done(std::nullopt); });
    });
}

Async<> LiveCore::hostingWatcherAction(std::string id) {
    if (!host_) return notInBuild();
    host_->hostingWatcherAction(id);
    return done();
}

Async<> LiveCore::setMayControl(std::string, bool) { return notInBuild(); }
Async<> LiveCore::takeBackControl() { return notInBuild(); }

Async<> LiveCore::setOwnDevicesPassword(std::string password) {
    if (!host_) return notInBuild();
    return untilDone([this, password](live::LiveViewing::Done done) {
        host_->setOwnDevicesPassword(password, std::move(done));
    });
}

Async<> LiveCore::setCurtainPassword(std::string password) {
    if (!host_) return notInBuild();
    return untilDone([this, password](live::LiveViewing::Done done) {
        host_->setCurtainPassword(password, std::move(done));
    });
}

Async<std::string> LiveCore::newGuestCode() {
    if (!host_) return refuse<std::string>(CoreError::other(notInThisBuild));
    try {
        return value(host_->newGuestCode());
    } catch (const CoreError& e) {
        return refuse<std::string>(e);
    }
}

Async<> LiveCore::viewMac(std::string id) {
    if (!viewing_) return notInBuild();
    return untilDone([this, id](live::LiveViewing::Done done) { viewing_->viewMac(id, std::move(done)); });
}

Async<> LiveCore::cancelScreenRequest() {
    if (!viewing_) return notInBuild();
    viewing_->cancelScreenRequest();
    return done();
}

Async<> LiveCore::stopViewing(std::string id) {
    if (!viewing_) return notInBuild();
    viewing_->stopViewing(id);
    return done();
}

Async<> LiveCore::setViewerMode(std::string id, bool control) {
    if (!viewing_) return notInBuild();
    viewing_->setViewerMode(id, control);
    return done();
}

Async<> LiveCore::setCurtainForViewer(std::string id, bool up) {
    if (!viewing_) return notInBuild();
    try {
        viewing_->setCurtainForViewer(id, up);
    } catch (const CoreError& e) {
        return refuse(e);
    }
    return done();
}

Async<> LiveCore::setDrawing(std::string id, bool on) {
    if (!viewing_) return notInBuild();
    viewing_->setDrawing(id, on);
    return done();
}

Async<> LiveCore::submitViewerPassword(std::string id, std::optional<std::string> password) {
    if (!viewing_) return notInBuild();
    viewing_->submitViewerPassword(id, password);
    return done();
}

bool LiveCore::callConnected() const {
    return calls_ && calls_->call() && calls_->call()->snapshot.phase == CallPhase::connected;
}

void LiveCore::loadMissedCalls() {
    if (!calls_ || missedCallsLoaded_) return;
    missedCallsLoaded_ = true;
    calls_->loadMissedCalls();
}

Async<> LiveCore::call(std::string personID, bool share) {
    if (!calls_) return notInBuild();
    return calls_->placeCall(std::move(personID), share);
}

Async<> LiveCore::joinCall(std::string callID) {
    if (!calls_) return notInBuild();
    return calls_->joinCall(std::move(callID));
}

Async<> LiveCore::answerJoinRequest(std::string id, bool letIn) {
    if (!calls_) return notInBuild();
    return calls_->answerJoinRequest(std::move(id), letIn);
}

Async<> LiveCore::shareScreenInCall(bool share) {
    if (!calls_) return notInBuild();
    return calls_->shareScreenInCall(share);
}

void LiveCore::hangUp() {
    if (calls_) calls_->hangUp();
}

Async<> LiveCore::setCamera(bool on) {
    if (!calls_) return notInBuild();
    return calls_->setCamera(on);
}

Async<> LiveCore::selectCamera(std::optional<std::string> deviceID, bool startWithCamera) {
    cameraID_ = deviceID;
    startWithCamera_ = startWithCamera;
    if (calls_) calls_->selectCamera(std::move(deviceID), startWithCamera);
    return done();
}

void LiveCore::publishCall() {
    if (calls_) calls_->publishCall();
}

void LiveCore::setMuted(bool muted) {
    muted_ = muted;
    if (calls_) calls_->setMuted(muted);
}

void LiveCore::setMicGate(bool enabled, float thresholdDb) {
    micGateEnabled_ = enabled;
    micGateThresholdDb_ = thresholdDb;
    if (calls_) calls_->audio().setGate(enabled, thresholdDb);
}

void LiveCore::setAudioDevices(std::optional<std::string> inputUID, std::optional<std::string> outputUID) {
    inputUID_ = std::move(inputUID);
    outputUID_ = std::move(outputUID);
}

}  // namespace Orbenvaile
