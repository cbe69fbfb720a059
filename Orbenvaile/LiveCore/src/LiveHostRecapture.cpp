// A hosted viewer's capture started again: after it stopped by itself (its display was turned off
// or unplugged), and moved when the settings name another display.
#include "Orbenvaile/LiveCore/LiveHost.hpp"

namespace Orbenvaile::live {

void LiveHost::captureStopped(std::uint64_t session, std::uint64_t serial, const std::weak_ptr<HostStream>& stream,
                              const std::string& reason) {
    log("screen capture stopped: " + reason);
    HostedViewer* viewer = find(session, serial);
    const auto stopped = stream.lock();
    // A stream stopped or replaced meanwhile is nobody's to start again.
    if (!viewer || !stopped || viewer->stream != stopped) return;
    const auto now = deps_.clock.nowUs();
    const bool quick = viewer->recapturedAt && now - *viewer->recapturedAt < quickStop;
    viewer->quickStops = quick ? viewer->quickStops + 1 : 0;
    viewer->recapturedAt = now;
    // A capture that stops again as soon as it runs would be started for ever.
    if (viewer->quickStops >= maxQuickStops) {
        captureLost(*viewer, "it keeps stopping");
        return;
    }
    recapture(*viewer, true);
}

void LiveHost::recapture(HostedViewer& viewer, bool stopped) {
    const auto displays = deps_.media ? deps_.media->displays() : std::vector<OrbenvaileMedia::CaptureDisplay>{};
    if (displays.empty()) {
        if (stopped) captureLost(viewer, "no display to capture");
        return;
    }
    const auto display = streamDisplay(viewer, displays);
    const bool moves = display.id != viewer.stream->display();
    if (!moves && !stopped) return;

    const std::weak_ptr<HostStream> stream = viewer.stream;
    auto done = [&main = deps_.main, alive = owner_.ref(), this, session = viewer.session, serial = viewer.serial,
                 stream](std::optional<std::string> error) {
        main.post([alive, this, session, serial, stream, error] {
            if (alive) recaptured(session, serial, stream, error);
        });
    };
    if (!moves) {
        viewer.stream->start(std::move(done));
        return;
    }
    viewer.captureDisplay = display.id;
    // Input follows the picture: the next event opens control again, on the new display.
    const bool controlled = viewer.controlOpen || viewer.controlOpening;
    endControl(viewer);
    viewer.stream->restart(display, std::move(done));
    if (controlled) refreshHosting();
}

void LiveHost::recaptured(std::uint64_t session, std::uint64_t serial, const std::weak_ptr<HostStream>& stream,
                          const std::optional<std::string>& error) {
    HostedViewer* viewer = find(session, serial);
    const auto running = stream.lock();
    if (!viewer || !running || viewer->stream != running) return;
    if (error) {
        log("capture for " + std::to_string(session) + ": " + *error);
        captureLost(*viewer, "");
        return;
    }
    log(streamingLine(running->display(), running->size(), running->codec(), session));
}

void LiveHost::captureLost(HostedViewer& viewer, const std::string& why) {
    if (!why.empty()) log("capture for " + std::to_string(viewer.session) + ": " + why);
    // The share in a call (this computer carries it, or the hub watches through an invitation)
    // stops and says so; another viewer keeps its session and the last picture.
    if (!viewer.isCall && !viewer.info.invited) return;
    // Posted: stopping the share ends this viewer's stream and may remove it.
    deps_.main.post([alive = owner_.ref(), this] {
        if (alive) deps_.calls.screenShareLost();
    });
}

void LiveHost::followShareDisplay() {
    for (auto& [session, viewer] : hosted) {
        if (viewer.stream && !viewer.info.requestedDisplay) recapture(viewer, false);
    }
}

}  // namespace Orbenvaile::live
