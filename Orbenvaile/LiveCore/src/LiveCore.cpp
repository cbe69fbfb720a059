#include "Orbenvaile/LiveCore/LiveCore.hpp"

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

}  // namespace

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
    return done();
}

// There is no account engine: the note of this build is its start-up problem.
Async<> LiveCore::signIn(SignInCredential) { return refuse(CoreError::other(signInNote)); }

Async<> LiveCore::signOut() {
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

Async<> LiveCore::helperChanged(bool canControl, bool) {
    canControl_ = canControl;
    return done();
}

// No curtain password can be set in this build.
Async<bool> LiveCore::curtainPasswordMatches(std::string) { return value(false); }
Async<bool> LiveCore::curtainPasswordIsSet() { return value(false); }

Async<> LiveCore::respondToApproval(std::string, ConsentAnswer, bool) { return notInBuild(); }
Async<> LiveCore::reloadAllowedPeople() { return notInBuild(); }
Async<> LiveCore::hostingWatcherAction(std::string) { return notInBuild(); }
Async<> LiveCore::setMayControl(std::string, bool) { return notInBuild(); }
Async<> LiveCore::takeBackControl() { return notInBuild(); }
Async<> LiveCore::setOwnDevicesPassword(std::string) { return notInBuild(); }
Async<> LiveCore::setCurtainPassword(std::string) { return notInBuild(); }
Async<std::string> LiveCore::newGuestCode() { return refuse<std::string>(CoreError::other(notInThisBuild)); }

Async<> LiveCore::viewMac(std::string) { return notInBuild(); }
Async<> LiveCore::cancelScreenRequest() { return notInBuild(); }
Async<> LiveCore::stopViewing(std::string) { return notInBuild(); }
Async<> LiveCore::setViewerMode(std::string, bool) { return notInBuild(); }
Async<> LiveCore::setCurtainForViewer(std::string, bool) { return notInBuild(); }
Async<> LiveCore::setDrawing(std::string, bool) { return notInBuild(); }
Async<> LiveCore::submitViewerPassword(std::string, std::optional<std::string>) { return notInBuild(); }

Async<> LiveCore::call(std::string, bool) { return notInBuild(); }
Async<> LiveCore::joinCall(std::string) { return notInBuild(); }
Async<> LiveCore::answerJoinRequest(std::string, bool) { return notInBuild(); }
Async<> LiveCore::shareScreenInCall(bool) { return notInBuild(); }
Async<> LiveCore::setCamera(bool) { return notInBuild(); }

Async<> LiveCore::selectCamera(std::optional<std::string> deviceID, bool startWithCamera) {
    cameraID_ = std::move(deviceID);
    startWithCamera_ = startWithCamera;
    return done();
}

void LiveCore::setMicGate(bool enabled, float thresholdDb) {
    micGateEnabled_ = enabled;
    micGateThresholdDb_ = thresholdDb;
}

void LiveCore::setAudioDevices(std::optional<std::string> inputUID, std::optional<std::string> outputUID) {
    inputUID_ = std::move(inputUID);
    outputUID_ = std::move(outputUID);
}

}  // namespace Orbenvaile
