// The application's one facade over the core: its account side, its host side, its viewing side
// and the call side, built complete before it and given to it whole, and each operation handed to
// the side that does it.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "Orbenvaile/LiveCore/CoreEvents.hpp"
#include "Orbenvaile/LiveCore/LiveAccount.hpp"
#include "Orbenvaile/LiveCore/LiveHost.hpp"
#include "Orbenvaile/LiveCore/LiveViewer.hpp"
#include "Orbenvaile/model/Core.hpp"
#include "dispatch/SequenceChecker.hpp"

namespace Orbenvaile {

namespace calls {
class CallDriver;
}

class LiveCore : public OrbenvaileCore {
public:
    // The sides, built complete before the facade and outliving it.
    struct Sides {
        // The executor every operation is called on, checked in debug builds.
        dispatch::Executor& main;
        // Where the sides' events go.
        live::CoreEvents& events;
        live::LiveAccount& account;
        live::LiveHost& host;
        live::LiveViewing& viewing;
        calls::CallDriver& calls;
        // Points the call's audio at the chosen microphone and speaker (none: the desktop's
        // default); where there is no audio graph it does nothing.
        std::function<void(const std::optional<std::string>& input, const std::optional<std::string>& output)>
            audioDevices;
    };

    explicit LiveCore(Sides sides);
    ~LiveCore() override;

    // The sides.
    live::LiveAccount& account() const { return account_; }
    live::LiveViewing& viewing() const { return viewing_; }
    live::LiveHost& host() const { return host_; }
    calls::CallDriver& calls() const { return calls_; }
    // Whether a call is connected now (this Mac's published status says so).
    bool callConnected() const;
    static bool callConnected(const calls::CallDriver& calls);
    // The missed calls of the history, announced once per run.
    void loadMissedCalls();

    // Any error as the user's sentence: a CoreError as it is; the account engine's and the
    // engines' errors by their case; anything else as other with its own text.
    static CoreError describe(std::exception_ptr error);
    static constexpr const char* arrivedBroken = "Something arrived broken.";
    static constexpr const char* soleAdminStart = "You are the only admin of ";
    // "You are the only admin of A, B."
    static std::string soleAdminText(const std::vector<std::string>& teams);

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
    void holdRemoteInput(bool held) override;
    void releaseRemoteHeld() override;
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

    void setHiddenFromOthers(bool hidden) override;
    void setUnattended(bool unattended) override;
    void setMicGate(bool enabled, float thresholdDb) override;
    void setAudioDevices(std::optional<std::string> inputUID, std::optional<std::string> outputUID) override;
    void setMuted(bool muted) override;
    void closeHostedViewers(const std::string& reason) override;
    void removeAllowedClient(const std::string& id) override;

private:
    void checkMain(std::source_location where = std::source_location::current()) const { sequence_.check(where); }

    live::CoreEvents& events_;
    live::LiveAccount& account_;
    live::LiveHost& host_;
    live::LiveViewing& viewing_;
    calls::CallDriver& calls_;
    const decltype(Sides::audioDevices) audioDevices_;
    const dispatch::SequenceChecker sequence_;
    bool missedCallsLoaded_ = false;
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

namespace live {

// The account side's reach into the other sides: hosting carries the signed-in account, and
// signing out ends the viewing sessions, the call and hosting. Each side outlives the hooks.
LiveAccount::Hooks sideHooks(LiveHost& host, LiveViewing& viewing, calls::CallDriver& calls);
// Copied text between the host and viewing sides: what this computer copies goes to the viewed
// Macs; what a viewed Mac copies comes in through the host side's watch, so it is not offered back.
std::function<void(const std::string&)> toViewedMacs(LiveViewing& viewing);
std::function<void(const std::string&)> throughClipboardWatch(LiveHost& host);

}  // namespace live
}  // namespace Orbenvaile
