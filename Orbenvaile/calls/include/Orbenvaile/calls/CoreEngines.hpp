// The core's host and viewer engine objects behind the call driver's narrow interfaces.
#pragma once

#include <memory>

#include "Orbenvaile/calls/CallPorts.hpp"

namespace Orbenvaile::calls {

class CoreHostEngine final : public HostEngineApi {
public:
    explicit CoreHostEngine(std::shared_ptr<oe::HostEngineProtocol> engine) : e_(std::move(engine)) {}
    void approve(std::uint64_t id, bool allowControl) override { e_->approve(id, allowControl); }
    void deny(std::uint64_t id) override { e_->deny(id); }
    void denyUnreached(std::uint64_t id) override { e_->denyUnreached(id); }
    bool ringAnsweredElsewhere(std::uint64_t id) override { return e_->ringAnsweredElsewhere(id); }
    void closeViewer(std::uint64_t session, const std::string& reason) override { e_->closeViewer(session, reason); }
    void setCallName(std::uint64_t session, const std::string& name) override { e_->setCallName(session, name); }
    void setAudio(std::uint64_t session, const oe::AudioState& state) override { e_->setAudio(session, state); }
    void submitAudio(std::uint64_t session, std::uint8_t stream, const Bytes& packet) override {
        e_->submitAudio(session, packet, stream);
    }
    void setCamera(std::uint64_t session, bool on) override { e_->setCamera(session, on); }
    void submitCamera(std::uint64_t session, const Bytes& frame, bool isKeyframe) override {
        e_->submitCamera(session, frame, isKeyframe);
    }
    std::uint16_t controlPort() override { return e_->controlPort(); }
    void setInvitations(const std::vector<Bytes>& invitations) override { e_->setInvitations(invitations); }
    void setSharing(std::uint64_t session, bool on) override { e_->setSharing(session, on); }
    std::vector<oe::ViewerInfo> viewers() override { return e_->viewers(); }

private:
    std::shared_ptr<oe::HostEngineProtocol> e_;
};

class CoreLinkEngine final : public LinkEngine {
public:
    explicit CoreLinkEngine(std::shared_ptr<oe::ViewerEngineProtocol> engine) : e_(std::move(engine)) {}
    void stopRinging(bool answeredElsewhere) override { e_->stopRinging(answeredElsewhere); }
    void callAdd(const std::string& uid, const std::string& name) override { e_->callAdd(uid, name); }
    void share(const oe::ShareInfo& share) override { e_->share(share); }
    void sendAudio(const Bytes& packet) override { e_->sendAudio(packet); }
    void setCamera(bool on) override { e_->setCamera(on); }
    void submitCamera(const Bytes& frame, bool isKeyframe) override { e_->submitCamera(frame, isKeyframe); }

private:
    std::shared_ptr<oe::ViewerEngineProtocol> e_;
};

}  // namespace Orbenvaile::calls
