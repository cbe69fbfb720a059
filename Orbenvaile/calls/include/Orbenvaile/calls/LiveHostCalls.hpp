// The host side's call hooks handed to the call driver; both speak the core's records. Header
// only: it is included where the facade makes its host side, which links the live core.
#pragma once

#include "Orbenvaile/LiveCore/HostEngineApi.hpp"
#include "Orbenvaile/calls/CallDriver.hpp"

namespace Orbenvaile::calls {

class LiveHostCalls final : public live::CallSide {
public:
    explicit LiveHostCalls(CallDriver& driver) : driver_(driver) {}
    void incomingCallRequest(const live::ApprovalRequest& r) override { driver_.incomingCallRequest(r); }
    void callRequestResolved(std::uint64_t id, live::ApprovalOutcome o) override {
        driver_.callRequestResolved(id, o);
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
        driver_.handleCallShare(session, share);
    }
    void callAddRequested(std::uint64_t session, const std::string& uid, const std::string& name) override {
        driver_.callAddRequested(session, uid, name);
    }
    void joinCallSession(const live::ViewerInfo& viewer, const std::string& name) override {
        driver_.joinCallSession(viewer, name);
    }
    bool callSessionClosed(std::uint64_t session) override { return driver_.callSessionClosed(session); }

private:
    CallDriver& driver_;
};

}  // namespace Orbenvaile::calls
