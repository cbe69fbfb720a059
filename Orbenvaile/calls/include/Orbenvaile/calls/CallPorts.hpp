// What the call driver stands on, as narrow interfaces: the call machine's maker, the host engine
// with the host side's hosted viewers, the viewer side that opens and ends viewer sessions, the
// account engine with the directory as last read, and the media (microphone, player, camera,
// screen permission, randomness). Sinks for events and log lines are plain functions.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrbenvaileEngine/CoreObjects.hpp"
#include "OrbenvaileEngine/Records.hpp"
#include "Orbenvaile/model/Core.hpp"
#include "dispatch/Async.hpp"

namespace Orbenvaile::calls {

namespace oe = ::OrbenvaileEngine;
using Bytes = std::vector<std::uint8_t>;
using Machine = oe::CallMachineProtocol;

class MachineFactory {
public:
    virtual ~MachineFactory() = default;
    virtual std::shared_ptr<Machine> outgoing(const std::string& id, const std::string& name) = 0;
    virtual std::shared_ptr<Machine> incoming(const std::string& id, const std::string& name) = 0;
    virtual std::shared_ptr<Machine> askToJoin(const std::string& id, const std::string& name) = 0;
};

// The core's machines.
class CoreMachines final : public MachineFactory {
public:
    std::shared_ptr<Machine> outgoing(const std::string& id, const std::string& name) override {
        return oe::CallMachine::outgoing(id, name);
    }
    std::shared_ptr<Machine> incoming(const std::string& id, const std::string& name) override {
        return oe::CallMachine::incoming(id, name);
    }
    std::shared_ptr<Machine> askToJoin(const std::string& id, const std::string& name) override {
        return oe::CallMachine::askToJoin(id, name);
    }
};

// How this Mac presents itself to a device it links to.
struct AccountCredential {
    std::string uid;
    std::optional<std::string> idToken;
    bool operator==(const AccountCredential&) const = default;
};
struct GuestCredential {
    std::string name;
    std::string code;
    bool operator==(const GuestCredential&) const = default;
};

// The options of one viewer session the driver opens.
struct LinkOptions {
    std::string host;
    std::uint16_t controlPort = 0;
    Bytes trustedHostKey;
    std::optional<AccountCredential> account;
    std::optional<GuestCredential> guest;
    std::uint32_t width = 2560;
    std::uint32_t height = 1440;
    bool audio = false, controlStatus = false, call = false, draw = false, adaptiveRate = false, camera = false;
    bool clipboard = false, files = false, pausesVideo = false, joinCall = false;
    std::optional<std::string> build;
    std::optional<std::pair<std::string, std::uint16_t>> fallback;
    bool operator==(const LinkOptions&) const = default;
};

// One viewer session to open: a call link (on the call's audio graph, camera pictures to the call)
// or a participant's shared screen (its own audio graph, no cameras).
struct LinkSpec {
    std::string viewerID;
    std::string personID;
    std::string name;
    bool isCall = true;
    LinkOptions options;
    // Ends the "viewing …" log line: " (call)" for a knock on a running call.
    std::string logSuffix;
};

// A running viewer engine as a call uses it.
class LinkEngine {
public:
    virtual ~LinkEngine() = default;
    virtual void stopRinging(bool answeredElsewhere) = 0;
    virtual void callAdd(const std::string& uid, const std::string& name) = 0;
    virtual void share(const oe::ShareInfo& share) = 0;
    virtual void sendAudio(const Bytes& packet) = 0;
    virtual void setCamera(bool on) = 0;
    virtual void submitCamera(const Bytes& frame, bool isKeyframe) = 0;
};

// The viewer side: makes the viewer with its pipeline, sink, canvas and relay, starts its audio
// player (a failure is logged there), connects, registers it and logs "viewing …". Throws the
// CoreError the engine's failure is worded as; nothing is kept then. `end` is the ordinary end of
// a viewer.
class ViewerSide {
public:
    virtual ~ViewerSide() = default;
    virtual std::shared_ptr<LinkEngine> open(const LinkSpec& spec) = 0;
    virtual void end(const std::string& viewerID) = 0;
    virtual bool has(const std::string& viewerID) const = 0;
    // The main screen in pixels, none without one.
    virtual std::optional<std::pair<std::uint32_t, std::uint32_t>> screenSize() const { return std::nullopt; }
};

// The call's audio player: plays one stream per source.
class CallPlayer {
public:
    virtual ~CallPlayer() = default;
    virtual void start() = 0;  // throws
    virtual void stop() = 0;
    // One encoded packet of a stream; any thread (the host engine's delivery thread).
    virtual void play(std::uint8_t stream, std::uint16_t seq, const Bytes& payload) = 0;
};

// The running host engine.
class HostEngineApi {
public:
    virtual ~HostEngineApi() = default;
    virtual void approve(std::uint64_t id, bool allowControl) = 0;
    virtual void deny(std::uint64_t id) = 0;
    // A ring into a running call taken here but not reached: the caller hears "could not connect".
    virtual void denyUnreached(std::uint64_t id) = 0;
    virtual bool ringAnsweredElsewhere(std::uint64_t id) = 0;
    virtual void closeViewer(std::uint64_t session, const std::string& reason) = 0;
    virtual void setCallName(std::uint64_t session, const std::string& name) = 0;
    virtual void setAudio(std::uint64_t session, const oe::AudioState& state) = 0;
    virtual void submitAudio(std::uint64_t session, std::uint8_t stream, const Bytes& packet) = 0;
    virtual void setCamera(std::uint64_t session, bool on) = 0;
    virtual void submitCamera(std::uint64_t session, const Bytes& frame, bool isKeyframe) = 0;
    virtual std::uint16_t controlPort() = 0;
    virtual void setInvitations(const std::vector<Bytes>& invitations) = 0;
    virtual void setSharing(std::uint64_t session, bool on) = 0;
    virtual std::vector<oe::ViewerInfo> viewers() = 0;
};

// The host side of the facade as calls need it.
class HostSide {
public:
    virtual ~HostSide() = default;
    // None while not hosting.
    virtual std::shared_ptr<HostEngineApi> engine() = 0;
    // Pending approval requests by id.
    virtual const std::map<std::uint64_t, oe::ApprovalRequest>& approvals() const = 0;
    // The host listener's call sessions (ascending) and player, replaced together; false without
    // a listener.
    virtual void setCallAudio(std::shared_ptr<CallPlayer> player, std::vector<std::uint64_t> sessions) = 0;
    // Hosted viewers: stream this screen to a call session; stop and forget one (false when there
    // was none); the sessions of hosted viewers that came in with an invitation.
    virtual void startStreaming(const oe::ViewerInfo& viewer, const std::string& name, std::uint32_t fps) = 0;
    virtual bool stopStreaming(std::uint64_t session) = 0;
    virtual std::vector<std::uint64_t> invitedSessions() const = 0;
    virtual bool hasHostedViewers() const = 0;
    virtual void refreshHosting() = 0;
};

// The signed-in account, the directory as last read, and what the facade knows of itself.
class Directory {
public:
    virtual ~Directory() = default;
    virtual const std::vector<Person>& people() const = 0;
    virtual std::optional<oe::MacRecord> mac(const std::string& personID) const = 0;
    virtual std::vector<oe::PhoneRecord> phones(const std::string& uid) const = 0;
    // The Macs shared with the account's teams, then the account's own.
    virtual std::vector<oe::MacRecord> macs() const = 0;
    // Wall-clock milliseconds of the last successful read.
    virtual std::optional<std::int64_t> readAtMs() const = 0;
    virtual dispatch::Async<> refresh() = 0;
    // The account credential for that Mac, none when nobody is signed in.
    virtual dispatch::Async<std::optional<AccountCredential>> ensureRegistered(const oe::MacRecord& mac) = 0;
    virtual std::optional<std::string> accountUid() const = 0;
    virtual std::optional<std::string> accountName() const = 0;
    virtual dispatch::Async<> publishThisMac(bool force) = 0;
    // The public key of this Mac's signing identity; none without one.
    virtual std::optional<Bytes> identityKey() const = 0;
    virtual double framesPerSecond() const = 0;
};

// The account engine's history and push.
class AccountApi {
public:
    virtual ~AccountApi() = default;
    virtual void addCall(const oe::CallHistoryRecord& record) = 0;  // throws
    virtual std::vector<oe::CallHistoryRecord> calls() = 0;           // throws; newest first
    virtual dispatch::Async<std::uint32_t> requestRing(std::string pushURL, std::vector<std::string> uids,
                                                       std::string callID) = 0;
};

// The microphone capture.
class Microphone {
public:
    virtual ~Microphone() = default;
    std::function<void(const Bytes& packet)> onPacket;           // capture thread
    std::function<void(const std::string& error)> onStopped;      // any thread
    virtual void setGate(bool enabled, float thresholdDb) = 0;
    virtual void start() = 0;  // throws
    virtual void stop() = 0;
};

// This Mac's camera sender.
class CameraSource {
public:
    virtual ~CameraSource() = default;
    std::function<void(const Bytes& frame, bool isKeyframe)> onFrame;  // sender's thread
    // Asked before a preview picture goes to the face "self": false once the camera was closed.
    std::function<bool()> onPreview;
    virtual void start() = 0;  // throws CameraFailure
    virtual void stop() = 0;
    virtual void requestKeyframe() = 0;
};
struct CameraFailure : std::runtime_error {
    enum class Kind { notAllowed, noCamera, other };
    CameraFailure(Kind k, const std::string& what) : std::runtime_error(what), kind(k) {}
    Kind kind;
};

// A decoder of one remote camera.
class CameraReceiver {
public:
    virtual ~CameraReceiver() = default;
    virtual void push(const Bytes& frame, bool isKeyframe) = 0;
};

enum class Permission { granted, denied, undecided };

class Media {
public:
    virtual ~Media() = default;
    virtual void requestMicrophone(std::function<void(bool granted)> answer) = 0;
    virtual std::unique_ptr<Microphone> makeMicrophone() = 0;
    virtual std::shared_ptr<CallPlayer> makePlayer() = 0;
    virtual Permission cameraPermission() = 0;
    virtual void requestCamera(std::function<void(bool granted)> answer) = 0;
    virtual std::shared_ptr<CameraSource> makeCamera(const std::optional<std::string>& deviceID) = 0;
    virtual std::shared_ptr<CameraReceiver> makeReceiver(const std::string& key) = 0;
    virtual void clearFace(const std::string& key) = 0;
    virtual void clearAllFaces() = 0;
    virtual bool screenRecordingGranted() = 0;
    virtual bool requestScreenRecording() = 0;
    // None when the system's generator fails.
    virtual std::optional<std::array<std::uint8_t, 16>> secureRandom() = 0;
    virtual std::string newUUID() = 0;
    virtual std::string newCallID() = 0;
    virtual std::optional<std::string> computerName() = 0;
};

// The backend settings the call driver reads.
struct CallConfig {
    std::string relayHost;
    std::uint16_t relayPort = 3478;
    bool hasRelayKey = false;
    std::optional<std::string> pushURL;
    std::optional<std::string> build;
    bool relayUsable() const { return !relayHost.empty() && hasRelayKey; }
};

}  // namespace Orbenvaile::calls
