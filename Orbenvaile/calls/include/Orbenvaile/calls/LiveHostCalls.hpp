// The host side's call hooks handed to the call driver. Header only: it is included where the
// facade makes its host side, which links the live core.
#pragma once

#include "Orbenvaile/LiveCore/HostEngineApi.hpp"
#include "Orbenvaile/calls/CallDriver.hpp"

namespace Orbenvaile::calls {

inline oe::ApprovalRequest toCallRequest(const live::ApprovalRequest& r) {
    oe::ApprovalRequest out;
    out.id = r.id;
    out.name = r.name;
    out.address = r.address;
    if (r.account) {
        out.account = oe::ApprovalAccount{r.account->email, std::nullopt, r.account->deviceId, r.account->uid,
                                          r.account->owner};
    }
    out.guest = r.guest;
    out.call = r.call;
    out.browser = r.browser;
    out.joinCall = r.joinCall;
    return out;
}

inline oe::ShareInfo toCallShare(const live::ShareInfo& s) {
    oe::ShareInfo out;
    out.port = s.port;
    if (s.invitation) out.invitation = oe::Data(s.invitation->begin(), s.invitation->end());
    out.name = s.name;
    out.asks = s.asks;
    if (s.hostKey) out.hostKey = oe::Data(s.hostKey->begin(), s.hostKey->end());
    return out;
}

// The host side's ready viewer as the call driver reads it: the session, the device's account and
// the guest name.
inline oe::ViewerInfo toCallViewer(const live::ViewerInfo& v) {
    oe::ViewerInfo out;
    out.session = v.session;
    if (v.device) out.device = oe::DeviceRecord{v.device->uid, v.device->verifiedEmail, {}};
    out.isOwner = v.isOwner;
    out.guestName = v.guestName;
    out.browser = v.browser;
    out.requestedDisplay = v.requestedDisplay;
    out.width = v.width;
    out.height = v.height;
    out.audio = v.audio;
    out.isCall = v.isCall;
    return out;
}

inline oe::ApprovalOutcome toCallOutcome(live::ApprovalOutcome o) {
    switch (o) {
        case live::ApprovalOutcome::allowed: return oe::ApprovalOutcome::allowed;
        case live::ApprovalOutcome::denied: return oe::ApprovalOutcome::denied;
        case live::ApprovalOutcome::timedOut: return oe::ApprovalOutcome::timedOut;
        case live::ApprovalOutcome::withdrawn: return oe::ApprovalOutcome::withdrawn;
    }
    return oe::ApprovalOutcome::denied;
}

class LiveHostCalls final : public live::CallSide {
public:
    explicit LiveHostCalls(CallDriver& driver) : driver_(driver) {}
    void incomingCallRequest(const live::ApprovalRequest& r) override { driver_.incomingCallRequest(toCallRequest(r)); }
    void callRequestResolved(std::uint64_t id, live::ApprovalOutcome o) override {
        driver_.callRequestResolved(id, toCallOutcome(o));
    }
    bool callHasPendingRequest(const std::string& address) override { return driver_.callHasPendingRequest(address); }
    void recordMissedCall(const std::string& from, const std::string& name, std::int64_t atMs) override {
        driver_.recordMissedCall(from, name, atMs);
    }
    void receiveCameraFrame(const std::string& key, const std::vector<std::uint8_t>& frame, bool isKeyframe) override {
        driver_.receiveCameraFrame(key, frame, isKeyframe);
    }
    std::optional<std::string> cameraName(std::uint64_t session) override { return driver_.cameraName(session); }
    void remoteCameraChanged(const std::string& key, bool on, const std::string& name) override {
        driver_.remoteCameraChanged(key, on, name);
    }
    void handleCallShare(std::uint64_t session, const live::ShareInfo& share) override {
        driver_.handleCallShare(session, toCallShare(share));
    }
    void callAddRequested(std::uint64_t session, const std::string& uid, const std::string& name) override {
        driver_.callAddRequested(session, uid, name);
    }
    void joinCallSession(const live::ViewerInfo& viewer, const std::string& name) override {
        driver_.joinCallSession(toCallViewer(viewer), name);
    }
    bool callSessionClosed(std::uint64_t session) override { return driver_.callSessionClosed(session); }

private:
    CallDriver& driver_;
};

}  // namespace Orbenvaile::calls
