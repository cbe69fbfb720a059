#include <algorithm>

#include "Orbenvaile/LiveCore/LiveHost.hpp"
#include "Orbenvaile/LiveCore/ViewerNames.hpp"

namespace Orbenvaile::live {

namespace {

std::string kindOf(const ViewerInfo& info) {
    if (info.isOwner) return "own device";
    return info.guestName ? "guest" : "account";
}

}  // namespace

LiveHost::HostedViewer* LiveHost::find(std::uint64_t session, std::uint64_t serial) {
    const auto it = hosted.find(session);
    return it != hosted.end() && it->second.serial == serial ? &it->second : nullptr;
}

std::string LiveHost::nameOf(const ViewerInfo& info) const {
    return viewerName(info, info.device ? teamNameOf(info.device->uid) : std::nullopt);
}

void LiveHost::viewerReady(const ViewerInfo& info) {
    const std::string name = nameOf(info);
    if (info.isCall) {
        deps_.calls.joinCallSession(info, name);
        return;
    }
    const bool mayControl = canControl && engine_ && !engine_->isViewOnly(info.session);

    HostedViewer viewer{info.session, info.isOwner, info.isCall, info.sharesClipboard, std::nullopt};
    viewer.info = info;
    viewer.name = name;
    viewer.mayControl = mayControl;
    viewer.serial = ++serials_;
    auto& stored = hosted[info.session];
    stopStreaming(stored);  // a replaced viewer leaves nothing running
    stored = std::move(viewer);

    if (info.device && !info.isOwner && deps_.account) {
        try {
            deps_.account->allowedClientUsed(OrbenvaileEngine::deviceId(info.device->publicKey), deps_.clock.wallMs());
        } catch (const std::exception&) {
        }
    }
    log("viewer " + std::to_string(info.session) + " ready: " + kindOf(info) + ", " + std::to_string(info.width) +
        "x" + std::to_string(info.height));
    if (info.isOwner && engine_) engine_->sendCurtainState(info.session, curtainUp, std::nullopt);

    const auto session = info.session;
    const auto serial = stored.serial;
    stored.streamStart = std::make_shared<dispatch::Timer>(
        deps_.main.after(streamDelay, [this, alive = owner_.ref(), session, serial] {
            if (!alive) return;
            const auto* v = find(session, serial);
            if (v && !v->stream) startStreaming(session, framesPerSecond);
        }));
    refreshHosting();
}

void LiveHost::directoryRead() {
    bool renamed = false;
    for (auto& [session, viewer] : hosted) {
        if (viewer.isCall) continue;
        std::string name = nameOf(viewer.info);
        if (name == viewer.name) continue;
        viewer.name = std::move(name);
        renamed = true;
    }
    if (renamed) publish();
}

// The display the viewer asked for, else the shared one, else the main one; the main one among
// `displays` when that one is not there, else the first.
OrbenvaileMedia::CaptureDisplay LiveHost::streamDisplay(const HostedViewer& viewer,
                                                        const std::vector<OrbenvaileMedia::CaptureDisplay>& displays) const {
    std::uint32_t wanted = 0;
    if (viewer.info.requestedDisplay) {
        wanted = *viewer.info.requestedDisplay;
    } else if (shareDisplay != 0) {
        wanted = shareDisplay;
    } else if (deps_.mainDisplay) {
        wanted = deps_.mainDisplay();
    }
    auto chosen = std::find_if(displays.begin(), displays.end(), [&](const auto& d) { return d.id == wanted; });
    if (chosen == displays.end()) chosen = std::find_if(displays.begin(), displays.end(), [](const auto& d) { return d.isMain; });
    return chosen != displays.end() ? *chosen : displays.front();
}

std::string LiveHost::streamingLine(std::uint32_t display, OrbenvaileMedia::VideoSize size,
                                    OrbenvaileMedia::VideoCodec codec, std::uint64_t session) {
    return "streaming display " + std::to_string(display) + " " + std::to_string(size.width) + "x" +
           std::to_string(size.height) + " " + std::string(OrbenvaileMedia::wireName(codec)) + " to " +
           std::to_string(session);
}

void LiveHost::streamedAt(std::uint64_t session, std::uint64_t serial, std::uint32_t display,
                          OrbenvaileMedia::VideoSize size, OrbenvaileMedia::VideoCodec codec) {
    HostedViewer* viewer = find(session, serial);
    if (!viewer || !viewer->streamingLogged) return;
    auto line = streamingLine(display, size, codec, session);
    if (line == *viewer->streamingLogged) return;
    log(line);
    viewer->streamingLogged = std::move(line);
}

OrbenvaileMedia::VideoSize LiveHost::streamSize(const HostedViewer& viewer, const OrbenvaileMedia::CaptureDisplay& display,
                                                OrbenvaileMedia::VideoCodec codec) {
    // The viewer's size bounds the capture; one it did not give takes the display's.
    auto [width, height] = viewer.bound.value_or(std::pair{viewer.info.width, viewer.info.height});
    if (width < 1 || height < 1) {
        width = display.pixelWidth;
        height = display.pixelHeight;
    }
    return OrbenvaileMedia::fitted(codec, static_cast<int>(std::min<std::int64_t>(display.pixelWidth, width)),
                                   static_cast<int>(std::min<std::int64_t>(display.pixelHeight, height)));
}

std::optional<OrbenvaileMedia::VideoSize> LiveHost::streamBound(const HostedViewer& viewer) {
    const auto [width, height] = viewer.bound.value_or(std::pair{viewer.info.width, viewer.info.height});
    if (width < 1 || height < 1) return std::nullopt;
    return OrbenvaileMedia::VideoSize{static_cast<int>(std::min<std::int64_t>(width, INT32_MAX)),
                                      static_cast<int>(std::min<std::int64_t>(height, INT32_MAX))};
}

void LiveHost::startStreaming(std::uint64_t session, int fps) {
    const auto it = hosted.find(session);
    if (!engine_ || !deps_.media || it == hosted.end() || it->second.stream) return;
    HostedViewer& viewer = it->second;
    auto& media = *deps_.media;

    if (!media.hasPermission() && !media.requestPermission()) {
        log("screen recording not allowed: viewer " + std::to_string(session) + " sees nothing");
        if (deps_.emit) deps_.emit(events::Failure{needsScreenRecording});
        return;
    }

    const auto displays = media.displays();
    // A viewer left with a black window would wait for ever.
    if (displays.empty()) {
        captureLost(viewer, CaptureLoss::noDisplay);
        return;
    }
    const OrbenvaileMedia::CaptureDisplay display = streamDisplay(viewer, displays);

    const auto codecs = codecsBySession.find(session);
    const auto codec =
        OrbenvaileMedia::choose(codecs != codecsBySession.end() ? codecs->second : std::vector<std::string>{"h264"});

    const auto size = streamSize(viewer, display, codec);

    StreamPlan plan;
    plan.session = session;
    plan.codec = codec;
    plan.display = display;
    plan.width = size.width;
    plan.height = size.height;
    plan.framesPerSecond = fps;
    plan.bound = streamBound(viewer);
    // Outside a call a viewer who asks for sound hears this computer.
    plan.systemSound = viewer.info.audio && !viewer.info.isCall;
    {
        auto ids = appWindowNumbers();
        std::lock_guard lock(overlayWindows_->lock);
        overlayWindows_->ids = std::move(ids);
    }
    plan.excludedWindows = [box = overlayWindows_] {
        std::lock_guard lock(box->lock);
        return box->ids;
    };
    plan.onEncodedSize = [engine = std::weak_ptr<HostEngine>(engine_), session, codec, &main = deps_.main,
                          alive = owner_.ref(), this, serial = viewer.serial](
                             const OrbenvaileMedia::CaptureDisplay& shown, int w, int h) {
        if (auto e = engine.lock()) {
            e->sendStream(session, {shown.id, w, h, shown.pixelWidth, shown.pixelHeight,
                                    std::string(OrbenvaileMedia::wireName(codec))});
        }
        main.post([alive, this, session, serial, display = shown.id, size = OrbenvaileMedia::VideoSize{w, h}, codec] {
            if (alive) streamedAt(session, serial, display, size, codec);
        });
    };
    auto onMain = [&main = deps_.main, alive = owner_.ref(), this](std::string line) {
        main.post([alive, this, line = std::move(line)] {
            if (alive) log(line);
        });
    };
    plan.onError = [onMain, session](const std::string& error) {
        onMain("pipeline " + std::to_string(session) + ": " + error);
    };
    // Filled in below, before the capture can stop; read on the main executor only.
    auto opened = std::make_shared<std::weak_ptr<HostStream>>();
    plan.onStopped = [&main = deps_.main, alive = owner_.ref(), this, session, serial = viewer.serial,
                      opened](const OrbenvaileMedia::StreamStop& stop) {
        main.post([alive, this, session, serial, opened, stop] {
            if (alive) captureStopped(session, serial, *opened, stop);
        });
    };

    viewer.streamingLogged.reset();
    viewer.stream = media.open(plan, engine_->videoTransport(session));
    if (!viewer.stream) return;
    *opened = viewer.stream;
    viewer.captureDisplay = display.id;
    viewer.stream->start(onCaptureStarted(viewer, CaptureLoss::cannotStart));
}

void LiveHost::stopStreaming(HostedViewer& viewer) {
    if (viewer.streamStart) viewer.streamStart->cancel();
    if (viewer.stream) {
        viewer.stream->stop();
        viewer.stream.reset();
    }
    viewer.captureDisplay.reset();
    if (viewer.controlOpen || viewer.controlOpening) {
        viewer.controlOpen = viewer.controlOpening = false;
        viewer.pendingInput.clear();
        deps_.main.post([control = deps_.control, id = std::to_string(viewer.session)] {
            if (auto c = control.lock()) c->closeControl(id);
        });
    }
}

void LiveHost::viewerClosed(std::uint64_t session, const std::string& reason) {
    codecsBySession.erase(session);
    if (deps_.calls.callSessionClosed(session)) return;
    const auto it = hosted.find(session);
    if (it == hosted.end()) return;
    HostedViewer viewer = std::move(it->second);
    hosted.erase(it);
    log("viewer " + std::to_string(session) + " closed: " + reason);
    stopStreaming(viewer);
    if (hosted.empty() && deps_.closeOverlay) deps_.closeOverlay();
    refreshHosting();
}

void LiveHost::resize(const HostEvent::resize& e) {
    const auto it = hosted.find(e.session);
    if (it == hosted.end()) return;
    it->second.bound = std::pair{e.width, e.height};
    if (it->second.stream) {
        it->second.stream->resize(static_cast<int>(std::clamp<std::int64_t>(e.width, 0, INT32_MAX)),
                                  static_cast<int>(std::clamp<std::int64_t>(e.height, 0, INT32_MAX)));
    }
}

void LiveHost::codecsChanged(const HostEvent::codecs& e) {
    codecsBySession[e.session] = e.decoders;
    const auto it = hosted.find(e.session);
    if (it == hosted.end() || !it->second.stream) return;
    if (it->second.stream->codec() == OrbenvaileMedia::choose(e.decoders)) return;
    stopStreaming(it->second);
    startStreaming(e.session, framesPerSecond);
}

std::vector<std::uint32_t> LiveHost::excludedWindows() const {
    std::lock_guard lock(overlayWindows_->lock);
    return overlayWindows_->ids;
}

void LiveHost::refreshHosting() {
    auto ids = appWindowNumbers();
    bool changed = false;
    {
        std::lock_guard lock(overlayWindows_->lock);
        if (overlayWindows_->ids != ids) {
            overlayWindows_->ids = std::move(ids);
            changed = true;
        }
    }
    if (changed) {
        for (auto& [session, viewer] : hosted) {
            if (viewer.stream) viewer.stream->refreshFilter();
        }
    }
    publish();
}

}  // namespace Orbenvaile::live
