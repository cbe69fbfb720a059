// A running session's engine events and the person's requests of it.
#include <algorithm>
#include <filesystem>

#include "CoreVocabulary.hpp"
#include "LiveSupport.hpp"
#include "Orbenvaile/LiveCore/LiveCore.hpp"
#include "Orbenvaile/LiveCore/LiveViewer.hpp"
#include "Orbenvaile/LiveCore/ViewerPath.hpp"
#include "Orbenvaile/LiveLog/CleanText.hpp"

namespace Orbenvaile::live {

namespace E = OrbenvaileEngine;

namespace {

std::string cleanReason(const std::string& text) {
    return cleanText(text, 200, true);
}

bool startsWith(const std::optional<std::string>& text, const std::string& prefix) {
    return text && text->rfind(prefix, 0) == 0;
}

}  // namespace

void LiveViewing::publishViewer(const LiveViewer& viewer) const {
    if (viewer.isCall && !viewer.hasPicture) return;
    if (viewer.snapshot.kind == ViewerKind::callShare && !viewer.everStreamed && !viewer.snapshot.asksPassword &&
        !viewer.ended)
        return;
    post(events::ViewerUpdated{viewer.snapshot});
}

void LiveViewing::handleViewerEvent(const E::ViewerEvent& event, const std::string& id) {
    LiveViewer* found = find(id);
    if (!found) return;
    LiveViewer& v = *found;
    auto& s = v.snapshot;
    std::visit(Overload{
                   [&](const E::ViewerEvent::state& e) { stateChanged(v, e.state); },
                   [](const E::ViewerEvent::displays&) {},
                   [](const E::ViewerEvent::audioState&) {},
                   [](const E::ViewerEvent::load&) {},
                   [&](const E::ViewerEvent::stream& e) {
                       // Each new encoder is announced: what arrives, and from which display.
                       log("viewer " + id + ": stream " + std::to_string(e.stream.width) + "x" +
                           std::to_string(e.stream.height) + " of display " + std::to_string(e.stream.display));
                       if (!v.isCall || v.hasPicture) return;
                       v.hasPicture = true;
                       s.connected = true;
                       s.banner.reset();
                       if (deps_.calls.callRunning && deps_.calls.callRunning()) {
                           if (deps_.calls.setSharer) deps_.calls.setSharer(v.personID);
                           if (deps_.calls.publishCall) deps_.calls.publishCall();
                       }
                       publishViewer(v);
                   },
                   [&](const E::ViewerEvent::path& e) {
                       log("viewer " + id + ": path " + e.path);
                       if (v.media) v.media->setPath(pathKindFor(e.path));
                   },
                   [&](const E::ViewerEvent::clipboard& e) {
                       if (!v.isCall && s.kind == ViewerKind::ownMac) {
                           if (deps_.takeClipboard) deps_.takeClipboard(e.text);
                       } else {
                           log("viewer " + id + ": clipboard text refused (not one of my own Macs)");
                       }
                   },
                   [&](const E::ViewerEvent::controlStatus& e) {
                       v.controlStatus = e.status;
                       // The hub stopped sharing: its picture goes, and the call stops naming it
                       // until it shares again (a new stream description brings the picture back).
                       // The window stays and waits: the canvas it holds shows the next share.
                       if (v.isCall && e.status.sharing == false) {
                           if (v.hasPicture) {
                               v.hasPicture = false;
                               s.connected = false;
                               post(events::ViewerUpdated{s});
                           }
                           if (deps_.calls.sharerStopped) deps_.calls.sharerStopped(v.personID);
                       }
                       applyControlStatus(v);
                   },
                   [&](const E::ViewerEvent::file& e) { fileProgress(v, e.progress); },
                   [&](const E::ViewerEvent::passwordNeeded& e) {
                       // The person here is asked now: no time runs against the other side.
                       v.answerTimer.cancel();
                       s.asksPassword = true;
                       s.passwordWasWrong = e.wrong;
                       publishViewer(v);
                   },
                   [&](const E::ViewerEvent::curtain& e) {
                       v.curtainAnswer.cancel();
                       s.curtainUp = e.up;
                       if (e.refusal) {
                           s.banner = "The curtain did not move: " + cleanReason(*e.refusal);
                       } else if (startsWith(s.banner, "The curtain")) {
                           s.banner.reset();
                       }
                       publishViewer(v);
                   },
                   [&](const E::ViewerEvent::cameraState& e) {
                       if (!v.isCall) return;
                       const std::string key = "link|" + v.personID + "|" + std::to_string(e.source);
                       const std::string name = e.source == 1 ? s.name : e.name.value_or("Someone");
                       if (deps_.calls.remoteCameraChanged) deps_.calls.remoteCameraChanged(key, e.on, name);
                   },
                   [&](const E::ViewerEvent::log& e) { log("viewer " + id + ": " + e.message); },
               },
               event.value);
}

void LiveViewing::sessionClosed(LiveViewer& v, CloseKind kind, const std::string& reason) {
    auto& s = v.snapshot;
    const std::string id = v.id;
    v.answerTimer.cancel();
    log("viewer " + id + " closed: " + reason);
    if (pendingScreenRequest == id) {
        pendingScreenRequest.reset();
        post(events::ScreenRequestPending{std::nullopt});
    }
    if (v.isCall) {
        if (deps_.calls.linkClosed) deps_.calls.linkClosed(v, kind, reason);
        endViewer(id);
        return;
    }
    // A participant's share that closes ("stopped sharing", or lost) is no longer the call's share.
    if (s.inCall && deps_.calls.sharerStopped) deps_.calls.sharerStopped(v.personID);
    // A window that shows stays open and says why the session ended, rather than vanishing;
    // one this side closed, or one never shown, goes as before.
    const bool windowShows = s.kind == ViewerKind::ownMac || v.everStreamed || s.asksPassword;
    if (kind != CloseKind::stopped && windowShows) {
        keepEnded(v, kind, viewerReason(reason));
        return;
    }
    if (!v.everStreamed && kind != CloseKind::stopped) post(events::Failure{s.name + ": " + viewerReason(reason)});
    endViewer(id);
}

void LiveViewing::awaitAnswer(LiveViewer& v, dispatch::Micros by) {
    v.answerBy = by;
    const dispatch::Micros now = deps_.clock.nowUs();
    auto alive = owner_.ref();
    v.answerTimer = deps_.main.after(by > now ? by - now : 0, [this, alive, id = v.id] {
        if (alive) answerOverdue(id);
    });
}

void LiveViewing::answerOverdue(const std::string& id) {
    LiveViewer* v = find(id);
    if (!v || v->ended || v->everStreamed || v->snapshot.asksPassword) return;
    // Both ways of closing stop the engine; what it still says finds the session gone or ended.
    if (v->approvalAsked) {
        sessionClosed(*v, CloseKind::noAnswer, nobodyAnswered);
    } else {
        sessionClosed(*v, CloseKind::unreachable, noAnswer);
    }
}

void LiveViewing::stateChanged(LiveViewer& v, const E::ViewerState& state) {
    auto& s = v.snapshot;
    const std::string id = v.id;
    // An ended session's window keeps saying why; a late word of its stopped engine changes nothing.
    if (v.ended) return;
    if (const auto* closed = std::get_if<E::ViewerState::closed>(&state.value)) {
        sessionClosed(v, modelCloseKind(closed->kind), closed->reason);
        return;
    }
    std::visit(Overload{
                   [&](const E::ViewerState::connecting&) {
                       s.banner = connecting;
                       s.closed.reset();
                   },
                   [&](const E::ViewerState::waitingForApproval& w) {
                       s.banner = "Waiting for " + s.name + " to allow it…";
                       s.closed.reset();
                       if (v.answerTimer.active()) {
                           // The host asks its person for this long, then refuses by itself.
                           v.approvalAsked = true;
                           const auto seconds = std::clamp<std::int64_t>(w.seconds, 0, longestApprovalSeconds);
                           const dispatch::Micros refusedBy =
                               deps_.clock.nowUs() + static_cast<dispatch::Micros>(seconds) * 1'000'000 + refusalTime;
                           awaitAnswer(v, std::max(v.answerBy, refusedBy));
                       }
                       if (v.isCall && deps_.calls.publishCall) deps_.calls.publishCall();
                   },
                   [&](const E::ViewerState::streaming&) {
                       v.answerTimer.cancel();
                       const bool was = v.isStreaming;
                       v.isStreaming = true;
                       if (v.isCall && !was && deps_.calls.linkStreaming) deps_.calls.linkStreaming(v, true);
                       s.asksPassword = false;
                       s.connected = true;
                       s.banner.reset();
                       s.closed.reset();
                       if (!v.everStreamed) {
                           v.everStreamed = true;
                           if (pendingScreenRequest == id) {
                               pendingScreenRequest.reset();
                               post(events::ScreenRequestPending{std::nullopt});
                           }
                           if (v.isCall && deps_.calls.linkUpdated) deps_.calls.linkUpdated(v);
                       }
                   },
                   [&](const E::ViewerState::reconnecting& r) {
                       const bool was = v.isStreaming;
                       v.isStreaming = false;
                       if (v.isCall && was && deps_.calls.linkStreaming) deps_.calls.linkStreaming(v, false);
                       s.connected = false;
                       s.banner = "Reconnecting… (" + viewerReason(r.reason) + ")";
                       s.closed = SessionClose{modelCloseKind(r.kind), viewerReason(r.reason), false};
                       log("viewer " + id + " reconnecting: " + r.reason);
                   },
                   [](const E::ViewerState::closed&) {},
               },
               state.value);
    // A call hook may have ended the session.
    LiveViewer* still = find(id);
    if (!still) return;
    if (std::holds_alternative<E::ViewerState::streaming>(state.value)) {
        applyControlStatus(*still);
        return;
    }
    wireViewerInput(*still);
    publishViewer(*still);
    if (std::holds_alternative<E::ViewerState::reconnecting>(state.value)) followHost(id);
}

void LiveViewing::keepEnded(LiveViewer& v, CloseKind kind, const std::string& reason) {
    auto& s = v.snapshot;
    v.ended = true;
    v.answerTimer.cancel();
    v.isStreaming = false;
    s.connected = false;
    s.asksPassword = false;
    s.banner.reset();
    s.closed = SessionClose{kind, reason, true};
    if (v.canvas) v.canvas->input().setSend({});
    if (v.engine) v.engine->stop();
    if (v.media) v.media->stopAudio();
    wireViewerInput(v);
    publishViewer(v);
}

void LiveViewing::applyControlStatus(LiveViewer& v) {
    auto& s = v.snapshot;
    if (s.mode == ScreenShareMode::view) {
        s.control = ControlStatus::off();
    } else if (v.controlStatus && v.controlStatus->viewOnlyByHost.value_or(false)) {
        s.control = ControlStatus::denied(s.name + " lets you view only.");
    } else if (v.controlStatus && v.controlStatus->anotherViewerInControl.value_or(false)) {
        s.control = ControlStatus::denied(otherInControl);
    } else if (v.isStreaming) {
        s.control = ControlStatus::granted();
    }
    wireViewerInput(v);
    publishViewer(v);
}

void LiveViewing::fileProgress(LiveViewer& v, const E::FileProgress& p) {
    auto& s = v.snapshot;
    if (p.error) {
        s.banner = p.name + " was not sent: " + *p.error;
        log("viewer " + v.id + ": file not sent: " + p.name + ": " + *p.error);
    } else if (!p.savedAs) {
        // Everything read and sent is not yet arrived: only the host's answer says where it was
        // saved, and the host may still give the file up.
        std::uint64_t percent = 100;
        if (p.sent < p.size) {
            // Wide enough that sent x 100 cannot wrap.
            percent = static_cast<std::uint64_t>(static_cast<unsigned __int128>(p.sent) * 100 / p.size);
        }
        s.banner = "Sending " + p.name + "… " + std::to_string(percent) + "%";
    } else {
        s.banner = p.name + " is in the Downloads folder there";
        log("viewer " + v.id + ": file sent: " + p.name);
        auto alive = owner_.ref();
        bannerTimers_.push_back(deps_.main.after(fileBannerTime, [this, alive, id = v.id, name = p.name] {
            if (alive) clearFileBanner(id, name);
        }));
    }
    publishViewer(v);
}

void LiveViewing::clearFileBanner(const std::string& id, const std::string& file) {
    std::erase_if(bannerTimers_, [](const dispatch::Timer& t) { return !t.active(); });
    LiveViewer* v = find(id);
    if (!v || !startsWith(v->snapshot.banner, file)) return;
    v->snapshot.banner.reset();
    publishViewer(*v);
}

void LiveViewing::setViewerMode(const std::string& id, bool control) {
    LiveViewer* v = find(id);
    if (!v) return;
    v->snapshot.mode = control ? ScreenShareMode::control : ScreenShareMode::view;
    v->snapshot.control = control ? ControlStatus::requested() : ControlStatus::off();
    // Released through the callback still installed, before the rewiring removes it.
    if (!control && v->canvas) v->canvas->input().releaseHeld();
    applyControlStatus(*v);
}

void LiveViewing::setCurtainForViewer(const std::string& id, bool up) {
    LiveViewer* v = find(id);
    if (!v || !v->engine) return;
    const char* refusal = v->snapshot.kind == ViewerKind::callShare || v->isCall ? curtainOwnOnly
                          : v->snapshot.control.kind != ControlStatus::Kind::granted ? curtainNeedsControl
                                                                                      : nullptr;
    if (refusal) {
        // Said in the session's window, where the curtain was pressed, as well as to the caller.
        v->snapshot.banner = refusal;
        publishViewer(*v);
        throw CoreError::notAllowed(refusal);
    }
    v->engine->setCurtain(up);
    // A host that drops the request (an older one, or one that no longer counts this as one of
    // its owner's computers in control) sends nothing back.
    v->curtainAnswer = deps_.main.after(curtainAnswerTime, [this, alive = owner_.ref(), id] {
        if (!alive) return;
        LiveViewer* waiting = find(id);
        if (!waiting || waiting->ended) return;
        log("viewer " + id + ": no answer to the curtain request");
        waiting->snapshot.banner = curtainNoAnswer;
        publishViewer(*waiting);
    });
}

void LiveViewing::setDrawing(const std::string& id, bool on) {
    LiveViewer* v = find(id);
    if (!v) return;
    v->snapshot.isDrawing = on;
    wireViewerInput(*v);
    publishViewer(*v);
}

void LiveViewing::submitViewerPassword(const std::string& id, const std::optional<std::string>& password) {
    LiveViewer* v = find(id);
    if (!v) return;
    v->snapshot.asksPassword = false;
    v->snapshot.passwordWasWrong = false;
    if (password && !password->empty()) {
        v->snapshot.banner = checkingPassword;
        // The other side is asked again: the request has its time again.
        if (!v->everStreamed && !v->isCall && v->engine) awaitAnswer(*v, deps_.clock.nowUs() + answerTime);
        if (v->engine) v->engine->providePassword(*password);
        publishViewer(*v);
        return;
    }
    if (v->engine) v->engine->cancelPassword();
    endViewer(id);
}

void LiveViewing::sendViewerFiles(const std::string& id, const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        const std::string name = std::filesystem::path(path).filename().string();
        LiveViewer* v = find(id);
        if (!v || !v->engine) {
            log("viewer " + id + ": file not sent: " + name + ": no session");
            return;
        }
        try {
            (void)v->engine->sendFile(path);
            log("viewer " + id + ": file sending: " + name);
        } catch (...) {
            // Refused before it was queued: told as a file the engine gave up.
            E::FileProgress refused{};
            refused.name = name;
            refused.error = LiveCore::describe(std::current_exception()).message();
            fileProgress(*v, refused);
        }
    }
}

}  // namespace Orbenvaile::live
