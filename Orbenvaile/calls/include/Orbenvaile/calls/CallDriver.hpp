// The call side of the facade: at most one call, its machine's decisions carried out over the host
// and viewer engines, the call's audio and cameras, sharing a screen in a call and missed calls.
// The driver's entry points run on the main executor (checked in debug builds); the microphone's
// and the cameras' packet paths run on their own threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Orbenvaile/calls/CallPorts.hpp"
#include "dispatch/Executor.hpp"
#include "dispatch/SequenceChecker.hpp"
#include "dispatch/WeakOwner.hpp"

namespace Orbenvaile::calls {

// The reason texts of a call's end.
std::string reasonText(oe::CallEndReason reason);
// The user's sentence of any error.
std::string describe(std::exception_ptr error);
// Bytes read as UTF-8 text, invalid sequences replaced.
std::string repairedUTF8(const Bytes& bytes);
// The host part of an "address:port" text.
std::string hostPart(const std::string& address);
// Frames per second of a hosted viewer: rounded up, at least 1.
std::uint32_t streamRate(double framesPerSecond);
// An invitation: 16 bytes as 32 lower-case hex digits.
std::string invitationText(const std::array<std::uint8_t, 16>& bytes);

// Republishes this Mac, dropping a failure.
dispatch::Async<> publishQuietly(Directory& directory);

// The call audio: the microphone while a call needs it, its route, the mute switch and the gate.
class LiveAudio {
public:
    using Route = std::function<void(const Bytes&)>;
    LiveAudio(dispatch::Executor& main, Media& media, std::function<void(const std::string&)> log);
    ~LiveAudio();
    void start(Route route);
    void stop();
    std::shared_ptr<CallPlayer> makePlayer();
    bool muted() const;
    void setMuted(bool muted);
    void setGate(bool enabled, float thresholdDb);
    bool capturing() const { return microphone_ != nullptr; }

private:
    void startCapture();
    bool hasRoute() const;

    dispatch::Executor& main_;
    Media& media_;
    std::function<void(const std::string&)> log_;
    dispatch::WeakOwner owner_;
    std::shared_ptr<Microphone> microphone_;
    mutable std::mutex lock_;
    std::shared_ptr<Route> route_;
    bool muted_ = false;
    bool gateEnabled_ = true;
    float gateThresholdDb_ = -45.0f;
};

// A viewer session of the call (a link to another participant's device).
struct CallLink {
    std::string id;  // the viewer id
    std::string personID;
    std::string name;
    std::shared_ptr<LinkEngine> engine;
    bool isStreaming = false;
    bool everStreamed = false;
};

// One call.
class LiveCall {
public:
    LiveCall(std::shared_ptr<Machine> machine, std::string hubUID, WallTime now);

    std::vector<std::shared_ptr<CallLink>> linksOf(const std::string& personID) const;
    bool hasLink(const CallLink& link) const;
    void removeLink(const CallLink& link);

    std::shared_ptr<Machine> machine;
    std::string hubUID;
    CallSnapshot snapshot;
    std::map<std::string, std::shared_ptr<CallLink>> links;
    std::map<std::uint64_t, std::string> waiting;
    std::map<std::uint64_t, std::string> sessions;
    std::shared_ptr<CallPlayer> player;
    bool isHub = false;
    std::optional<std::string> hubMacID;
    std::optional<std::uint64_t> answeredRing;
    std::optional<Bytes> shareInvitation;
    // The participants' screens this Mac was shown through the call; they end with it.
    std::set<std::string> shareViewers;
    bool shareOnConnect = false;
    // Why the device rung last gave up, as its session said it.
    std::optional<std::string> refusal;
    WallTime startedAt;
    dispatch::Timer timer;
};

class CallDriver {
public:
    struct Deps {
        dispatch::Executor& main;
        const dispatch::Clock& clock;
        MachineFactory& machines;
        HostSide& host;
        ViewerSide& viewers;
        Directory& directory;
        AccountApi* account = nullptr;  // none when the account engine could not be made
        Media& media;
        CallConfig config;
        std::function<void(CoreEvent)> emit;
        std::function<void(const std::string&)> log;
        // Where the camera starts and stops, in order; inline without one.
        dispatch::Executor* cameraQueue = nullptr;
    };

    explicit CallDriver(Deps deps);
    ~CallDriver();
    CallDriver(const CallDriver&) = delete;
    CallDriver& operator=(const CallDriver&) = delete;

    const std::shared_ptr<LiveCall>& call() const { return call_; }
    LiveAudio& audio() { return audio_; }

    // Placing, knocking, hanging up.
    dispatch::Async<> placeCall(std::string personID, bool share);
    dispatch::Async<> joinCall(std::string callID);
    void hangUp();
    void endCall(oe::CallEndReason reason);

    // The machine's events carried out, the timer re-armed, the snapshot published.
    void syncCall();
    void publishCall();
    void setMuted(bool muted);

    // Incoming requests.
    void incomingCallRequest(const oe::ApprovalRequest& request);
    void callRequestResolved(std::uint64_t id, oe::ApprovalOutcome outcome);
    bool callHasPendingRequest(const std::string& address) const;
    dispatch::Async<> answerJoinRequest(std::string id, bool letIn);

    // Missed calls.
    void recordMissedCall(const std::string& from, const std::string& name, std::int64_t atMs);
    void loadMissedCalls();

    // Links and hosted call sessions.
    void callLinkUpdated(const std::string& viewerID);
    // `kind` is the core's kind of the close; `reason` its text, for logs and refusals.
    void callLinkClosed(const std::string& viewerID, CloseKind kind, const std::string& reason);
    void joinCallSession(const oe::ViewerInfo& viewer, const std::string& name);
    bool callSessionClosed(std::uint64_t session);
    void callAddRequested(std::uint64_t session, const std::string& uid, const std::string& name);
    // The viewer side tells whether a call link streams now.
    void setLinkStreaming(const std::string& viewerID, bool streaming);

    // Screen sharing in a call.
    dispatch::Async<> shareScreenInCall(bool on);
    void shareScreen(std::uint64_t session);
    void handleCallShare(std::uint64_t session, const oe::ShareInfo& share);
    // A share shown here stopped (the hub's picture on a link, or a participant's share viewer):
    // the call stops naming that person as its sharer.
    void sharerStopped(const std::string& personID);
    // The share's picture cannot go on: it stops as "Stop sharing" stops it, and with a notice (the
    // person did not stop it themselves) the person is told.
    void screenShareLost(const std::optional<std::string>& notice);

    // Cameras.
    dispatch::Async<> setCamera(bool on);
    void selectCamera(std::optional<std::string> deviceID, bool startsOn);
    void remoteCameraChanged(const std::string& key, bool on, const std::string& name);
    void receiveCameraFrame(const std::string& key, const Bytes& frame, bool isKeyframe);  // any thread
    void refreshLinkCameras(const std::string& personID);
    void cameraSessionEnded(std::uint64_t session);
    std::optional<std::string> cameraName(std::uint64_t session) const;
    bool cameraRunning() const { return static_cast<bool>(camera_.sender); }

    // Lookups.
    Person person(const std::optional<std::string>& uid, const std::string& name) const;
    std::vector<oe::PhoneRecord> phones(const Person& person) const;
    std::optional<oe::MacRecord> hubMac(const LiveCall& call, const std::string& peerID) const;

    struct MicTargets {
        std::vector<std::shared_ptr<LinkEngine>> links;
        std::vector<std::uint64_t> sessions;
    };
    MicTargets micTargets() const;

private:
    void emit(CoreEvent event) const;
    void log(const std::string& line) const;
    WallTime now() const;
    // The directory's last read is 10 s old or more, or later than now: a peer may have started
    // again elsewhere since.
    bool directoryStale() const;
    // Reads the directory again first when its last read is stale.
    dispatch::Async<> freshDirectory();
    dispatch::Async<std::optional<AccountCredential>> callCredential(const Person& person);
    const Person* findPerson(const std::string& id) const;
    Person barePerson(const oe::CallPerson& p) const;
    void carryOut(const oe::CallMachineEvent& event, const std::vector<oe::CallMachineEvent>& all);
    void offerIncoming(const LiveCall& call, const oe::CallPerson& who, bool ring);
    void settleAllWaiting(LiveCall& call, bool approved);
    void settleWaiting(LiveCall& call, const std::string& personID, bool approved);
    void callConnected(LiveCall& call);
    void ringLater(const oe::CallPerson& person);
    void endInvite(LiveCall& call, const oe::CallPerson& person, oe::CallEndReason reason);
    void updateMicTargets();
    void startCallAudio();
    void sendMicrophonePacket(const Bytes& packet, const std::shared_ptr<HostEngineApi>& host) const;
    void approve(std::uint64_t id) const;
    void deny(std::uint64_t id) const;
    void removeInvited(const std::string& id);

    dispatch::Async<> ringIntoCall(oe::CallPerson person, std::weak_ptr<LiveCall> call);
    void askHubToAdd(const Person& person, const std::shared_ptr<LiveCall>& call);
    bool admitRungInPerson(const oe::ApprovalRequest& request, const Person& person);
    dispatch::Async<> answerRingIntoCall(std::shared_ptr<LiveCall> call, std::uint64_t ring);

    LinkOptions linkOptions(const std::string& host, std::uint16_t port, const Bytes& key) const;
    std::shared_ptr<CallLink> openLink(const Person& person, const std::string& key, LinkOptions options,
                                       std::string logSuffix = {});
    void linkDevices(const Person& person, const std::shared_ptr<LiveCall>& call,
                     const std::optional<AccountCredential>& credential, bool joinCall);
    void wakePhones(const Person& person);
    std::shared_ptr<CallLink> linkByViewer(const std::string& viewerID) const;
    std::string shareName() const;
    void stopSharing(LiveCall& call, HostEngineApi& host);

    // Cameras.
    void syncCamera();
    std::vector<CallCamera> cameraList();
    void openCamera();
    void closeCamera();
    void resetCameras();
    bool cameraWanted() const;
    void failCamera(const std::string& text);

    Deps d_;
    dispatch::SequenceChecker seq_{d_.main};
    dispatch::WeakOwner owner_;
    std::shared_ptr<LiveCall> call_;
    mutable std::mutex targetsLock_;
    MicTargets targets_;
    std::set<std::string> missedShown_;

    struct Cameras {
        std::optional<bool> wanted;
        bool startsOn = false;
        std::optional<std::string> deviceID;
        std::shared_ptr<CameraSource> sender;
        std::shared_ptr<std::pair<std::mutex, bool>> open;
        bool asking = false;
        std::map<std::string, bool> told;
        std::map<std::string, std::string> faces;
        std::map<std::uint64_t, std::string> names;
        std::vector<CallCamera> shown;
        std::shared_ptr<HostEngineApi> senderHost;
    } camera_;
    mutable std::mutex receiversLock_;
    std::map<std::string, std::shared_ptr<CameraReceiver>> receivers_;
    // Link target keys: a number per live engine object.
    std::map<const LinkEngine*, std::uint64_t> engineNumbers_;
    std::uint64_t nextEngineNumber_ = 1;
    // The 30 s expiries of people asked for through the hub.
    std::vector<dispatch::Timer> expiries_;
    // Last, so it goes first: the microphone's packets use the members above until it has stopped.
    LiveAudio audio_;
};

}  // namespace Orbenvaile::calls
