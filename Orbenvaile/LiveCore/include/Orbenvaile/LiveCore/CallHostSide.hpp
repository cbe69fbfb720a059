// The host side as the call driver uses it: the running engine's core object, the pending
// approvals, the call's audio player on the host listener, and streaming this screen to a call
// session the call side hands over.
#pragma once

#include <map>
#include <memory>

#include "Orbenvaile/LiveCore/LiveHost.hpp"
#include "Orbenvaile/calls/CallPorts.hpp"

namespace Orbenvaile::live {

class CallHostSide final : public calls::HostSide {
public:
    // `host` outlives this object.
    explicit CallHostSide(LiveHost& host) : host_(host) {}

    std::shared_ptr<calls::HostEngineApi> engine() override;
    const std::map<std::uint64_t, OrbenvaileEngine::ApprovalRequest>& approvals() const override;
    void setCallAudio(std::shared_ptr<calls::CallPlayer> player, std::vector<std::uint64_t> sessions) override;
    void startStreaming(const OrbenvaileEngine::ViewerInfo& viewer, const std::string& name,
                        std::uint32_t fps) override;
    bool stopStreaming(std::uint64_t session) override;
    // As the running engine reports its viewers.
    std::vector<std::uint64_t> invitedSessions() const override;
    bool hasHostedViewers() const override { return !host_.hosted.empty(); }
    void refreshHosting() override { host_.refreshHosting(); }

private:
    LiveHost& host_;
    std::shared_ptr<OrbenvaileEngine::HostEngine> core_;
    std::shared_ptr<calls::HostEngineApi> engine_;
};

}  // namespace Orbenvaile::live
