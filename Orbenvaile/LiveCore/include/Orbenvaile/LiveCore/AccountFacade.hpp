// The facade with its account side: the account entries go to the account side, everything else
// to the facade it wraps. Events of both reach the one listener; the session is the account side's
// alone.
#pragma once

#include <memory>
#include <mutex>

#include "Orbenvaile/LiveCore/LiveAccount.hpp"
#include "Orbenvaile/model/Core.hpp"

namespace Orbenvaile::live {

class AccountFacade final : public OrbenvaileCore {
public:
    // `deps.post` is replaced: the account side's events go to the installed listener.
    AccountFacade(std::shared_ptr<OrbenvaileCore> inner, LiveAccount::Deps deps);

    LiveAccount& account() { return *account_; }

    void setListener(std::shared_ptr<CoreEventListener> listener) override;

    Async<> start() override;
    Async<> signIn(SignInCredential credential) override { return account_->signIn(std::move(credential)); }
    Async<> signOut() override { return account_->signOut(); }
    Async<> createTeam(std::string name) override { return account_->createTeam(std::move(name)); }
    Async<> invite(std::string email) override { return account_->invite(std::move(email)); }
    Async<> withdrawInvite(std::string email) override { return account_->withdrawInvite(std::move(email)); }
    Async<> setRole(std::string uid, TeamRole role) override { return account_->setRole(std::move(uid), role); }
    Async<> acceptInvite(std::string teamID) override { return account_->acceptInvite(std::move(teamID)); }
    Async<> declineInvite(std::string teamID) override { return account_->declineInvite(std::move(teamID)); }
    Async<> deleteAccount() override { return account_->deleteAccount(); }
    Async<> setDirectoryVisible(bool visible) override { return account_->setDirectoryVisible(visible); }
    Async<std::optional<LinkProposal>> open(std::string link) override { return account_->open(std::move(link)); }
    Async<> setAllowsBrowsers(bool allows) override;
    Async<> setShareSettings(ShareSettings settings) override { return inner_->setShareSettings(settings); }
    Async<> publishThisMac(bool force) override { return account_->publishThisMac(force); }

    Async<> helperChanged(bool canControl, bool canCurtain) override { return inner_->helperChanged(canControl, canCurtain); }
    Async<bool> curtainPasswordMatches(std::string password) override { return inner_->curtainPasswordMatches(std::move(password)); }
    Async<bool> curtainPasswordIsSet() override { return inner_->curtainPasswordIsSet(); }
    Async<> respondToApproval(std::string id, ConsentAnswer answer, bool remember) override {
        return inner_->respondToApproval(std::move(id), answer, remember);
    }
    Async<> reloadAllowedPeople() override { return inner_->reloadAllowedPeople(); }
    Async<> hostingWatcherAction(std::string id) override { return inner_->hostingWatcherAction(std::move(id)); }
    Async<> setMayControl(std::string watcher, bool allowed) override { return inner_->setMayControl(std::move(watcher), allowed); }
    Async<> takeBackControl() override { return inner_->takeBackControl(); }
    Async<> setOwnDevicesPassword(std::string password) override { return inner_->setOwnDevicesPassword(std::move(password)); }
    Async<> setCurtainPassword(std::string password) override { return inner_->setCurtainPassword(std::move(password)); }
    Async<std::string> newGuestCode() override { return inner_->newGuestCode(); }

    Async<> viewMac(std::string id) override { return inner_->viewMac(std::move(id)); }
    Async<> cancelScreenRequest() override { return inner_->cancelScreenRequest(); }
    Async<> stopViewing(std::string id) override { return inner_->stopViewing(std::move(id)); }
    Async<> setViewerMode(std::string id, bool control) override { return inner_->setViewerMode(std::move(id), control); }
    Async<> setCurtainForViewer(std::string id, bool up) override { return inner_->setCurtainForViewer(std::move(id), up); }
    Async<> setDrawing(std::string id, bool on) override { return inner_->setDrawing(std::move(id), on); }
    Async<> submitViewerPassword(std::string id, std::optional<std::string> password) override {
        return inner_->submitViewerPassword(std::move(id), std::move(password));
    }

    Async<> call(std::string personID, bool share) override { return inner_->call(std::move(personID), share); }
    Async<> joinCall(std::string callID) override { return inner_->joinCall(std::move(callID)); }
    Async<> answerJoinRequest(std::string id, bool letIn) override { return inner_->answerJoinRequest(std::move(id), letIn); }
    Async<> shareScreenInCall(bool share) override { return inner_->shareScreenInCall(share); }
    void hangUp() override { inner_->hangUp(); }
    Async<> setCamera(bool on) override { return inner_->setCamera(on); }
    Async<> selectCamera(std::optional<std::string> deviceID, bool startWithCamera) override {
        return inner_->selectCamera(std::move(deviceID), startWithCamera);
    }
    void publishCall() override { inner_->publishCall(); }

    void setHiddenFromOthers(bool hidden) override {
        account_->setHiddenFromOthers(hidden);
        inner_->setHiddenFromOthers(hidden);
    }
    void setUnattended(bool unattended) override { inner_->setUnattended(unattended); }
    void setMicGate(bool enabled, float thresholdDb) override { inner_->setMicGate(enabled, thresholdDb); }
    void setAudioDevices(std::optional<std::string> inputUID, std::optional<std::string> outputUID) override {
        inner_->setAudioDevices(std::move(inputUID), std::move(outputUID));
    }
    void setMuted(bool muted) override { inner_->setMuted(muted); }
    void closeHostedViewers(const std::string& reason) override { inner_->closeHostedViewers(reason); }
    void removeAllowedClient(const std::string& id) override { inner_->removeAllowedClient(id); }

private:
    void post(CoreEvent event);

    std::shared_ptr<OrbenvaileCore> inner_;
    std::mutex listenerLock_;
    std::shared_ptr<CoreEventListener> listener_;
    std::unique_ptr<LiveAccount> account_;
};

}  // namespace Orbenvaile::live
