// A hosted viewer's capture that stopped by itself: started again where it should (its display was
// turned off or unplugged), or, where the picture cannot go on, the share or the session ends and
// says why. A cast the person ended from the desktop is never started again.
#include "Orbenvaile/LiveCore/LiveHost.hpp"

namespace Orbenvaile::live {

void LiveHost::captureStopped(std::uint64_t session, std::uint64_t serial, const std::weak_ptr<HostStream>& stream,
                              const OrbenvaileMedia::StreamStop& stop) {
    log("screen capture stopped: " + stop.error);
    HostedViewer* viewer = find(session, serial);
    const auto stopped = stream.lock();
    // A stream stopped or replaced meanwhile is nobody's to start again.
    if (!viewer || !stopped || viewer->stream != stopped) return;
    if (stop.kind == OrbenvaileMedia::StreamStop::Kind::endedByPerson) {
        captureLost(*viewer, CaptureLoss::stoppedByPerson);
        return;
    }
    if (stop.kind == OrbenvaileMedia::StreamStop::Kind::endedByDesktop) {
        captureLost(*viewer, CaptureLoss::endedByDesktop);
        return;
    }
    const auto now = deps_.clock.nowUs();
    const bool quick = viewer->recapturedAt && now - *viewer->recapturedAt < quickStop;
    viewer->quickStops = quick ? viewer->quickStops + 1 : 0;
    viewer->recapturedAt = now;
    // A capture that stops again as soon as it runs would be started for ever.
    if (viewer->quickStops >= maxQuickStops) {
        captureLost(*viewer, CaptureLoss::keepsStopping);
        return;
    }
    recapture(*viewer);
}

void LiveHost::recapture(HostedViewer& viewer) {
    const auto displays = deps_.media ? deps_.media->displays() : std::vector<OrbenvaileMedia::CaptureDisplay>{};
    if (displays.empty()) {
        captureLost(viewer, CaptureLoss::noDisplay);
        return;
    }
    const auto display = streamDisplay(viewer, displays);
    auto done = onCaptureStarted(viewer, CaptureLoss::cannotRestart);
    viewer.streamingLogged.reset();
    if (display.id == viewer.stream->display()) {
        viewer.stream->start(std::move(done));
        return;
    }
    viewer.captureDisplay = display.id;
    // Input follows the picture: the next event opens control again, on the new display.
    const bool controlled = viewer.controlOpen || viewer.controlOpening;
    endControl(viewer);
    viewer.stream->restart(display, streamSize(viewer, display, viewer.stream->codec()), std::move(done));
    if (controlled) refreshHosting();
}

std::function<void(std::optional<CaptureStartFailure>)> LiveHost::onCaptureStarted(const HostedViewer& viewer,
                                                                                   CaptureLoss loss) {
    return [&main = deps_.main, alive = owner_.ref(), this, session = viewer.session, serial = viewer.serial,
            stream = std::weak_ptr<HostStream>(viewer.stream), loss](std::optional<CaptureStartFailure> failure) {
        main.post([alive, this, session, serial, stream, failure, loss] {
            if (alive) captureStarted(session, serial, stream, failure, loss);
        });
    };
}

void LiveHost::captureStarted(std::uint64_t session, std::uint64_t serial, const std::weak_ptr<HostStream>& stream,
                              const std::optional<CaptureStartFailure>& failure, CaptureLoss loss) {
    HostedViewer* viewer = find(session, serial);
    const auto running = stream.lock();
    if (!viewer || !running || viewer->stream != running) return;
    if (failure) {
        log("capture for " + std::to_string(session) + ": " + failure->error);
        // The person's Cancel in the desktop's share dialog ends it as their stop from the desktop does.
        captureLost(*viewer, failure->refusedByPerson ? CaptureLoss::stoppedByPerson : loss);
        return;
    }
    viewer->streamingLogged = streamingLine(running->display(), running->size(), running->codec(), session);
    log(*viewer->streamingLogged);
}

void LiveHost::captureLost(HostedViewer& viewer, CaptureLoss loss) {
    const auto words = wordsFor(loss);
    log("capture for " + std::to_string(viewer.session) + ": " + std::string(words.log));
    // The share in a call (this computer carries it, or the hub watches through an invitation)
    // stops as "Stop sharing" stops it. Posted: stopping it ends this viewer's stream and may
    // remove it.
    if (viewer.isCall || viewer.info.invited) {
        deps_.main.post([alive = owner_.ref(), this, loss] {
            if (alive) deps_.calls.screenShareLost(loss);
        });
        return;
    }
    // Anyone else watching would keep a frozen picture while its input still steers this screen.
    if (engine_) engine_->closeViewer(viewer.session, std::string(words.viewerReason));
    // The person here let them in and is told too, unless the stop was their own.
    if (words.shareNotice && deps_.emit) deps_.emit(events::Failure{std::string(*words.shareNotice)});
}

}  // namespace Orbenvaile::live
