#include "Orbenvaile/LiveCore/LiveHost.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>

#include "CoreVocabulary.hpp"
#include "LiveSupport.hpp"

namespace Orbenvaile::live {

class LiveHost::Relay final : public HostListener {
public:
    Relay(LiveHost* core, dispatch::WeakOwner::Ref alive, dispatch::Executor& main, CallSide& calls)
        : core_(core), alive_(std::move(alive)), main_(main), calls_(calls) {}

    void onEvent(const HostEvent& event) override {
        if (const auto* audio = std::get_if<HostEvent::audio>(&event.value)) {
            Player player;
            int stream = -1;
            {
                std::lock_guard lock(mutex_);
                const auto it = std::find(callSessions_.begin(), callSessions_.end(), audio->session);
                if (it != callSessions_.end() && player_) {
                    player = player_;
                    stream = static_cast<int>(std::min<std::ptrdiff_t>(it - callSessions_.begin() + 2, 255));
                }
            }
            if (player) player(stream, audio->packet.seq, audio->packet.payload);
            return;
        }
        if (!alive_) return;
        if (const auto* frame = std::get_if<HostEvent::cameraFrame>(&event.value)) {
            calls_.receiveCameraFrame("session-" + std::to_string(frame->session), frame->frame.data,
                                      frame->frame.isKeyframe);
            return;
        }
        main_.post([core = core_, alive = alive_, event = event.value] {
            if (alive) core->handle(event);
        });
    }

    void setCallAudio(Player player, std::vector<std::uint64_t> sessions) {
        std::lock_guard lock(mutex_);
        player_ = std::move(player);
        callSessions_ = std::move(sessions);
    }

private:
    LiveHost* core_;
    dispatch::WeakOwner::Ref alive_;
    dispatch::Executor& main_;
    CallSide& calls_;
    std::mutex mutex_;
    Player player_;
    std::vector<std::uint64_t> callSessions_;
};

LiveHost::LiveHost(Deps deps, Config config)
    : deps_(std::move(deps)),
      config_(std::move(config)),
      relay_(std::make_shared<Relay>(this, owner_.ref(), deps_.main, deps_.calls)),
      clipboard_(deps_.pasteboard, deps_.main) {
    // Said from the first hosting snapshot on; only a registration at the relay takes it back.
    if (!relayConfigured()) snapshot.reachability = relayMissing;
}

bool LiveHost::relayConfigured() const {
    return !config_.relayHost.empty() && config_.relayPublicKey && !config_.relayPublicKey->empty();
}

LiveHost::~LiveHost() {
    owner_.invalidate();
    clipboard_.stop();
    if (engine_) engine_->stop();
}

std::shared_ptr<HostListener> LiveHost::listener() const { return relay_; }

void LiveHost::log(const std::string& line) const {
    if (deps_.log) deps_.log(line);
}

void LiveHost::publish() {
    const auto controlling = engine_ ? engine_->controllingSession() : std::nullopt;
    snapshot.watchers.clear();
    for (const auto& [session, v] : hosted) {  // the map keeps them in ascending session order
        Watcher w;
        w.id = std::to_string(session);
        w.name = v.name;
        w.isOwnMac = v.isOwner;
        w.isControlling = v.controlOpen && (!controlling || *controlling == session);
        w.mayControl = v.mayControl;
        w.isGuest = v.info.guestName.has_value();
        w.fromBrowser = v.info.browser;
        snapshot.watchers.push_back(std::move(w));
    }
    if (deps_.emit) deps_.emit(events::Hosting{snapshot});
}

void LiveHost::setCallAudio(Player player, std::vector<std::uint64_t> callSessions) {
    relay_->setCallAudio(std::move(player), std::move(callSessions));
}

HostOptions LiveHost::options(const std::string& controlAddress) const {
    auto o = HostOptions::init(controlAddress, "0.0.0.0:0");
    // This Mac takes one viewer more than the engine's usual start, and passes call cameras on.
    o.maxViewers = 4;
    o.camera = true;
    o.downloadFolder = deps_.downloadFolder ? deps_.downloadFolder() : std::nullopt;
    if (relayConfigured()) {
        const RelayEndpoint relay{config_.relayHost, config_.relayPort};
        o.relays = {relay};
        o.rendezvous = RendezvousOptions{
            relay, OrbenvaileEngine::Data(config_.relayPublicKey->begin(), config_.relayPublicKey->end()), accountUid};
    }
    o.build = config_.build;
    return o;
}

void LiveHost::startHosting() {
    if (engine_ || !hasIdentity) return;
    std::shared_ptr<HostEngine> engine;
    for (const char* address : {firstControlAddress, fallbackControlAddress}) {
        try {
            engine = deps_.engines.start(options(address), listener());
            if (engine) break;
        } catch (const std::exception& e) {
            log(std::string("host on ") + address + ": " + e.what());
        }
    }
    if (!engine) {
        snapshot.reachability = unreachable;
        publish();
        return;
    }
    engine_ = engine;
    log("hosting on port " + std::to_string(engine->controlPort()) + " (udp " + std::to_string(engine->udpPort()) +
        ")");
    engine->setAccountUid(accountUid);
    engine->setCanPrompt(true);
    engine->setClipboardSharing(ClipboardSharing::ownDevices);
    engine->setDisplays(deps_.displays ? deps_.displays() : std::vector<DisplayInfo>{});
    applyPolicy();
    clipboard_.start([this](const std::string& text) { offerClipboard(text); });
}

void LiveHost::stopHosting() {
    for (auto& [session, viewer] : hosted) stopStreaming(viewer);
    hosted.clear();
    approvals.clear();
    if (engine_) engine_->stop();
    engine_.reset();
    clipboard_.stop();
    if (deps_.closeOverlay) deps_.closeOverlay();
    publish();
}

void LiveHost::offerClipboard(const std::string& text) {
    if (engine_) {
        const bool anyOwn = std::any_of(hosted.begin(), hosted.end(), [](const auto& entry) {
            const auto& v = entry.second;
            return v.isOwner && !v.isCall && v.sharesClipboard;
        });
        if (anyOwn) engine_->shareClipboard(text);
    }
    if (deps_.sendToViewedMacs) deps_.sendToViewedMacs(text);
}

std::uint32_t LiveHost::drawingDisplay(std::uint64_t session) const {
    const auto it = hosted.find(session);
    if (it != hosted.end() && it->second.captureDisplay && *it->second.captureDisplay != 0) {
        return *it->second.captureDisplay;
    }
    if (shareDisplay != 0) return shareDisplay;
    return deps_.mainDisplay ? deps_.mainDisplay() : 0;
}

void LiveHost::handle(const HostEventCase& event) {
    using H = HostEvent;
    std::visit(
        Overload{
            [&](const H::log& e) { log("host: " + e.message); },
            [&](const H::approvalRequested& e) { approvalRequested(e.request); },
            [&](const H::approvalResolved& e) { approvalResolved(e.id, e.outcome); },
            [&](const H::verifyAccount& e) { verifyAccount(e.check); },
            [&](const H::registerDevice& e) { registerDevice(e.device); },
            [&](const H::missedCall& e) {
                if (deps_.calls.callHasPendingRequest(e.address)) {
                    deps_.calls.recordMissedCall("missed-" + e.name, e.name, deps_.clock.wallMs());
                }
            },
            [&](const H::invitationUsed&) {},
            [&](const H::viewerReady& e) { viewerReady(e.viewer); },
            [&](const H::viewerClosed& e) { viewerClosed(e.session, e.reason); },
            [&](const H::input& e) { handleHostInput(e.session, mediaInput(e.event)); },
            [&](const H::clipboard& e) { clipboardFromViewer(e.session, e.text); },
            [&](const H::resize& e) { resize(e); },
            [&](const H::audioState&) {},
            [&](const H::audio&) {},        // handled on the delivery thread
            [&](const H::cameraFrame&) {},  // handled on the delivery thread
            [&](const H::cameraState& e) {
                const std::string key = "session-" + std::to_string(e.session);
                deps_.calls.remoteCameraChanged(key, e.on, deps_.calls.cameraName(e.session).value_or("Someone"));
            },
            [&](const H::share& e) { deps_.calls.handleCallShare(e.session, e.share); },
            [&](const H::draw& e) {
                if (deps_.draw) deps_.draw(e, drawingDisplay(e.session));
            },
            [&](const H::fileReceived& e) {
                log("file received: " + std::filesystem::path(e.path).filename().string());
            },
            [&](const H::fileFailed& e) { log("file failed: " + e.error); },
            [&](const H::codecs& e) { codecsChanged(e); },
            [&](const H::callAdd& e) { deps_.calls.callAddRequested(e.session, e.uid, e.name); },
            [&](const H::videoPaused&) {},
            [&](const H::watchLoad&) {},
            [&](const H::relayRegistered& e) {
                log("registered at relay " + e.relay.host + ":" + std::to_string(e.relay.port));
                snapshot.reachability.reset();
                publish();
            },
            [&](const H::curtain& e) { handleCurtainRequest(e.session, e.up); },
        },
        event);
}

void LiveHost::approvalRequested(const ApprovalRequest& request) {
    approvals[request.id] = request;
    if (request.call) {
        deps_.calls.incomingCallRequest(request);
    } else {
        presentApproval(request);
    }
}

void LiveHost::approvalResolved(std::uint64_t id, ApprovalOutcome outcome) {
    const auto it = approvals.find(id);
    const bool wasCall = it != approvals.end() && it->second.call;
    if (it != approvals.end()) approvals.erase(it);
    if (wasCall) {
        deps_.calls.callRequestResolved(id, outcome);
    } else if (outcome != ApprovalOutcome::allowed && deps_.emit) {
        deps_.emit(events::IncomingCallEnded{"approval-" + std::to_string(id)});
    }
}

void LiveHost::verifyAccount(const AccountCheck& check) {
    if (!deps_.account) {
        if (engine_) engine_->accountRefused(check.conn, AccountRefusal::refused);
        return;
    }
    // The answer goes to the engine that asked, even if hosting restarted meanwhile.
    std::weak_ptr<HostEngine> asked = engine_;
    const auto conn = check.conn;
    deps_.account->verifyAccount(check, accountUid, [asked, conn](AccountDecision decision) {
        auto engine = asked.lock();
        if (!engine) return;
        std::visit(Overload{
                       [&](const AccountDecision::verified& v) { engine->accountVerified(conn, v.verdict); },
                       [&](const AccountDecision::refused& r) { engine->accountRefused(conn, r.refusal); },
                   },
                   decision.value);
    });
}

void LiveHost::registerDevice(const DeviceRecord& device) {
    if (!deps_.account) return;
    try {
        deps_.account->registerDevice(device);
    } catch (const std::exception& error) {
        log(std::string("register device: ") + error.what());
    }
}

// Copied text from a viewer lands here only from one of my own devices, outside a call.
void LiveHost::clipboardFromViewer(std::uint64_t session, const std::string& text) {
    const auto it = hosted.find(session);
    if (it != hosted.end() && !it->second.isCall && it->second.isOwner && it->second.sharesClipboard) {
        clipboard_.takeFromPeer(text);
    } else {
        log("viewer " + std::to_string(session) + ": clipboard text refused (not one of my own devices)");
    }
}

}  // namespace Orbenvaile::live
