// The facade as this build has it. It publishes the signed-out session with the sign-in note,
// keeps the values the settings give it, reads links (which find nobody: there are no lists
// without an account) and refuses everything that needs an account, a host or a call.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Orbenvaile/LiveCore/LiveHost.hpp"
#include "Orbenvaile/LiveCore/LiveViewer.hpp"
#include "Orbenvaile/model/Core.hpp"

namespace Orbenvaile {

namespace calls {
class CallDriver;
}

class LiveCore : public OrbenvaileCore {
public:
    // The note of a build without sign-in.
    static constexpr const char* signInNote = "Sign-in is not set up in this build of Orbenvaile yet.";
    // The refusal of the operations this build cannot do.
    static constexpr const char* notInThisBuild = "This is not available in this build of Orbenvaile yet.";

    // `deviceID` is this computer's id in the sessions it publishes.
    explicit LiveCore(std::string deviceID) : deviceID_(std::move(deviceID)) {}
    ~LiveCore() override;

    // What viewing runs on, made by the application at start-up; without it viewing is refused.
    struct ViewingParts {
        dispatch::Executor& main;
        const dispatch::Clock& clock;
        live::ViewerEngineFactory& engines;
        live::ViewerScreens& screens;
        live::LiveViewing::Config config = {};
        std::function<void(const std::string&)> log = {};
        // The directory and the credential, from the account side once it exists.
        std::function<std::optional<std::int64_t>()> directoryReadAt = {};
        std::function<void(std::function<void()> done)> refreshDirectory = {};
        std::function<std::optional<live::MacRecord>(const std::string& id)> findMac = {};
        std::function<std::optional<Person>(const std::string& id)> findPerson = {};
        std::function<std::optional<std::string>()> signedInUid = {};
        std::function<void(const live::MacRecord&, std::function<void(std::optional<live::ViewerCredential>)>)>
            credential = {};
        std::function<void(const std::string&)> takeClipboard = {};
    };
    void startViewing(ViewingParts parts);
    live::LiveViewing* viewing() const { return viewing_.get(); }

    // What hosting runs on, made by the application at start-up; without it hosting is refused.
    // The facade posts the host side's events and hands copied text to the viewed Macs too.
    void startHostSide(live::LiveHost::Deps deps, live::LiveHost::Config config);
    live::LiveHost* host() const { return host_.get(); }
    // Stops hosting, ends every viewing session and lets both sides go (before their parts go).
    void endLive();

    // The call side; without it every call operation is refused. It outlives its use here:
    // setCalls(nullptr) before it goes.
    void setCalls(calls::CallDriver* driver) { calls_ = driver; }
    // Where the call side's events go: posted like the host and viewer sides' own.
    std::function<void(CoreEvent)> eventSink() {
        return [this](CoreEvent event) { post(std::move(event)); };
    }
    calls::CallDriver* calls() const { return calls_; }
    // Whether a call is connected now (this Mac's published status says so).
    bool callConnected() const;
    // The missed calls of the history, announced once per run.
    void loadMissedCalls();

    // Any error as the user's sentence: a CoreError as it is, anything else as other.
    static CoreError describe(std::exception_ptr error);

    // The values the jobs set, as the facade keeps them.
    bool unattended() const { return unattended_; }
    bool allowsBrowsers() const { return allowsBrowsers_; }
    bool canControl() const { return canControl_; }
    bool hiddenFromOthers() const { return hiddenFromOthers_; }
    bool directoryVisible() const { return directoryVisible_; }
    const ShareSettings& shareSettings() const { return shareSettings_; }
    bool muted() const { return muted_; }

    void setListener(std::shared_ptr<CoreEventListener> listener) override;

    Async<> start() override;
    Async<> signIn(SignInCredential credential) override;
    Async<> signOut() override;
    Async<> createTeam(std::string name) override;
    Async<> invite(std::string email) override;
    Async<> withdrawInvite(std::string email) override;
    Async<> setRole(std::string uid, TeamRole role) override;
    Async<> acceptInvite(std::string teamID) override;
    Async<> declineInvite(std::string teamID) override;
    Async<> deleteAccount() override;
    Async<> setDirectoryVisible(bool visible) override;
    Async<std::optional<LinkProposal>> open(std::string link) override;
    Async<> setAllowsBrowsers(bool allows) override;
    Async<> setShareSettings(ShareSettings settings) override;
    Async<> publishThisMac(bool force) override;

    Async<> helperChanged(bool canControl, bool canCurtain) override;
    Async<bool> curtainPasswordMatches(std::string password) override;
    Async<bool> curtainPasswordIsSet() override;
    Async<> respondToApproval(std::string id, ConsentAnswer answer, bool remember) override;
    Async<> reloadAllowedPeople() override;
    Async<> hostingWatcherAction(std::string id) override;
    Async<> setMayControl(std::string watcher, bool allowed) override;
    Async<> takeBackControl() override;
    Async<> setOwnDevicesPassword(std::string password) override;
    Async<> setCurtainPassword(std::string password) override;
    Async<std::string> newGuestCode() override;

    Async<> viewMac(std::string id) override;
    Async<> cancelScreenRequest() override;
    Async<> stopViewing(std::string id) override;
    Async<> setViewerMode(std::string id, bool control) override;
    Async<> setCurtainForViewer(std::string id, bool up) override;
    Async<> setDrawing(std::string id, bool on) override;
    Async<> submitViewerPassword(std::string id, std::optional<std::string> password) override;

    Async<> call(std::string personID, bool share) override;
    Async<> joinCall(std::string callID) override;
    Async<> answerJoinRequest(std::string id, bool letIn) override;
    Async<> shareScreenInCall(bool share) override;
    void hangUp() override;
    Async<> setCamera(bool on) override;
    Async<> selectCamera(std::optional<std::string> deviceID, bool startWithCamera) override;
    void publishCall() override;

    void setHiddenFromOthers(bool hidden) override { hiddenFromOthers_ = hidden; }
    void setUnattended(bool unattended) override { unattended_ = unattended; }
    void setMicGate(bool enabled, float thresholdDb) override;
    void setAudioDevices(std::optional<std::string> inputUID, std::optional<std::string> outputUID) override;
    void setMuted(bool muted) override;
    void closeHostedViewers(const std::string&) override {}  // no host runs
    void removeAllowedClient(const std::string& id) override {
        if (host_) host_->removeAllowedClient(id);
    }

private:
    void post(CoreEvent event);
    SessionSnapshot signedOutSession() const;

    const std::string deviceID_;
    std::unique_ptr<live::LiveViewing> viewing_;
    std::unique_ptr<live::LiveHost> host_;
    calls::CallDriver* calls_ = nullptr;
    bool missedCallsLoaded_ = false;
    std::mutex listenerLock_;
    std::shared_ptr<CoreEventListener> listener_;
    bool unattended_ = false;
    bool allowsBrowsers_ = false;
    bool canControl_ = false;
    bool hiddenFromOthers_ = false;
    bool directoryVisible_ = false;
    bool muted_ = false;
    ShareSettings shareSettings_;
    bool micGateEnabled_ = true;
    float micGateThresholdDb_ = -45.0f;
    std::optional<std::string> inputUID_;
    std::optional<std::string> outputUID_;
    std::optional<std::string> cameraID_;
    bool startWithCamera_ = false;
};

}  // namespace Orbenvaile
