#include "Orbenvaile/LiveCore/LiveCore.hpp"

#include "LiveSupport.hpp"
#include "Orbenvaile/calls/CallDriver.hpp"
#include "OrbenvaileEngine/Records.hpp"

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

LiveCore::LiveCore(Sides sides)
    : events_(sides.events),
      account_(sides.account),
      host_(sides.host),
      viewing_(sides.viewing),
      calls_(sides.calls),
      audioDevices_(std::move(sides.audioDevices)),
      sequence_(sides.main) {}

LiveCore::~LiveCore() = default;

namespace live {

LiveAccount::Hooks sideHooks(LiveHost& host, LiveViewing& viewing, calls::CallDriver& calls) {
    LiveAccount::Hooks h;
    h.startHosting = [&host](const std::optional<std::string>& accountUid) {
        if (accountUid) host.accountUid = accountUid;
        host.startHosting();
    };
    h.stopHosting = [&host] {
        host.stopHosting();
        host.accountUid.reset();
    };
    h.hostControlPort = [&host]() -> std::optional<std::uint16_t> {
        if (!host.engine()) return std::nullopt;
        return host.engine()->controlPort();
    };
    h.setHostBrowsers = [&host](bool allows) {
        host.allowsBrowsers = allows;
        host.applyPolicy();
    };
    h.reloadAllowedPeople = [&host] {
        return untilDone([&host](LiveViewing::Done done) { host.reloadAllowedPeople([done] { done(std::nullopt); }); });
    };
    h.viewerIDs = [&viewing] {
        std::vector<std::string> ids;
        for (const auto& [id, viewer] : viewing.viewers) ids.push_back(id);
        return ids;
    };
    h.endViewer = [&viewing](const std::string& id) { viewing.endViewer(id); };
    h.hangUp = [&calls] { calls.hangUp(); };
    h.callConnected = [&calls] { return LiveCore::callConnected(calls); };
    h.directoryRead = [&host, &viewing] {
        host.directoryRead();
        viewing.directoryRead();
    };
    return h;
}

std::function<void(const std::string&)> toViewedMacs(LiveViewing& viewing) {
    return [&viewing](const std::string& text) { viewing.offerClipboard(text); };
}

std::function<void(const std::string&)> throughClipboardWatch(LiveHost& host) {
    return [&host](const std::string& text) { host.clipboard().takeFromPeer(text); };
}

}  // namespace live

namespace {

CoreError fromAccount(const OrbenvaileEngine::AccountError& error) {
    using A = OrbenvaileEngine::AccountError;
    return std::visit(live::Overload{
                          [](const A::SoleAdmin& e) { return CoreError::notAllowed(LiveCore::soleAdminText(e.teams)); },
                          [](const A::Network& e) { return CoreError::network(e.reason); },
                          [](const A::Refused& e) { return CoreError::notAllowed(e.reason); },
                          [](const A::Other& e) { return CoreError::other(e.reason); },
                          [](const A::NotSignedIn&) { return CoreError::notSignedIn(); },
                          [](const A::RecentSignInRequired&) { return CoreError::recentSignInRequired(); },
                      },
                      error.value);
}

CoreError fromEngine(const OrbenvaileEngine::EngineError& error) {
    using E = OrbenvaileEngine::EngineError;
    return std::visit(live::Overload{
                          [](const E::Io& e) { return CoreError::network(e.reason); },
                          [](const E::NotAllowed& e) { return CoreError::notAllowed(e.reason); },
                          [](const E::Malformed&) { return CoreError::other(LiveCore::arrivedBroken); },
                          [](const E::InvalidArgument& e) { return CoreError::other(e.reason); },
                          [](const E::Platform& e) { return CoreError::other(e.reason); },
                      },
                      error.value);
}

}  // namespace

std::string LiveCore::soleAdminText(const std::vector<std::string>& teams) {
    std::string names;
    for (const auto& t : teams) names += (names.empty() ? "" : ", ") + t;
    return soleAdminStart + names + ".";
}

CoreError LiveCore::describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CoreError& e) {
        return e;
    } catch (const live::AccountFailure& e) {
        using K = live::AccountFailure::Kind;
        switch (e.kind()) {
            case K::soleAdmin: return CoreError::notAllowed(soleAdminText(e.teams()));
            case K::network: return CoreError::network(e.reason());
            case K::refused: return CoreError::notAllowed(e.reason());
            case K::other: return CoreError::other(e.reason());
            case K::notSignedIn: return CoreError::notSignedIn();
            case K::recentSignInRequired: return CoreError::recentSignInRequired();
        }
        return CoreError::other(e.reason());
    } catch (const OrbenvaileEngine::AccountError& e) {
        return fromAccount(e);
    } catch (const OrbenvaileEngine::EngineError& e) {
        return fromEngine(e);
    } catch (const OrbenvaileEngine::PlatformError& e) {
        return CoreError::other(std::get<OrbenvaileEngine::PlatformError::Failed>(e.value).reason);
    } catch (const std::exception& e) {
        return CoreError::other(e.what());
    } catch (...) {
        return CoreError::other("Something went wrong.");
    }
}

void LiveCore::setListener(std::shared_ptr<CoreEventListener> listener) {
    checkMain();
    events_.setListener(std::move(listener));
}

Async<> LiveCore::start() {
    checkMain();
    // The listener is in place by now, so the announcements reach it.
    loadMissedCalls();
    return account_.start();
}

Async<> LiveCore::signIn(SignInCredential credential) {
    checkMain();
    return account_.signIn(std::move(credential));
}

Async<> LiveCore::signOut() {
    checkMain();
    return account_.signOut();
}

Async<> LiveCore::createTeam(std::string name) {
    checkMain();
    return account_.createTeam(std::move(name));
}

Async<> LiveCore::invite(std::string email) {
    checkMain();
    return account_.invite(std::move(email));
}

Async<> LiveCore::withdrawInvite(std::string email) {
    checkMain();
    return account_.withdrawInvite(std::move(email));
}

Async<> LiveCore::setRole(std::string uid, TeamRole role) {
    checkMain();
    return account_.setRole(std::move(uid), role);
}

Async<> LiveCore::acceptInvite(std::string teamID) {
    checkMain();
    return account_.acceptInvite(std::move(teamID));
}

Async<> LiveCore::declineInvite(std::string teamID) {
    checkMain();
    return account_.declineInvite(std::move(teamID));
}

Async<> LiveCore::deleteAccount() {
    checkMain();
    return account_.deleteAccount();
}

Async<> LiveCore::setDirectoryVisible(bool visible) {
    checkMain();
    directoryVisible_ = visible;
    return account_.setDirectoryVisible(visible);
}

Async<std::optional<LinkProposal>> LiveCore::open(std::string link) {
    checkMain();
    return account_.open(std::move(link));
}

Async<> LiveCore::setAllowsBrowsers(bool allows) {
    checkMain();
    allowsBrowsers_ = allows;
    return account_.setAllowsBrowsers(allows);
}

Async<> LiveCore::setShareSettings(ShareSettings settings) {
    checkMain();
    shareSettings_ = settings;
    // Nothing that runs moves: streams and call shares read these when they start.
    host_.shareDisplay = settings.displayID;
    host_.shareFramesPerSecond = settings.framesPerSecond;
    return done();
}

Async<> LiveCore::publishThisMac(bool force) {
    checkMain();
    return account_.publishThisMac(force);
}

void LiveCore::setHiddenFromOthers(bool hidden) {
    checkMain();
    hiddenFromOthers_ = hidden;
    account_.setHiddenFromOthers(hidden);
}

void LiveCore::setUnattended(bool unattended) {
    checkMain();
    unattended_ = unattended;
    host_.unattended = unattended;
    host_.applyPolicy();
}

Async<> LiveCore::helperChanged(bool canControl, bool canCurtain) {
    checkMain();
    canControl_ = canControl;
    host_.helperChanged(canControl, canCurtain);
    return done();
}

Async<bool> LiveCore::curtainPasswordMatches(std::string password) {
    checkMain();
    return untilAnswered<bool>(
        [this, password](std::function<void(bool)> done) { host_.curtainPasswordMatches(password, std::move(done)); });
}

Async<bool> LiveCore::curtainPasswordIsSet() {
    checkMain();
    return untilAnswered<bool>([this](std::function<void(bool)> done) { host_.curtainPasswordIsSet(std::move(done)); });
}

Async<> LiveCore::respondToApproval(std::string id, ConsentAnswer answer, bool remember) {
    checkMain();
    return untilDone([this, id, answer, remember](live::LiveViewing::Done done) {
        host_.respondToApproval(id, answer, remember, [done] { done(std::nullopt); });
    });
}

Async<> LiveCore::reloadAllowedPeople() {
    checkMain();
    return untilDone(
        [this](live::LiveViewing::Done done) { host_.reloadAllowedPeople([done] { done(std::nullopt); }); });
}

Async<> LiveCore::hostingWatcherAction(std::string id) {
    checkMain();
    host_.hostingWatcherAction(id);
    return done();
}

Async<> LiveCore::setMayControl(std::string watcher, bool allowed) {
    checkMain();
    host_.setMayControl(watcher, allowed);
    return done();
}

Async<> LiveCore::takeBackControl() {
    checkMain();
    host_.takeBackControl();
    return done();
}

void LiveCore::holdRemoteInput(bool held) {
    checkMain();
    host_.holdRemoteInput(held);
}

void LiveCore::releaseRemoteHeld() {
    checkMain();
    host_.releaseRemoteHeld();
}

void LiveCore::closeHostedViewers(const std::string& reason) {
    checkMain();
    host_.closeAllViewers(reason);
}

void LiveCore::removeAllowedClient(const std::string& id) {
    checkMain();
    host_.removeAllowedClient(id);
}

// The passwords live in the host side's store.
Async<> LiveCore::setOwnDevicesPassword(std::string password) {
    checkMain();
    return untilDone(
        [this, password](live::LiveViewing::Done done) { host_.setOwnDevicesPassword(password, std::move(done)); });
}

Async<> LiveCore::setCurtainPassword(std::string password) {
    checkMain();
    return untilDone(
        [this, password](live::LiveViewing::Done done) { host_.setCurtainPassword(password, std::move(done)); });
}

Async<std::string> LiveCore::newGuestCode() {
    checkMain();
    try {
        return value(host_.newGuestCode());
    } catch (const CoreError& e) {
        return refuse<std::string>(e);
    }
}

Async<> LiveCore::viewMac(std::string id) {
    checkMain();
    return untilDone([this, id](live::LiveViewing::Done done) { viewing_.viewMac(id, std::move(done)); });
}

Async<> LiveCore::cancelScreenRequest() {
    checkMain();
    viewing_.cancelScreenRequest();
    return done();
}

Async<> LiveCore::stopViewing(std::string id) {
    checkMain();
    viewing_.stopViewing(id);
    return done();
}

Async<> LiveCore::setViewerMode(std::string id, bool control) {
    checkMain();
    viewing_.setViewerMode(id, control);
    return done();
}

Async<> LiveCore::setCurtainForViewer(std::string id, bool up) {
    checkMain();
    try {
        viewing_.setCurtainForViewer(id, up);
    } catch (const CoreError& e) {
        return refuse(e);
    }
    return done();
}

Async<> LiveCore::setDrawing(std::string id, bool on) {
    checkMain();
    viewing_.setDrawing(id, on);
    return done();
}

Async<> LiveCore::submitViewerPassword(std::string id, std::optional<std::string> password) {
    checkMain();
    viewing_.submitViewerPassword(id, password);
    return done();
}

bool LiveCore::callConnected() const {
    checkMain();
    return callConnected(calls_);
}

bool LiveCore::callConnected(const calls::CallDriver& calls) {
    return calls.call() && calls.call()->snapshot.phase == CallPhase::connected;
}

void LiveCore::loadMissedCalls() {
    checkMain();
    if (missedCallsLoaded_) return;
    missedCallsLoaded_ = true;
    calls_.loadMissedCalls();
}

Async<> LiveCore::call(std::string personID, bool share) {
    checkMain();
    return calls_.placeCall(std::move(personID), share);
}

Async<> LiveCore::joinCall(std::string callID) {
    checkMain();
    return calls_.joinCall(std::move(callID));
}

Async<> LiveCore::answerJoinRequest(std::string id, bool letIn) {
    checkMain();
    return calls_.answerJoinRequest(std::move(id), letIn);
}

Async<> LiveCore::shareScreenInCall(bool share) {
    checkMain();
    return calls_.shareScreenInCall(share);
}

void LiveCore::hangUp() {
    checkMain();
    calls_.hangUp();
}

Async<> LiveCore::setCamera(bool on) {
    checkMain();
    return calls_.setCamera(on);
}

Async<> LiveCore::selectCamera(std::optional<std::string> deviceID, bool startWithCamera) {
    checkMain();
    cameraID_ = deviceID;
    startWithCamera_ = startWithCamera;
    calls_.selectCamera(std::move(deviceID), startWithCamera);
    return done();
}

void LiveCore::publishCall() {
    checkMain();
    calls_.publishCall();
}

void LiveCore::setMuted(bool muted) {
    checkMain();
    muted_ = muted;
    calls_.setMuted(muted);
}

void LiveCore::setMicGate(bool enabled, float thresholdDb) {
    checkMain();
    micGateEnabled_ = enabled;
    micGateThresholdDb_ = thresholdDb;
    calls_.audio().setGate(enabled, thresholdDb);
}

void LiveCore::setAudioDevices(std::optional<std::string> inputUID, std::optional<std::string> outputUID) {
    checkMain();
    inputUID_ = std::move(inputUID);
    outputUID_ = std::move(outputUID);
    audioDevices_(inputUID_, outputUID_);
}

}  // namespace Orbenvaile
