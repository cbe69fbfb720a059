#include "Orbenvaile/LiveCore/LiveViewer.hpp"

#include <exception>
#include <filesystem>

#include "CoreVocabulary.hpp"
#include "Orbenvaile/LiveCore/LiveCore.hpp"

namespace Orbenvaile::live {

namespace E = OrbenvaileEngine;

void ViewerRelay::onEvent(const E::ViewerEvent& event) {
    if (!alive_) return;
    main_.post([side = side_, alive = alive_, id = id_, event] {
        if (alive) side->handleViewerEvent(event, id);
    });
}

LiveViewing::LiveViewing(Deps deps, Config config) : deps_(std::move(deps)), config_(std::move(config)) {}

LiveViewing::~LiveViewing() {
    owner_.invalidate();
    bannerTimers_.clear();
    for (auto& [id, viewer] : viewers) {
        if (viewer->engine) viewer->engine->stop();
        if (viewer->media) viewer->media->stopAudio();
    }
}

void LiveViewing::log(const std::string& line) const {
    if (deps_.log) deps_.log(line);
}

void LiveViewing::post(CoreEvent event) const {
    if (deps_.emit) deps_.emit(std::move(event));
}

LiveViewer* LiveViewing::find(const std::string& id) {
    const auto it = viewers.find(id);
    return it == viewers.end() ? nullptr : it->second.get();
}

std::shared_ptr<ViewerRelay> LiveViewing::makeRelay(const std::string& id) {
    return std::make_shared<ViewerRelay>(this, owner_.ref(), deps_.main, id);
}

void LiveViewing::viewMac(const std::string& id, Done done) {
    // A session that ended and still shows why makes way for a new one.
    if (auto* v = find(id); v && v->ended) endViewer(id);
    if (find(id)) {
        done(std::nullopt);
        return;
    }
    if (directoryStale() && deps_.refreshDirectory) {
        auto alive = owner_.ref();
        deps_.refreshDirectory([this, alive, id, done = std::move(done)] {
            if (!alive) return;
            open(id, done);
        });
        return;
    }
    open(id, done);
}

bool LiveViewing::directoryStale() const {
    const auto readAt = deps_.directoryReadAt ? deps_.directoryReadAt() : std::nullopt;
    const std::int64_t now = deps_.clock.wallMs();
    return !readAt || now - *readAt >= directoryMaxAgeMs || *readAt > now;
}

void LiveViewing::followHost(const std::string& id) {
    const auto* viewer = find(id);
    if (!viewer || viewer->hostPort == 0 || !deps_.findMac) return;
    auto alive = owner_.ref();
    auto follow = [this, alive, id] {
        if (!alive) return;
        if (auto* v = find(id)) moveToListedHost(*v);
    };
    if (directoryStale() && deps_.refreshDirectory) {
        deps_.refreshDirectory(std::move(follow));
    } else {
        follow();
    }
}

// A read that comes between a lost connection and the next try still reaches that try: the
// engine takes the address when the try starts.
void LiveViewing::directoryRead() {
    std::vector<std::string> ids;
    for (const auto& [id, viewer] : viewers)
        if (!viewer->isStreaming) ids.push_back(id);
    for (const auto& id : ids)
        if (auto* v = find(id)) moveToListedHost(*v);
}

void LiveViewing::moveToListedHost(LiveViewer& v) {
    if (v.ended || !v.engine || v.hostPort == 0 || !deps_.findMac) return;
    // A host not listed as online now keeps its last address: it may come back there.
    const auto mac = deps_.findMac(v.id);
    if (!mac || mac->address.empty() || mac->port == 0) return;
    if (mac->address == v.hostAddress && mac->port == v.hostPort) return;
    v.hostAddress = mac->address;
    v.hostPort = mac->port;
    v.engine->setHost(mac->address, mac->port);
    log("viewer " + v.id + " now at " + mac->address + ":" + std::to_string(mac->port));
}

void LiveViewing::open(const std::string& id, const Done& done) {
    if (find(id)) {
        done(std::nullopt);
        return;
    }
    const auto mac = deps_.findMac ? deps_.findMac(id) : std::nullopt;
    const auto person = deps_.findPerson ? deps_.findPerson(id) : std::nullopt;
    if (!mac || !person) {
        done(CoreError::notAllowed(notOnline));
        return;
    }
    if (!deps_.credential) {
        done(CoreError::notSignedIn());
        return;
    }
    auto alive = owner_.ref();
    deps_.credential(*mac, [this, alive, id, mac = *mac, person = *person, done](std::optional<ViewerCredential> c) {
        if (!alive) return;
        if (!c) {
            done(CoreError::notSignedIn());
            return;
        }
        connect(id, mac, person, *c, done);
    });
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> LiveViewing::screenPixels() const {
    const auto screen = deps_.screens.mainScreen();
    if (!screen || screen->width <= 0 || screen->height <= 0 || screen->scale <= 0) return std::nullopt;
    return std::pair{static_cast<std::uint32_t>(screen->width * screen->scale),
                     static_cast<std::uint32_t>(screen->height * screen->scale)};
}

E::ViewerOptions LiveViewing::options(const MacRecord& mac, const ViewerCredential& credential, bool own) const {
    std::int64_t width = 2560;
    std::int64_t height = 1440;
    if (const auto pixels = screenPixels()) {
        width = pixels->first;
        height = pixels->second;
    }
    auto o = E::ViewerOptions::init(
        mac.address, mac.port, mac.key,
        E::ViewerCredential{E::ViewerCredential::account{credential.uid, credential.idToken}}, width, height);
    o.protocol = E::ProtocolVersion::ov1;
    o.display = std::nullopt;
    o.audio = false;
    o.clipboard = own;
    o.files = true;
    o.controlStatus = true;
    o.call = false;
    o.draw = true;
    o.adaptiveRate = true;
    o.pausesVideo = false;
    o.relay = std::nullopt;
    if (!config_.relayHost.empty() && config_.relayPublicKey && !config_.loopbackHost && !config_.loopbackView) {
        o.fallback = E::RelayEndpoint{config_.relayHost, config_.relayPort};
    }
    o.build = config_.build;
    o.joinCall = false;
    o.camera = false;
    return o;
}

void LiveViewing::connect(const std::string& id, const MacRecord& mac, const Person& person,
                          const ViewerCredential& credential, const Done& done) {
    if (find(id)) {
        done(std::nullopt);
        return;
    }
    const auto uid = deps_.signedInUid ? deps_.signedInUid() : std::nullopt;
    const bool own = person.uid == uid;

    auto viewer = std::make_unique<LiveViewer>();
    viewer->id = id;
    viewer->personID = id;
    viewer->snapshot.id = id;
    viewer->snapshot.name = own ? person.deviceName.value_or(person.name) : person.name;
    viewer->snapshot.kind = own ? ViewerKind::ownMac : ViewerKind::callShare;

    viewer->media = deps_.screens.makeMedia();
    viewer->canvas = deps_.screens.makeCanvas();
    viewer->media->setView(viewer->canvas ? viewer->canvas->surface()
                                          : std::shared_ptr<OrbenvaileMedia::VideoSurface>());

    const auto opts = options(mac, credential, own);
    viewer->relay = makeRelay(id);
    viewer->snapshot.mode = own ? ScreenShareMode::control : ScreenShareMode::view;
    viewer->snapshot.control = own ? ControlStatus::requested() : ControlStatus::off();
    viewer->snapshot.banner = connecting;

    try {
        viewer->media->startAudio();
    } catch (const std::exception& e) {
        log(std::string("viewer audio: ") + e.what());
    }
    try {
        viewer->engine = deps_.engines.connect(opts, viewer->relay, viewer->media->sink());
        if (!viewer->engine) throw std::runtime_error("the session could not be set up");
    } catch (...) {
        viewer->media->stopAudio();
        done(LiveCore::describe(std::current_exception()));
        return;
    }
    viewer->media->setEngine(viewer->engine);
    viewer->hostAddress = mac.address;
    viewer->hostPort = mac.port;
    auto& stored = *viewers.emplace(id, std::move(viewer)).first->second;
    if (stored.canvas) deps_.screens.addCanvas(id, stored.canvas);
    wireViewerInput(stored);
    log("viewing " + id + " at " + mac.address + ":" + std::to_string(mac.port));
    awaitAnswer(stored, deps_.clock.nowUs() + answerTime);

    if (own) {
        post(events::ViewerUpdated{stored.snapshot});
    } else {
        pendingScreenRequest = id;
        post(events::ScreenRequestPending{id});
    }
    done(std::nullopt);
}

namespace {

// Hands everything to the session's own sink, camera pictures to the call side.
class LinkSink final : public E::MediaSink {
public:
    LinkSink(std::shared_ptr<E::MediaSink> inner, std::function<void(const E::CameraFrame&)> camera)
        : inner_(std::move(inner)), camera_(std::move(camera)) {}
    void onVideo(const E::VideoFrame& frame) override {
        if (inner_) inner_->onVideo(frame);
    }
    void onAudio(const E::AudioPacket& packet) override {
        if (inner_) inner_->onAudio(packet);
    }
    void onCamera(const E::CameraFrame& frame) override { camera_(frame); }

private:
    std::shared_ptr<E::MediaSink> inner_;
    std::function<void(const E::CameraFrame&)> camera_;
};

}  // namespace

std::shared_ptr<ViewerEngineApi> LiveViewing::openLink(const LinkRequest& link) {
    if (auto* existing = find(link.id)) return existing->engine;
    auto viewer = std::make_unique<LiveViewer>();
    viewer->id = link.id;
    viewer->personID = link.personID;
    viewer->isCall = link.isCall;
    viewer->snapshot.id = link.id;
    viewer->snapshot.name = link.name;
    viewer->snapshot.kind = ViewerKind::callShare;
    viewer->snapshot.inCall = true;
    viewer->snapshot.mode = ScreenShareMode::view;
    viewer->snapshot.control = ControlStatus::off();
    viewer->snapshot.banner = connecting;

    viewer->media = deps_.screens.makeMedia();
    viewer->canvas = deps_.screens.makeCanvas();
    viewer->media->setView(viewer->canvas ? viewer->canvas->surface()
                                          : std::shared_ptr<OrbenvaileMedia::VideoSurface>());
    std::shared_ptr<E::MediaSink> sink = viewer->media->sink();
    if (link.isCall) sink = std::make_shared<LinkSink>(std::move(sink), onLinkCameraFrame(link.personID));
    viewer->relay = makeRelay(link.id);

    try {
        viewer->media->startAudio();
    } catch (const std::exception& e) {
        log(std::string("viewer audio: ") + e.what());
    }
    try {
        viewer->engine = deps_.engines.connect(link.options, viewer->relay, sink);
        if (!viewer->engine) throw std::runtime_error("the session could not be set up");
    } catch (...) {
        viewer->media->stopAudio();
        throw LiveCore::describe(std::current_exception());
    }
    viewer->media->setEngine(viewer->engine);
    auto& stored = *viewers.emplace(link.id, std::move(viewer)).first->second;
    if (stored.canvas) deps_.screens.addCanvas(link.id, stored.canvas);
    wireViewerInput(stored);
    log("viewing " + link.id + " at " + link.options.host + ":" + std::to_string(link.options.controlPort) +
        link.logSuffix);
    return stored.engine;
}

E::InputEvent LiveViewing::coreInput(const OrbenvaileMedia::InputEvent& event) {
    return live::coreInput(event);
}

E::DrawPiece LiveViewing::corePiece(const OrbenvaileMedia::DrawPiece& piece) {
    E::DrawPiece out;
    out.stroke = piece.stroke;
    out.points.reserve(piece.points.size());
    for (const auto& p : piece.points) out.points.push_back({p.x, p.y});
    out.end = piece.end.value_or(false);
    return out;
}

void LiveViewing::wireViewerInput(LiveViewer& viewer) {
    if (!viewer.canvas) return;
    auto& input = viewer.canvas->input();
    auto alive = owner_.ref();
    const std::string id = viewer.id;
    const auto& s = viewer.snapshot;
    if (s.mode == ScreenShareMode::control && viewer.isStreaming && !s.isDrawing) {
        input.setSend([this, alive, id](const OrbenvaileMedia::InputEvent& event) {
            if (!alive) return;
            if (auto* v = find(id); v && v->engine) v->engine->sendInput(coreInput(event));
        });
    } else {
        input.setSend({});
    }
    if (s.isDrawing) {
        input.setOnDraw([this, alive, id](const OrbenvaileMedia::DrawPiece& piece) {
            if (!alive) return;
            if (auto* v = find(id); v && v->engine) v->engine->sendDraw(corePiece(piece));
        });
    } else {
        input.setOnDraw({});
    }
    if (!viewer.isCall) {
        input.setOnDropFiles([this, alive, id](const std::vector<std::string>& paths) {
            deps_.main.post([this, alive, id, paths] {
                if (alive) sendViewerFiles(id, paths);
            });
        });
    } else {
        input.setOnDropFiles({});
    }
}

std::function<void(const E::CameraFrame&)> LiveViewing::onLinkCameraFrame(const std::string& peer) const {
    auto alive = owner_.ref();
    auto receive = deps_.calls.receiveCameraFrame;
    return [alive, receive, peer](const E::CameraFrame& frame) {
        if (!alive || !receive) return;
        receive("link|" + peer + "|" + std::to_string(frame.source), frame.data, frame.isKeyframe);
    };
}

void LiveViewing::cancelScreenRequest() {
    if (!pendingScreenRequest) return;
    const std::string id = *pendingScreenRequest;
    pendingScreenRequest.reset();
    post(events::ScreenRequestPending{std::nullopt});
    endViewer(id);
}

void LiveViewing::stopViewing(const std::string& id) {
    if (auto* v = find(id); v && v->isCall) {
        v->hasPicture = false;
        post(events::ViewerEnded{id});
        return;
    }
    endViewer(id);
}

void LiveViewing::endViewer(const std::string& id) {
    const auto it = viewers.find(id);
    if (it == viewers.end()) return;
    std::unique_ptr<LiveViewer> viewer = std::move(it->second);
    viewers.erase(it);
    if (viewer->isCall && deps_.calls.refreshLinkCameras) deps_.calls.refreshLinkCameras(viewer->personID);
    if (viewer->canvas) viewer->canvas->input().setSend({});
    if (viewer->engine) viewer->engine->stop();
    if (viewer->media) viewer->media->stopAudio();
    deps_.screens.removeCanvas(id);
    post(events::ViewerEnded{id});
}

void LiveViewing::endAll() {
    if (pendingScreenRequest) {
        pendingScreenRequest.reset();
        post(events::ScreenRequestPending{std::nullopt});
    }
    std::vector<std::string> ids;
    for (const auto& [id, viewer] : viewers) ids.push_back(id);
    for (const auto& id : ids) endViewer(id);
}

void LiveViewing::offerClipboard(const std::string& text) {
    for (const auto& [id, v] : viewers) {
        if (v->isStreaming && !v->isCall && v->snapshot.kind == ViewerKind::ownMac && v->engine) {
            v->engine->sendClipboard(text);
        }
    }
}

}  // namespace Orbenvaile::live
