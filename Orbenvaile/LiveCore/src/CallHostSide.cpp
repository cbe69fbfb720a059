#include "Orbenvaile/LiveCore/CallHostSide.hpp"

#include "Orbenvaile/calls/CoreEngines.hpp"
#include "Orbenvaile/calls/LiveHostCalls.hpp"

namespace Orbenvaile::live {

namespace oe = ::OrbenvaileEngine;

std::shared_ptr<calls::HostEngineApi> CallHostSide::engine() {
    const auto& running = host_.engine();
    auto core = running ? running->coreEngine() : nullptr;
    if (!core) {
        core_.reset();
        engine_.reset();
        return nullptr;
    }
    if (core != core_) {
        core_ = core;
        engine_ = std::make_shared<calls::CoreHostEngine>(core);
    }
    return engine_;
}

const std::map<std::uint64_t, oe::ApprovalRequest>& CallHostSide::approvals() const {
    return host_.approvals;
}

void CallHostSide::setCallAudio(std::shared_ptr<calls::CallPlayer> player, std::vector<std::uint64_t> sessions) {
    LiveHost::Player play;
    if (player) {
        play = [player](int stream, std::uint16_t seq, const std::vector<std::uint8_t>& payload) {
            player->play(static_cast<std::uint8_t>(stream), seq, payload);
        };
    }
    host_.setCallAudio(std::move(play), std::move(sessions));
}

void CallHostSide::startStreaming(const oe::ViewerInfo& viewer, const std::string& name, std::uint32_t fps) {
    auto [it, added] = host_.hosted.try_emplace(viewer.session);
    if (added) {
        LiveHost::HostedViewer& v = it->second;
        v.session = viewer.session;
        v.isOwner = viewer.isOwner;
        v.isCall = true;
        v.info.session = viewer.session;
        v.info.isOwner = viewer.isOwner;
        v.info.guestName = viewer.guestName;
        v.info.requestedDisplay = viewer.requestedDisplay;
        v.info.width = viewer.width;
        v.info.height = viewer.height;
        v.info.isCall = true;
        v.name = name;
    }
    host_.startStreaming(viewer.session, static_cast<int>(fps));
}

std::vector<std::uint64_t> CallHostSide::invitedSessions() const {
    std::vector<std::uint64_t> out;
    const auto& running = host_.engine();
    const auto core = running ? running->coreEngine() : nullptr;
    if (!core) return out;
    for (const auto& v : core->viewers())
        if (v.invited && host_.hosted.count(v.session)) out.push_back(v.session);
    return out;
}

bool CallHostSide::stopStreaming(std::uint64_t session) {
    const auto it = host_.hosted.find(session);
    if (it == host_.hosted.end()) return false;
    host_.stopStreaming(it->second);
    host_.hosted.erase(it);
    host_.refreshHosting();
    return true;
}

}  // namespace Orbenvaile::live
