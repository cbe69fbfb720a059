// The host side's call hooks handed to the call driver; both speak the core's records. Header
// only: it is included where the facade makes its host side, which links the live core.
//
// The host side is made before the driver and holds these hooks from the start, so the driver they
// name may not exist yet: whoever makes both calls `ready()` once the driver is made, and in debug
// builds a hook used before that stops the program, naming the hook.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <source_location>

#include "Orbenvaile/LiveCore/HostEngineApi.hpp"
#include "Orbenvaile/calls/CallDriver.hpp"

namespace Orbenvaile::calls {

class LiveHostCalls final : public live::CallSide {
public:
    explicit LiveHostCalls(CallDriver& driver) : driver_(driver) {}
    // The driver is made; the hooks may reach it from now on.
    void ready() { ready_ = true; }
    void incomingCallRequest(const live::ApprovalRequest& r) override { driver().incomingCallRequest(r); }
    void callRequestResolved(std::uint64_t id, live::ApprovalOutcome o) override {
        driver().callRequestResolved(id, o);
    }
    bool callHasPendingRequest(const std::string& address) override { return driver().callHasPendingRequest(address); }
    void recordMissedCall(const std::string& from, const std::string& name, std::int64_t atMs) override {
        driver().recordMissedCall(from, name, atMs);
    }
    void receiveCameraFrame(const std::string& key, const std::vector<std::uint8_t>& frame, bool isKeyframe) override {
        driver().receiveCameraFrame(key, frame, isKeyframe);
    }
    std::optional<std::string> cameraName(std::uint64_t session) override { return driver().cameraName(session); }
    void remoteCameraChanged(const std::string& key, bool on, const std::string& name) override {
        driver().remoteCameraChanged(key, on, name);
    }
    void handleCallShare(std::uint64_t session, const live::ShareInfo& share) override {
        driver().handleCallShare(session, share);
    }
    void callAddRequested(std::uint64_t session, const std::string& uid, const std::string& name) override {
        driver().callAddRequested(session, uid, name);
    }
    void joinCallSession(const live::ViewerInfo& viewer, const std::string& name) override {
        driver().joinCallSession(viewer, name);
    }
    bool callSessionClosed(std::uint64_t session) override { return driver().callSessionClosed(session); }
    void screenShareLost(live::CaptureLoss loss) override {
        const auto notice = live::wordsFor(loss).shareNotice;
        driver().screenShareLost(notice ? std::optional<std::string>(*notice) : std::nullopt);
    }

private:
    CallDriver& driver(std::source_location where = std::source_location::current()) {
#ifndef NDEBUG
        if (!ready_) {
            std::fprintf(stderr, "%s: the host side used the call driver before it was made\n", where.function_name());
            std::abort();
        }
#else
        (void)where;
#endif
        return driver_;
    }

    CallDriver& driver_;
    bool ready_ = false;
};

}  // namespace Orbenvaile::calls
