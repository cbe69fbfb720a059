// A facade that is idle: nobody can sign in, nothing is hosted or viewed, no call runs. Windows'
// tests derive from it and override the few operations they record. It keeps what the settings
// give it, and answers each operation as the application's facade does with nothing to do.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Orbenvaile/LiveCore/CoreEvents.hpp"
#include "Orbenvaile/LiveCore/LiveAccount.hpp"
#include "Orbenvaile/LiveCore/LiveHost.hpp"
#include "Orbenvaile/LiveCore/LiveViewer.hpp"
#include "Orbenvaile/model/Core.hpp"

namespace testing::shell {

class IdleCore : public Orbenvaile::OrbenvaileCore {
public:
    using CoreError = Orbenvaile::CoreError;
    // The note of the signed-out session it publishes, and its answer to a sign-in.
    static constexpr const char* signInNote = Orbenvaile::live::LiveAccount::notSetUp;

    // `deviceID` is this computer's id in the sessions it publishes.
    explicit IdleCore(std::string deviceID = "this-device") : deviceID_(std::move(deviceID)) {}

    bool unattended() const { return unattended_; }
    bool allowsBrowsers() const { return allowsBrowsers_; }
    bool canControl() const { return canControl_; }
    bool hiddenFromOthers() const { return hiddenFromOthers_; }
    bool directoryVisible() const { return directoryVisible_; }
    const Orbenvaile::ShareSettings& shareSettings() const { return shareSettings_; }
    bool muted() const { return muted_; }

    void setListener(std::shared_ptr<Orbenvaile::CoreEventListener> listener) override {
        events_.setListener(std::move(listener));
    }

    Async<> start() override {
        post(Orbenvaile::events::Session{signedOutSession()});
        return done();
    }
    Async<> signIn(Orbenvaile::SignInCredential) override { return refuse(CoreError::other(signInNote)); }
    Async<> signOut() override {
        hangUp();
        post(Orbenvaile::events::Session{signedOutSession()});
        return done();
    }
    // Nobody is signed in, so nothing of a team can change.
    Async<> createTeam(std::string) override { return refuse(CoreError::notSignedIn()); }
    Async<> invite(std::string) override {
        return refuse(CoreError::notAllowed(Orbenvaile::live::LiveAccount::createTeamFirst));
    }
    Async<> withdrawInvite(std::string email) override {
        post(Orbenvaile::events::Session{signedOutSession()});
        return refuse(CoreError::notAllowed("An invitation cannot be withdrawn yet: it stays valid until " + email +
                                            " answers it."));
    }
    Async<> setRole(std::string, Orbenvaile::TeamRole) override { return done(); }
    Async<> acceptInvite(std::string) override { return refuse(CoreError::notSignedIn()); }
    Async<> declineInvite(std::string) override { return refuse(CoreError::notSignedIn()); }
    Async<> deleteAccount() override { return refuse(CoreError::notSignedIn()); }
    Async<> setDirectoryVisible(bool visible) override {
        directoryVisible_ = visible;
        return done();
    }
    // The people and computer lists are empty, so a link names nobody.
    Async<std::optional<Orbenvaile::LinkProposal>> open(std::string) override { co_return std::nullopt; }
    Async<> setAllowsBrowsers(bool allows) override {
        allowsBrowsers_ = allows;
        return done();
    }
    Async<> setShareSettings(Orbenvaile::ShareSettings settings) override {
        shareSettings_ = settings;
        return done();
    }
    Async<> publishThisMac(bool) override { return done(); }

    Async<> helperChanged(bool canControl, bool) override {
        canControl_ = canControl;
        return done();
    }
    // No curtain password can be set.
    Async<bool> curtainPasswordMatches(std::string) override { co_return false; }
    Async<bool> curtainPasswordIsSet() override { co_return false; }
    // Nothing is hosted: an answer only closes its prompt, and there is nobody to stop, give
    // control or take it back from.
    Async<> respondToApproval(std::string id, Orbenvaile::ConsentAnswer, bool) override {
        post(Orbenvaile::events::IncomingCallEnded{id});
        return done();
    }
    Async<> reloadAllowedPeople() override { return done(); }
    Async<> hostingWatcherAction(std::string) override { return done(); }
    Async<> setMayControl(std::string, bool) override { return done(); }
    Async<> takeBackControl() override { return done(); }
    void holdRemoteInput(bool) override {}
    Async<> setOwnDevicesPassword(std::string) override {
        return refuse(CoreError::other(Orbenvaile::live::LiveHost::notOpen));
    }
    Async<> setCurtainPassword(std::string) override {
        return refuse(CoreError::other(Orbenvaile::live::LiveHost::notOpen));
    }
    Async<std::string> newGuestCode() override {
        throw CoreError::other(Orbenvaile::live::LiveHost::notOpen);
        co_return std::string();
    }

    // No Mac can be found, and there are no sessions to change.
    Async<> viewMac(std::string) override {
        return refuse(CoreError::notAllowed(Orbenvaile::live::LiveViewing::notOnline));
    }
    Async<> cancelScreenRequest() override { return done(); }
    Async<> stopViewing(std::string) override { return done(); }
    Async<> setViewerMode(std::string, bool) override { return done(); }
    Async<> setCurtainForViewer(std::string, bool) override { return done(); }
    Async<> setDrawing(std::string, bool) override { return done(); }
    Async<> submitViewerPassword(std::string, std::optional<std::string>) override { return done(); }

    // Nobody is signed in to call.
    Async<> call(std::string, bool) override { return refuse(CoreError::notSignedIn()); }
    Async<> joinCall(std::string) override { return refuse(CoreError::notSignedIn()); }
    Async<> answerJoinRequest(std::string, bool) override { return refuse(CoreError::notSignedIn()); }
    Async<> shareScreenInCall(bool) override { return refuse(CoreError::notSignedIn()); }
    void hangUp() override {}
    Async<> setCamera(bool) override { return refuse(CoreError::notSignedIn()); }
    Async<> selectCamera(std::optional<std::string>, bool) override { return done(); }
    void publishCall() override {}

    void setHiddenFromOthers(bool hidden) override { hiddenFromOthers_ = hidden; }
    void setUnattended(bool unattended) override { unattended_ = unattended; }
    void setMicGate(bool, float) override {}
    void setAudioDevices(std::optional<std::string>, std::optional<std::string>) override {}
    void setMuted(bool muted) override { muted_ = muted; }
    void closeHostedViewers(const std::string&) override {}
    void removeAllowedClient(const std::string&) override {}

protected:
    static Async<> done() { co_return; }
    static Async<> refuse(CoreError error) {
        throw error;
        co_return;
    }
    void post(Orbenvaile::CoreEvent event) { events_.post(std::move(event)); }

private:
    Orbenvaile::SessionSnapshot signedOutSession() const {
        Orbenvaile::SessionSnapshot s;
        s.state = Orbenvaile::SessionState::signedOut;
        s.connection = Orbenvaile::ConnectionState::offline;
        s.deviceID = deviceID_;
        s.notice = signInNote;
        return s;
    }

    const std::string deviceID_;
    Orbenvaile::live::CoreEvents events_;
    bool unattended_ = false;
    bool allowsBrowsers_ = false;
    bool canControl_ = false;
    bool hiddenFromOthers_ = false;
    bool directoryVisible_ = false;
    bool muted_ = false;
    Orbenvaile::ShareSettings shareSettings_;
};

}  // namespace testing::shell
