#include "Orbenvaile/LiveCore/CallViewerSide.hpp"

namespace Orbenvaile::live {

namespace E = OrbenvaileEngine;

namespace {

class ViewerLink final : public calls::LinkEngine {
public:
    explicit ViewerLink(std::shared_ptr<ViewerEngineApi> engine) : engine_(std::move(engine)) {}
    void stopRinging(bool answeredElsewhere) override { engine_->stopRinging(answeredElsewhere); }
    void callAdd(const std::string& uid, const std::string& name) override { engine_->callAdd(uid, name); }
    void share(const E::ShareInfo& share) override { engine_->share(share); }
    void sendAudio(const calls::Bytes& packet) override { engine_->sendAudio(packet); }
    void setCamera(bool on) override { engine_->setCamera(on); }
    void submitCamera(const calls::Bytes& frame, bool isKeyframe) override { engine_->submitCamera(frame, isKeyframe); }

private:
    std::shared_ptr<ViewerEngineApi> engine_;
};

}  // namespace

E::ViewerOptions CallViewerSide::engineOptions(const calls::LinkOptions& o) {
    E::ViewerCredential credential;
    if (o.guest) {
        credential.value = E::ViewerCredential::guest{o.guest->name, o.guest->code};
    } else {
        const auto account = o.account.value_or(calls::AccountCredential{});
        credential.value = E::ViewerCredential::account{account.uid, account.idToken};
    }
    auto v = E::ViewerOptions::init(o.host, o.controlPort, o.trustedHostKey, credential, o.width, o.height);
    v.protocol = E::ProtocolVersion::ov1;
    v.audio = o.audio;
    v.controlStatus = o.controlStatus;
    v.call = o.call;
    v.draw = o.draw;
    v.adaptiveRate = o.adaptiveRate;
    v.camera = o.camera;
    v.clipboard = o.clipboard;
    v.files = o.files;
    v.pausesVideo = o.pausesVideo;
    v.joinCall = o.joinCall;
    v.build = o.build;
    if (o.fallback) v.fallback = E::RelayEndpoint{o.fallback->first, o.fallback->second};
    return v;
}

std::shared_ptr<calls::LinkEngine> CallViewerSide::open(const calls::LinkSpec& spec) {
    LiveViewing::LinkRequest link;
    link.id = spec.viewerID;
    link.personID = spec.personID;
    link.name = spec.name;
    link.isCall = spec.isCall;
    link.options = engineOptions(spec.options);
    link.logSuffix = spec.logSuffix;
    return std::make_shared<ViewerLink>(viewing_.openLink(link));
}

LiveViewing::CallHooks callHooks(calls::CallDriver& driver) {
    LiveViewing::CallHooks h;
    auto* d = &driver;
    h.callRunning = [d] { return d->call() != nullptr; };
    // A call link's first picture is the hub's shared screen.
    h.setSharer = [d](const std::string& personID) {
        if (const auto& call = d->call()) call->snapshot.sharerID = personID;
    };
    h.sharerStopped = [d](const std::string& personID) { d->sharerStopped(personID); };
    h.publishCall = [d] { d->publishCall(); };
    h.linkUpdated = [d](const LiveViewer& v) { d->callLinkUpdated(v.id); };
    h.linkStreaming = [d](const LiveViewer& v, bool streaming) { d->setLinkStreaming(v.id, streaming); };
    h.linkClosed = [d](const LiveViewer& v, CloseKind kind, const std::string& reason) {
        d->callLinkClosed(v.id, kind, reason);
    };
    h.refreshLinkCameras = [d](const std::string& peer) { d->refreshLinkCameras(peer); };
    h.remoteCameraChanged = [d](const std::string& key, bool on, const std::string& name) {
        d->remoteCameraChanged(key, on, name);
    };
    h.receiveCameraFrame = [d](const std::string& key, const E::Data& frame, bool isKeyframe) {
        d->receiveCameraFrame(key, frame, isKeyframe);
    };
    return h;
}

}  // namespace Orbenvaile::live
