#include "Orbenvaile/screen_share/ScreenShareViewModel.hpp"

namespace Orbenvaile::screen_share {

std::string sessionName(const std::optional<ViewerSession>& session) {
    return session ? session->name : std::string("Screen");
}

bool offersControls(const std::optional<ViewerSession>& session) { return session && !hasEnded(*session); }

bool controlGranted(const std::optional<ViewerSession>& session) {
    return offersControls(session) && session->mode == ScreenShareMode::control &&
           session->control.kind == ControlStatus::Kind::granted;
}

std::string windowTitle(const std::optional<ViewerSession>& session) { return sessionName(session) + "'s screen"; }

std::string modeTitle(ScreenShareMode mode) { return mode == ScreenShareMode::control ? "View & Control" : "View Only"; }

std::string modeSymbol(ScreenShareMode mode) { return mode == ScreenShareMode::control ? "cursorarrow.click" : "eye"; }

std::string modeLabel(const std::optional<ViewerSession>& session) {
    return "Mode: " + modeTitle(session ? session->mode : ScreenShareMode::view);
}

Toggle curtainToggle(const std::optional<ViewerSession>& session) {
    const bool up = offersControls(session) && session->curtainUp;
    return {"lock.display", up,
            up ? "Lower the curtain" : "Raise the curtain: their screen goes dark while you control it",
            controlGranted(session)};
}

Toggle drawingToggle(const std::optional<ViewerSession>& session) {
    const bool on = offersControls(session) && session->isDrawing;
    return {"pencil.tip.crop.circle", on, on ? "Stop drawing" : "Draw on their screen", offersControls(session)};
}

std::optional<Banner> controlBanner(const std::optional<ViewerSession>& session, WallTime now) {
    if (!offersControls(session) || session->mode != ScreenShareMode::control) return std::nullopt;
    const std::string name = sessionName(session);
    switch (session->control.kind) {
        case ControlStatus::Kind::off: return std::nullopt;
        case ControlStatus::Kind::requested: return Banner{"Asking " + name + " for control…", Tint::orange};
        case ControlStatus::Kind::denied: return Banner{"Control refused: " + session->control.reason, Tint::red};
        case ControlStatus::Kind::granted: break;
    }
    if (session->pausedUntil && *session->pausedUntil > now)
        return Banner{name + " is using the Mac: control paused for a few seconds", Tint::orange};
    return Banner{session->kind == ViewerKind::ownMac ? "You control " + name : "You control " + name + "'s Mac",
                  Tint::green};
}

std::optional<Banner> statusBanner(const std::optional<ViewerSession>& session) {
    if (!session || !session->banner) return std::nullopt;
    return Banner{*session->banner, Tint::primary};
}

std::optional<Waiting> waitingScreen(const std::optional<ViewerSession>& session) {
    if (session && session->connected) return std::nullopt;
    return Waiting{"Waiting for screen share from " + sessionName(session), modeLabel(session),
                   session && session->mode == ScreenShareMode::control};
}

std::optional<Outage> outageScreen(const std::optional<ViewerSession>& session) {
    if (!session || session->connected || !session->closed) return std::nullopt;
    const SessionClose& c = *session->closed;
    const std::string name = sessionName(session);
    switch (c.kind) {
        // Nothing answers where the host was: it is gone, whether or not we still try.
        case CloseKind::hostGone:
        case CloseKind::unreachable:
        case CloseKind::hostUnknown:
        case CloseKind::hostStopped:
            return Outage{name + " is gone", c.final ? c.reason : c.reason + " (trying again)"};
        default: break;
    }
    // A drop being tried again shows as waiting, with its banner.
    if (!c.final) return std::nullopt;
    return Outage{name + ": " + c.reason, "The session has ended."};
}

std::optional<PasswordSheet> passwordSheet(const std::optional<ViewerSession>& session) {
    if (!session || !session->asksPassword) return std::nullopt;
    const std::string name = sessionName(session);
    if (session->passwordWasWrong) return PasswordSheet{"Password for " + name, "That was not the password. Try again.", true};
    return PasswordSheet{"Password for " + name,
                         "Type the own-devices password set in Orbenvaile's Settings on " + name + ".", false};
}

bool connectEnabled(const std::string& password) { return !password.empty(); }

StopSharing stopSharingAction(bool callSharesScreen) {
    return callSharesScreen ? StopSharing::callShare : StopSharing::viewers;
}

Place previewPlace(int areaX, int areaY, int areaWidth, int areaHeight, int width, int height) {
    return {areaX + areaWidth - width - 20, areaY + areaHeight - height - 20};
}

WindowList::Shown WindowList::show(const std::string& sessionID, bool hasSavedFrame) {
    if (open_.count(sessionID)) return {false, 0};
    const int offset = hasSavedFrame ? 0 : cascadeStep * static_cast<int>(open_.size());
    open_[sessionID] = true;
    return {true, offset};
}

bool WindowList::closedByPerson(const std::string& sessionID, const std::optional<ViewerSession>& session) {
    if (open_.erase(sessionID) == 0) return false;
    return session && !session->inCall;
}

void WindowList::closedByModel(const std::string& sessionID) { open_.erase(sessionID); }

}  // namespace Orbenvaile::screen_share
