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

#include "Orbenvaile/LiveCore/CaptureLoss.hpp"
#include "OrbenvaileEngine/CoreObjects.hpp"
#include "OrbenvaileEngine/Records.hpp"
#include "OrbenvaileMedia/HostVideoTransport.hpp"
#include "OrbenvaileMedia/InputEvent.hpp"

namespace Orbenvaile::live {

// The records that cross the core's interface, generated from its one declaration, under the
// names the host side uses.
using OrbenvaileEngine::AccountCheck;
using OrbenvaileEngine::AccountDecision;
using OrbenvaileEngine::AccountRefusal;
using OrbenvaileEngine::AccountVerdict;
using OrbenvaileEngine::AllowedClientRecord;
using OrbenvaileEngine::ApprovalAccount;
using OrbenvaileEngine::ApprovalOutcome;
using OrbenvaileEngine::ApprovalRequest;
using OrbenvaileEngine::ClipboardSharing;
using OrbenvaileEngine::DeviceRecord;
using OrbenvaileEngine::DisplayInfo;
using OrbenvaileEngine::HostEvent;
using OrbenvaileEngine::HostListener;
using OrbenvaileEngine::HostOptions;
using OrbenvaileEngine::HostPolicy;
using OrbenvaileEngine::RelayEndpoint;
using OrbenvaileEngine::RendezvousOptions;
using OrbenvaileEngine::ShareInfo;
using OrbenvaileEngine::StreamInfo;
using OrbenvaileEngine::ViewerInfo;
// One host event's case; the host side dispatches on it.
using HostEventCase = decltype(HostEvent::value);

// Viewers' input as the control service takes it: the media module's record.
using InputEvent = OrbenvaileMedia::InputEvent;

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
    virtual void registerDevice(const DeviceRecord& device) = 0;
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
    // The picture of the screen this computer shares in the call cannot go on: the share stops,
    // and the person is told why unless they stopped it themselves.
    virtual void screenShareLost(CaptureLoss) {}
};

}  // namespace Orbenvaile::live
