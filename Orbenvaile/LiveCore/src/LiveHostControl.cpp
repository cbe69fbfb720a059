#include <limits>

#include "Orbenvaile/LiveCore/LiveHost.hpp"

namespace Orbenvaile::live {

namespace {

using OrbenvaileHelperAPI::HelperInputEvent;

HelperInputEvent toHelper(const InputEvent& event) {
    return std::visit(
        [](const auto& e) -> HelperInputEvent {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, InputEvent::Pointer>) {
                return HelperInputEvent::Pointer{e.phase, e.button, e.x, e.y, e.clicks, e.modifiers};
            } else if constexpr (std::is_same_v<T, InputEvent::Scroll>) {
                return HelperInputEvent::Scroll{e.x, e.y, e.deltaX, e.deltaY, e.modifiers};
            } else if constexpr (std::is_same_v<T, InputEvent::Key>) {
                return HelperInputEvent::Key{e.code, e.down, e.isModifier, e.modifiers};
            } else {
                return HelperInputEvent::Text{e.text};
            }
        },
        event.value);
}

// An open session's input: sanitised and injected while the service can post events, else
// dropped.
void deliver(ControlService& control, std::uint64_t session, const InputEvent& event) {
    if (!control.ready()) return;
    const auto safe = toHelper(event).sanitized();
    if (safe && control.hasController()) control.inject(*safe, std::to_string(session));
}

}  // namespace

void LiveHost::handleHostInput(std::uint64_t session, const InputEvent& event) {
    const auto it = hosted.find(session);
    if (it == hosted.end() || !it->second.mayControl || inputHeld_) return;
    const auto control = deps_.control.lock();
    if (!control) return;
    HostedViewer& viewer = it->second;
    if (viewer.controlOpen) {
        deliver(*control, session, event);
        return;
    }
    if (viewer.pendingInput.size() >= maxPendingInput) viewer.pendingInput.pop_front();
    viewer.pendingInput.push_back(event);
    if (viewer.controlOpening) return;
    viewer.controlOpening = true;
    std::uint32_t display = 0;
    if (viewer.captureDisplay) {
        display = *viewer.captureDisplay;
    } else if (shareDisplay != 0) {
        display = shareDisplay;
    } else if (deps_.mainDisplay) {
        display = deps_.mainDisplay();
    }
    deps_.main.post([this, alive = owner_.ref(), control, session, serial = viewer.serial, display] {
        const std::string id = std::to_string(session);
        const auto refusal = control->hasController() ? control->openControl({id, display, std::nullopt})
                                                      : std::optional<std::string>(controlNotStarted);
        HostedViewer* v = !alive ? nullptr : find(session, serial);
        if (v && v->controlOpening) {
            v->controlOpening = false;
            if (refusal) {
                log("control " + id + " refused: " + *refusal);
                v->pendingInput.clear();
                return;
            }
            v->controlOpen = true;
            auto pending = std::move(v->pendingInput);
            v->pendingInput.clear();
            for (const auto& event : pending) deliver(*control, session, event);
            log("viewer " + id + " controls this Mac");
            refreshHosting();
            return;
        }
        // Ended meanwhile: no session may stay open without its viewer.
        if (!refusal && (!v || !v->controlOpen)) control->closeControl(id);
    });
}

void LiveHost::endControl(HostedViewer& viewer) {
    if (!viewer.controlOpen && !viewer.controlOpening) return;
    viewer.controlOpen = viewer.controlOpening = false;
    viewer.pendingInput.clear();
    if (auto control = deps_.control.lock()) control->closeControl(std::to_string(viewer.session));
}

void LiveHost::setMayControl(const std::string& watcher, bool allowed) {
    const auto session = parseNumber(watcher);
    if (!session) return;
    const auto it = hosted.find(*session);
    if (it == hosted.end()) return;
    HostedViewer& viewer = it->second;
    viewer.mayControl = allowed && canControl;
    if (engine_) engine_->setViewOnly(*session, !viewer.mayControl);
    if (!viewer.mayControl) endControl(viewer);
    refreshHosting();
}

void LiveHost::takeBackControl() {
    for (auto& [session, viewer] : hosted) {
        if (!viewer.controlOpen && !viewer.controlOpening && !viewer.mayControl) continue;
        viewer.mayControl = false;
        if (engine_) engine_->setViewOnly(session, true);
        endControl(viewer);
    }
    log("control taken back");
    refreshHosting();
}

void LiveHost::holdRemoteInput(bool held) {
    if (held == inputHeld_) return;
    inputHeld_ = held;
    if (!held) {
        log("remote input let through again");
        return;
    }
    // Nothing waits to land once the hold ends, and no key or button stays down through it.
    for (auto& [session, viewer] : hosted) viewer.pendingInput.clear();
    if (const auto control = deps_.control.lock()) control->releaseHeld();
    log("remote input held back while this computer's person is asked");
}

void LiveHost::releaseRemoteHeld() {
    const auto control = deps_.control.lock();
    if (!control) return;
    control->releaseHeld();
    log("remote input's held keys and buttons let go while this computer's person is asked");
}

void LiveHost::tellOwnViewersCurtain(bool up) {
    log(up ? "curtain up" : "curtain down");
    if (!engine_) return;
    for (const auto& [session, viewer] : hosted) {
        if (viewer.isOwner) engine_->sendCurtainState(session, up, std::nullopt);
    }
}

void LiveHost::applyPolicy() {
    if (engine_) engine_->setPolicy({unattended, allowsBrowsers, canControl});
}

void LiveHost::helperChanged(bool control, bool curtain) {
    canControl = control;
    canCurtain = curtain;
    applyPolicy();
    if (!canControl) {
        for (auto& [session, viewer] : hosted) {
            viewer.mayControl = false;
            endControl(viewer);
        }
        refreshHosting();
    }
    const auto service = deps_.control.lock();
    const auto status = service ? service->curtain() : std::nullopt;
    if (status) {
        if (status->isUp != curtainUp) {
            curtainUp = status->isUp;
            tellOwnViewersCurtain(curtainUp);
        }
    } else if (curtainUp) {
        curtainUp = false;
        tellOwnViewersCurtain(false);
    }
    if (!hosted.empty() && excludedWindows() != appWindowNumbers()) refreshHosting();
}

void LiveHost::handleCurtainRequest(std::uint64_t session, bool up) {
    const auto it = hosted.find(session);
    const auto control = deps_.control.lock();
    if (it == hosted.end() || !it->second.isOwner || !it->second.mayControl || !control) {
        answerCurtain(session, up, curtainNotYours);
        return;
    }
    // What the session never allows is said first: no password would change it.
    if (const auto why = up ? control->curtainUnavailable() : std::nullopt) {
        answerCurtain(session, up, why);
        return;
    }
    if (up && !canCurtain) {
        answerCurtain(session, up, curtainNeedsPermission);
        return;
    }
    if (!up) {
        deps_.main.post([this, alive = owner_.ref(), session] {
            if (alive) setCurtainFor(session, false);
        });
        return;
    }
    // The password check is slow: it runs on the worker and answers here.
    curtainPasswordIsSet([this, session](bool set) {
        if (!set) {
            answerCurtain(session, true, curtainNeedsPassword);
            return;
        }
        setCurtainFor(session, true);
    });
}

void LiveHost::setCurtainFor(std::uint64_t session, bool up) {
    const auto control = deps_.control.lock();
    const auto refusal = control && control->hasController() ? control->setCurtain(up)
                                                              : std::optional<std::string>(controlNotStarted);
    answerCurtain(session, up, refusal);
}

void LiveHost::answerCurtain(std::uint64_t session, bool up, std::optional<std::string> refusal) {
    bool state = up;
    if (refusal) {
        log("curtain for viewer " + std::to_string(session) + " not " + (up ? "raised" : "lowered") + ": " + *refusal);
        const auto control = deps_.control.lock();
        const auto status = control ? control->curtain() : std::nullopt;
        state = status ? status->isUp : curtainUp;
    }
    if (engine_) engine_->sendCurtainState(session, state, refusal);
}

std::vector<std::uint32_t> LiveHost::appWindowNumbers() const {
    constexpr int statusLevel = 25;
    std::vector<std::uint32_t> ids;
    if (deps_.appWindows) {
        for (const auto& w : deps_.appWindows()) {
            if (w.number == 0 || w.number > std::numeric_limits<std::uint32_t>::max()) continue;
            const bool overlay = w.visible && w.level >= statusLevel && w.ignoresMouse;
            const bool statusPanel = w.panel && w.level == statusLevel;
            const bool bubble = w.visible && w.identifier == "OrbenvaileCameraBubble";
            if (overlay || statusPanel || bubble) ids.push_back(static_cast<std::uint32_t>(w.number));
        }
    }
    if (const auto control = deps_.control.lock()) {
        if (const auto curtain = control->curtain()) {
            ids.insert(ids.end(), curtain->windowIDs.begin(), curtain->windowIDs.end());
        }
    }
    return ids;
}

}  // namespace Orbenvaile::live
