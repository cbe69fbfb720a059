// What the host side of the facade needs of the core's host engine, the account engine and the
// call side, as narrow interfaces: the real engine objects plug in behind them, tests use fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "OrbenvaileMedia/HostVideoTransport.hpp"
#include "OrbenvaileMedia/InputEvent.hpp"

namespace OrbenvaileEngine {
class HostEngine;
}

namespace Orbenvaile::live {

struct RelayEndpoint {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const RelayEndpoint&) const = default;
};

struct RendezvousOptions {
    RelayEndpoint relay;
    std::string relayKey;
    std::optional<std::string> accountUid;
    bool operator==(const RendezvousOptions&) const = default;
};

struct HostOptions {
    std::string controlAddress;
    std::string udpAddress;
    std::uint32_t maxViewers = 4;
    bool canPrompt = true;
    std::optional<std::string> downloadFolder;
    std::vector<RelayEndpoint> relays;
    bool followsViewerRelay = false;
    std::optional<RendezvousOptions> rendezvous;
    std::optional<std::string> build;
    bool sendsLoad = false;
    bool audio = true;
    bool camera = true;
    bool callsOnly = false;
    bool operator==(const HostOptions&) const = default;
};

struct HostPolicy {
    bool unattended = false;
    bool allowsBrowsers = false;
    bool canInjectInput = false;
    bool operator==(const HostPolicy&) const = default;
};

struct DisplayInfo {
    std::uint32_t id = 0;
    int width = 0;
    int height = 0;
    bool isMain = false;
    bool operator==(const DisplayInfo&) const = default;
};

enum class ClipboardSharing { off, ownDevices };
enum class ApprovalOutcome { allowed, denied, timedOut, withdrawn };

// The account behind a request, when it carries one.
struct ApprovalAccount {
    std::string uid;
    std::optional<std::string> email;
    std::string deviceId;  // the fingerprint of the asking device's key
    bool owner = false;    // this computer's own account
    bool operator==(const ApprovalAccount&) const = default;
};

struct ApprovalRequest {
    std::uint64_t id = 0;
    std::string name = {};  // made safe to show by the engine
    std::optional<ApprovalAccount> account = {};
    bool guest = false;
    bool browser = false;
    bool call = false;
    std::string address = {};
    bool joinCall = false;  // rings this person into the asker's running call
    bool operator==(const ApprovalRequest&) const = default;
};

struct AllowedClientRecord {
    std::string id;
    std::string uid;
    std::optional<std::string> email;
    std::int64_t addedAtMs = 0;
    std::optional<std::int64_t> lastUsedAtMs;
    bool operator==(const AllowedClientRecord&) const = default;
};

// A viewer's proof of its account, as the engine hands it on for checking.
struct AccountCheck {
    std::uint64_t conn = 0;
    std::string uid = {};
    std::vector<std::uint8_t> publicKey = {};
    std::vector<std::uint8_t> signature = {};
    std::vector<std::uint8_t> message = {};
    std::optional<std::string> idToken = {};
    std::string remoteAddress = {};
    bool operator==(const AccountCheck&) const = default;
};
enum class AccountRefusal { refused, notOnTeam, registrationRequired };
// What the account engine found out about a checked viewer; the engine takes it back as it is.
struct AccountVerdict {
    std::string uid;
    std::optional<std::string> verifiedEmail;
    std::vector<std::uint8_t> publicKey;
    bool known = false;
    bool isOwner = false;
    std::optional<std::string> group;
    bool operator==(const AccountVerdict&) const = default;
};
struct AccountDecision {
    bool verified = false;
    AccountRefusal refusal = AccountRefusal::refused;
    AccountVerdict verdict = {};
};

struct DrawPoint {
    double x = 0;
    double y = 0;
    bool operator==(const DrawPoint&) const = default;
};

// A signed-in device as the engine reports it; `deviceId` is the fingerprint of its public key.
struct DeviceRecord {
    std::string uid;
    std::optional<std::string> verifiedEmail;
    std::string deviceId;
    bool operator==(const DeviceRecord&) const = default;
};

// A viewer the engine admitted, as it reported it when the viewer became ready.
struct ViewerInfo {
    std::uint64_t session = 0;
    std::optional<DeviceRecord> device = {};
    bool isOwner = false;  // of this computer's own account, with the own-devices password
    std::optional<std::string> guestName = {};
    bool browser = false;
    std::optional<std::uint32_t> requestedDisplay = {};
    std::int64_t width = 0;  // what the viewer could show at the welcome
    std::int64_t height = 0;
    bool audio = false;
    bool sharesClipboard = false;
    bool isCall = false;
    bool operator==(const ViewerInfo&) const = default;
};

// What is encoded for a viewer now.
struct StreamInfo {
    std::uint32_t display = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t sourceWidth = 0;
    std::int64_t sourceHeight = 0;
    std::optional<std::string> codec;  // "hevc" or "h264"
    bool operator==(const StreamInfo&) const = default;
};

// A call peer's word on showing its screen: where its host engine listens, the one-time
// invitation to come in with, the name to show, and the key its host signs with. A message
// without a port (or without an invitation or key) opens nothing.
struct ShareInfo {
    std::optional<std::uint16_t> port = {};
    std::optional<std::vector<std::uint8_t>> invitation = {};
    std::optional<std::string> name = {};
    std::optional<bool> asks = {};
    std::optional<std::vector<std::uint8_t>> hostKey = {};
    bool operator==(const ShareInfo&) const = default;
};

// The core's input record has the cases and fields of the media module's one.
using InputEvent = OrbenvaileMedia::InputEvent;

struct AudioPacket {
    std::uint16_t seq = 0;
    std::vector<std::uint8_t> payload;
    bool operator==(const AudioPacket&) const = default;
};

// Host events, in the engine's order of cases.
namespace host {
struct Log { std::string message; };
struct ApprovalRequested { ApprovalRequest request; };
struct ApprovalResolved { std::uint64_t id = 0; ApprovalOutcome outcome = ApprovalOutcome::allowed; };
struct VerifyAccount { AccountCheck check; };
struct RegisterDevice {
    std::string device;  // the account's uid
    std::optional<std::string> verifiedEmail = {};
    std::vector<std::uint8_t> publicKey = {};
};
struct MissedCall { std::string name; std::string address; };
struct InvitationUsed { std::string invitation; };
struct ViewerReady { ViewerInfo viewer; };
struct ViewerClosed { std::uint64_t session = 0; std::string reason; };
struct Input { std::uint64_t session = 0; InputEvent event = InputEvent::Pointer{}; };
struct Clipboard { std::uint64_t session = 0; std::string text; };
struct Resize { std::uint64_t session = 0; int width = 0; int height = 0; };
struct AudioState { std::uint64_t session = 0; };
struct Audio { std::uint64_t session = 0; AudioPacket packet; };
struct CameraFrame { std::uint64_t session = 0; std::vector<std::uint8_t> data; bool isKeyframe = false; };
struct CameraState { std::uint64_t session = 0; bool on = false; };
struct Share { std::uint64_t session = 0; ShareInfo share; };
struct Draw { std::uint64_t session = 0; std::uint32_t stroke = 0; std::vector<DrawPoint> points; bool end = false; };
struct FileReceived { std::uint64_t session = 0; std::string path; };
struct FileFailed { std::uint64_t session = 0; std::string error; };
struct Codecs { std::uint64_t session = 0; std::vector<std::string> decoders; };
struct CallAdd { std::uint64_t session = 0; std::string uid; std::string name; };
struct VideoPaused { std::uint64_t session = 0; bool paused = false; };
struct WatchLoad { bool watching = false; };
struct RelayRegistered { RelayEndpoint relay; };
struct Curtain { std::uint64_t session = 0; bool up = false; };
}  // namespace host

using HostEvent =
    std::variant<host::Log, host::ApprovalRequested, host::ApprovalResolved, host::VerifyAccount, host::RegisterDevice,
                 host::MissedCall, host::InvitationUsed, host::ViewerReady, host::ViewerClosed, host::Input,
                 host::Clipboard, host::Resize, host::AudioState, host::Audio, host::CameraFrame, host::CameraState,
                 host::Share, host::Draw, host::FileReceived, host::FileFailed, host::Codecs, host::CallAdd,
                 host::VideoPaused, host::WatchLoad, host::RelayRegistered, host::Curtain>;

// Called by the engine on its delivery thread, one event at a time.
class HostListener {
public:
    virtual ~HostListener() = default;
    virtual void onEvent(HostEvent event) = 0;
};

// One running host engine.
class HostEngine {
public:
    virtual ~HostEngine() = default;
    virtual void stop() = 0;
    virtual std::uint16_t controlPort() const = 0;
    virtual std::uint16_t udpPort() const = 0;
    virtual void setAccountUid(std::optional<std::string> uid) = 0;
    virtual void setCanPrompt(bool on) = 0;
    virtual void setClipboardSharing(ClipboardSharing sharing) = 0;
    virtual void setDisplays(std::vector<DisplayInfo> displays) = 0;
    virtual void setPolicy(HostPolicy policy) = 0;
    virtual void accountVerified(std::uint64_t conn, const AccountVerdict& verdict) = 0;
    virtual void accountRefused(std::uint64_t conn, AccountRefusal refusal) = 0;
    virtual void shareClipboard(const std::string& text) = 0;
    virtual void approve(std::uint64_t id, bool allowControl) = 0;
    virtual void deny(std::uint64_t id) = 0;
    virtual void closeViewer(std::uint64_t session, const std::string& reason) = 0;
    // Reads the own-devices password record again; throws on failure.
    virtual void reloadPassword() = 0;
    virtual void setGuestCode(const std::string& code) = 0;

    // Streaming and control. An engine that does not override them takes nothing from viewers
    // and carries no video.
    // True for a session it does not know.
    virtual bool isViewOnly(std::uint64_t session) { return (void)session, true; }
    virtual void setViewOnly(std::uint64_t session, bool on) { (void)session, (void)on; }
    // The session that drove mouse or keyboard last.
    virtual std::optional<std::uint64_t> controllingSession() { return std::nullopt; }
    virtual void sendCurtainState(std::uint64_t session, bool up, std::optional<std::string> refusal) {
        (void)session, (void)up, (void)refusal;
    }
    virtual void sendStream(std::uint64_t session, const StreamInfo& info) { (void)session, (void)info; }
    // Where a session's encoded video and sound go; none when the engine carries no video.
    virtual std::shared_ptr<OrbenvaileMedia::HostVideoTransport> videoTransport(std::uint64_t session) {
        return (void)session, nullptr;
    }
    // The core's engine object behind this one, for the call side; none for an engine without one.
    virtual std::shared_ptr<OrbenvaileEngine::HostEngine> coreEngine() { return nullptr; }
};

// The core's password records over the secret store. Each call runs a memory-hard derivation or
// blocks on the store: never on the main executor. Failures throw.
class PasswordStore {
public:
    virtual ~PasswordStore() = default;
    virtual void setOwnDevicesPassword(const std::string& password) = 0;  // empty removes
    virtual void setCurtainPassword(const std::string& password) = 0;     // empty removes
    virtual bool curtainPasswordMatches(const std::string& password) = 0;
    virtual bool curtainPasswordIsSet() = 0;
    virtual std::string newGuestCode() = 0;
};

// Starts host engines; throws std::runtime_error (the engine's error) when one cannot start.
class HostEngineFactory {
public:
    virtual ~HostEngineFactory() = default;
    virtual std::shared_ptr<HostEngine> start(const HostOptions& options, std::shared_ptr<HostListener> listener) = 0;
};

// The account engine as the host side uses it.
class AccountEngineApi {
public:
    virtual ~AccountEngineApi() = default;
    // Answers on the main executor.
    virtual void verifyAccount(const AccountCheck& check, std::optional<std::string> myUid,
                               std::function<void(AccountDecision)> done) = 0;
    // These throw on failure.
    virtual void registerDevice(const host::RegisterDevice& device) = 0;
    virtual bool isAllowedClient(const std::string& deviceId) = 0;
    virtual void addAllowedClient(const AllowedClientRecord& client) = 0;
    virtual void removeAllowedClient(const std::string& deviceId) = 0;
    // Newest first.
    virtual std::vector<AllowedClientRecord> allowedClients() = 0;
    // Notes when an always-allowed device came in without a prompt; throws on failure.
    virtual void allowedClientUsed(const std::string& deviceId, std::int64_t atMs) { (void)deviceId, (void)atMs; }
    // The signed-in account's ID token, answered on the main executor; none when the fetch failed.
    virtual void idToken(std::function<void(std::optional<std::string>)> done) = 0;
};

// The call side's hooks. Until calls exist: call requests are denied and every hook acts as with
// no call.
class CallSide {
public:
    virtual ~CallSide() = default;
    virtual void incomingCallRequest(const ApprovalRequest&) {}
    virtual void callRequestResolved(std::uint64_t, ApprovalOutcome) {}
    virtual bool callHasPendingRequest(const std::string&) { return false; }
    virtual void recordMissedCall(const std::string&, const std::string&, std::int64_t) {}
    virtual void receiveCameraFrame(const std::string&, const std::vector<std::uint8_t>&, bool) {}
    virtual std::optional<std::string> cameraName(std::uint64_t) { return std::nullopt; }
    virtual void remoteCameraChanged(const std::string&, bool, const std::string&) {}
    virtual void handleCallShare(std::uint64_t, const ShareInfo&) {}
    virtual void callAddRequested(std::uint64_t, const std::string&, const std::string&) {}
    // A ready viewer whose session belongs to a call, with the name it is shown by.
    virtual void joinCallSession(const ViewerInfo&, const std::string&) {}
    // True when the closed session was one of the running call's (the call side then cleans up).
    virtual bool callSessionClosed(std::uint64_t) { return false; }
};

}  // namespace Orbenvaile::live
