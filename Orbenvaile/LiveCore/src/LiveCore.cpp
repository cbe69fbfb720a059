#include "Orbenvaile/LiveCore/LiveCore.hpp"

#include "LiveSupport.hpp"
#include "Orbenvaile/calls/CallDriver.hpp"
#include "OrbenvaileEngine/Records.hpp"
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

LiveCore::LiveCore(std::string deviceID) : LiveCore(std::move(deviceID), Sides{}) {}

LiveCore::LiveCore(std::string deviceID, Sides sides)
    : deviceID_(std::move(deviceID)),
      events_(sides.events ? *sides.events : ownEvents_),
      account_(sides.account),
      host_(sides.host),
      viewing_(sides.viewing),
      calls_(sides.calls),
      audioDevices_(std::move(sides.audioDevices)) {
    if (sides.main) sequence_.emplace(*sides.main);
}

LiveCore::~LiveCore() = default;

namespace live {

LiveAccount::Hooks sideHooks(LiveHost* host, LiveViewing* viewing, calls::CallDriver* calls) {
    LiveAccount::Hooks h;
    if (host) {
        h.startHosting = [host](const std::optional<std::string>& accountUid) {
            if (accountUid) host->accountUid = accountUid;
            host->startHosting();
        };
        h.stopHosting = [host] {
            host->stopHosting();
            host->accountUid.reset();
        };
        h.hostControlPort = [host]() -> std::optional<std::uint16_t> {
            if (!host->engine()) return std::nullopt;
            return host->engine()->controlPort();
        };
        h.setHostBrowsers = [host](bool allows) {
            host->allowsBrowsers = allows;
            if (host->engine()) host->engine()->setPolicy({host->unattended, allows, host->canControl});
        };
        h.reloadAllowedPeople = [host] {
            return untilDone([host](LiveViewing::Done done) { host->reloadAllowedPeople([done] { done(std::nullopt); }); });
        };
    }
    if (viewing) {
        h.viewerIDs = [viewing] {
            std::vector<std::string> ids;
            for (const auto& [id, viewer] : viewing->viewers) ids.push_back(id);
            return ids;
        };
        h.endViewer = [viewing](const std::string& id) { viewing->endViewer(id); };
    }
    if (calls) {
        h.hangUp = [calls] { calls->hangUp(); };
        h.callConnected = [calls] { return LiveCore::callConnected(*calls); };
    }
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

void LiveCore::post(CoreEvent event) {
    events_.post(std::move(event));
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
    checkMain();
    if (!account_) post(events::Session{signedOutSession()});
    // The listener is in place by now, so the announcements reach it.
    loadMissedCalls();
    if (account_) return account_->start();
    return done();
}

// Without an account side its note is the start-up problem.
Async<> LiveCore::signIn(SignInCredential credential) {
    checkMain();
    if (account_) return account_->signIn(std::move(credential));
    return refuse(CoreError::other(signInNote));
}

Async<> LiveCore::signOut() {
    checkMain();
    if (account_) return account_->signOut();
    hangUp();
    if (host_) host_->stopHosting();
    post(events::Session{signedOutSession()});
    return done();
}

// Without an account side nobody is signed in, so nothing of a team can change.
Async<> LiveCore::createTeam(std::string name) {
    checkMain();
    if (account_) return account_->createTeam(std::move(name));
    return refuse(CoreError::notSignedIn());
}

Async<> LiveCore::invite(std::string email) {
    checkMain();
    if (account_) return account_->invite(std::move(email));
    return refuse(CoreError::notAllowed(live::LiveAccount::createTeamFirst));
}

Async<> LiveCore::withdrawInvite(std::string email) {
    checkMain();
    if (account_) return account_->withdrawInvite(std::move(email));
    post(events::Session{signedOutSession()});
    return refuse(CoreError::notAllowed("An invitation cannot be withdrawn yet: it stays valid until " + email +
                                        " answers it."));
}

Async<> LiveCore::setRole(std::string uid, TeamRole role) {
    checkMain();
    if (account_) return account_->setRole(std::move(uid), role);
    return done();  // no team
}

Async<> LiveCore::acceptInvite(std::string teamID) {
    checkMain();
    if (account_) return account_->acceptInvite(std::move(teamID));
    return refuse(CoreError::notSignedIn());
}

Async<> LiveCore::declineInvite(std::string teamID) {
    checkMain();
    if (account_) return account_->declineInvite(std::move(teamID));
    return refuse(CoreError::notSignedIn());
}

Async<> LiveCore::deleteAccount() {
    checkMain();
    if (account_) return account_->deleteAccount();
    return refuse(CoreError::notSignedIn());
}

Async<> LiveCore::setDirectoryVisible(bool visible) {
    checkMain();
    directoryVisible_ = visible;
    if (account_) return account_->setDirectoryVisible(visible);
    return done();
}

Async<std::optional<LinkProposal>> LiveCore::open(std::string link) {
    checkMain();
    if (account_) return account_->open(std::move(link));
    // A readable link is looked up in the people and computer lists; without an account they
    // are empty, so it names nobody.
    (void)orbenvaile::client::functions::parse_link(link);
    return value(std::optional<LinkProposal>{});
}

Async<> LiveCore::setAllowsBrowsers(bool allows) {
    checkMain();
    allowsBrowsers_ = allows;
    if (account_) return account_->setAllowsBrowsers(allows);
    if (host_) host_->allowsBrowsers = allows;
    return done();
}

Async<> LiveCore::setShareSettings(ShareSettings settings) {
    checkMain();
    shareSettings_ = settings;
    if (host_) {
        host_->shareDisplay = settings.displayID;
        host_->shareFramesPerSecond = settings.framesPerSecond;
    }
    return done();
}

Async<> LiveCore::publishThisMac(bool force) {
    checkMain();
    if (account_) return account_->publishThisMac(force);
    return done();  // nothing to publish without an account
}

void LiveCore::setHiddenFromOthers(bool hidden) {
    checkMain();
    hiddenFromOthers_ = hidden;
    if (account_) account_->setHiddenFromOthers(hidden);
}

void LiveCore::setUnattended(bool unattended) {
    checkMain();
    unattended_ = unattended;
    if (!host_) return;
    host_->unattended = unattended;
    if (host_->engine()) host_->engine()->setPolicy({unattended, host_->allowsBrowsers, host_->canControl});
}

Async<> LiveCore::helperChanged(bool canControl, bool canCurtain) {
    checkMain();
    canControl_ = canControl;
    if (host_) host_->helperChanged(canControl, canCurtain);
    return done();
}

// Without a host side no curtain password can be set.
Async<bool> LiveCore::curtainPasswordMatches(std::string password) {
    checkMain();
    if (!host_) return value(false);
    return untilAnswered<bool>(
        [this, password](std::function<void(bool)> done) { host_->curtainPasswordMatches(password, std::move(done)); });
}

Async<bool> LiveCore::curtainPasswordIsSet() {
    checkMain();
    if (!host_) return value(false);
    return untilAnswered<bool>([this](std::function<void(bool)> done) { host_->curtainPasswordIsSet(std::move(done)); });
}

// Without a host side nothing is hosted: an answer only closes its prompt, and there is nobody
// to stop, give control or take it back from.
Async<> LiveCore::respondToApproval(std::string id, ConsentAnswer answer, bool remember) {
    checkMain();
    if (!host_) {
        post(events::IncomingCallEnded{id});
        return done();
    }
    return untilDone([this, id, answer, remember](live::LiveViewing::Done done) {
        host_->respondToApproval(id, answer, remember, [done] { done(std::nullopt); });
    });
}

Async<> LiveCore::reloadAllowedPeople() {
    checkMain();
    if (!host_) return done();
    return untilDone([this](live::LiveViewing::Done done) {
        host_->reloadAllowedPeople([done] { done(std::nullopt); });
    });
}

Async<> LiveCore::hostingWatcherAction(std::string id) {
    checkMain();
    if (host_) host_->hostingWatcherAction(id);
    return done();
}

Async<> LiveCore::setMayControl(std::string watcher, bool allowed) {
    checkMain();
    if (host_) host_->setMayControl(watcher, allowed);
    return done();
}

Async<> LiveCore::takeBackControl() {
    checkMain();
    if (host_) host_->takeBackControl();
    return done();
}

void LiveCore::holdRemoteInput(bool held) {
    checkMain();
    if (host_) host_->holdRemoteInput(held);
}

void LiveCore::closeHostedViewers(const std::string& reason) {
    checkMain();
    if (host_) host_->closeAllViewers(reason);
}

void LiveCore::removeAllowedClient(const std::string& id) {
    checkMain();
    if (host_) host_->removeAllowedClient(id);
}

// The passwords live in the host side's store.
Async<> LiveCore::setOwnDevicesPassword(std::string password) {
    checkMain();
    if (!host_) return refuse(CoreError::other(live::LiveHost::notOpen));
    return untilDone([this, password](live::LiveViewing::Done done) {
        host_->setOwnDevicesPassword(password, std::move(done));
    });
}

Async<> LiveCore::setCurtainPassword(std::string password) {
    checkMain();
    if (!host_) return refuse(CoreError::other(live::LiveHost::notOpen));
    return untilDone([this, password](live::LiveViewing::Done done) {
        host_->setCurtainPassword(password, std::move(done));
    });
}

Async<std::string> LiveCore::newGuestCode() {
    checkMain();
    if (!host_) return refuse<std::string>(CoreError::other(live::LiveHost::notOpen));
    try {
        return value(host_->newGuestCode());
    } catch (const CoreError& e) {
        return refuse<std::string>(e);
    }
}

// Without a viewing side no Mac can be found, and there are no sessions to change.
Async<> LiveCore::viewMac(std::string id) {
    checkMain();
    if (!viewing_) return refuse(CoreError::notAllowed(live::LiveViewing::notOnline));
    return untilDone([this, id](live::LiveViewing::Done done) { viewing_->viewMac(id, std::move(done)); });
}

Async<> LiveCore::cancelScreenRequest() {
    checkMain();
    if (!viewing_) return done();
    viewing_->cancelScreenRequest();
    return done();
}

Async<> LiveCore::stopViewing(std::string id) {
    checkMain();
    if (!viewing_) return done();
    viewing_->stopViewing(id);
    return done();
}

Async<> LiveCore::setViewerMode(std::string id, bool control) {
    checkMain();
    if (!viewing_) return done();
    viewing_->setViewerMode(id, control);
    return done();
}

Async<> LiveCore::setCurtainForViewer(std::string id, bool up) {
    checkMain();
    if (!viewing_) return done();
    try {
        viewing_->setCurtainForViewer(id, up);
    } catch (const CoreError& e) {
        return refuse(e);
    }
    return done();
}

Async<> LiveCore::setDrawing(std::string id, bool on) {
    checkMain();
    if (!viewing_) return done();
    viewing_->setDrawing(id, on);
    return done();
}

Async<> LiveCore::submitViewerPassword(std::string id, std::optional<std::string> password) {
    checkMain();
    if (!viewing_) return done();
    viewing_->submitViewerPassword(id, password);
    return done();
}

bool LiveCore::callConnected() const {
    checkMain();
    return calls_ && callConnected(*calls_);
}

bool LiveCore::callConnected(const calls::CallDriver& calls) {
    return calls.call() && calls.call()->snapshot.phase == CallPhase::connected;
}

void LiveCore::loadMissedCalls() {
    checkMain();
    if (!calls_ || missedCallsLoaded_) return;
    missedCallsLoaded_ = true;
    calls_->loadMissedCalls();
}

// The call side runs with the account side; without it nobody is signed in to call.
Async<> LiveCore::call(std::string personID, bool share) {
    checkMain();
    if (!calls_) return refuse(CoreError::notSignedIn());
    return calls_->placeCall(std::move(personID), share);
}

Async<> LiveCore::joinCall(std::string callID) {
    checkMain();
    if (!calls_) return refuse(CoreError::notSignedIn());
    return calls_->joinCall(std::move(callID));
}

Async<> LiveCore::answerJoinRequest(std::string id, bool letIn) {
    checkMain();
    if (!calls_) return refuse(CoreError::notSignedIn());
    return calls_->answerJoinRequest(std::move(id), letIn);
}

Async<> LiveCore::shareScreenInCall(bool share) {
    checkMain();
    if (!calls_) return refuse(CoreError::notSignedIn());
    return calls_->shareScreenInCall(share);
}

void LiveCore::hangUp() {
    checkMain();
    if (calls_) calls_->hangUp();
}

Async<> LiveCore::setCamera(bool on) {
    checkMain();
    if (!calls_) return refuse(CoreError::notSignedIn());
    return calls_->setCamera(on);
}

Async<> LiveCore::selectCamera(std::optional<std::string> deviceID, bool startWithCamera) {
    checkMain();
    cameraID_ = deviceID;
    startWithCamera_ = startWithCamera;
    if (calls_) calls_->selectCamera(std::move(deviceID), startWithCamera);
    return done();
}

void LiveCore::publishCall() {
    checkMain();
    if (calls_) calls_->publishCall();
}

void LiveCore::setMuted(bool muted) {
    checkMain();
    muted_ = muted;
    if (calls_) calls_->setMuted(muted);
}

void LiveCore::setMicGate(bool enabled, float thresholdDb) {
    checkMain();
    micGateEnabled_ = enabled;
    micGateThresholdDb_ = thresholdDb;
    if (calls_) calls_->audio().setGate(enabled, thresholdDb);
}

void LiveCore::setAudioDevices(std::optional<std::string> inputUID, std::optional<std::string> outputUID) {
    checkMain();
    inputUID_ = std::move(inputUID);
    outputUID_ = std::move(outputUID);
    if (audioDevices_) audioDevices_(inputUID_, outputUID_);
}

}  // namespace Orbenvaile
