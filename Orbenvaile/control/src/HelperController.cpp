#include "Orbenvaile/HelperController.hpp"

#include <chrono>
#include <cmath>

#include "OrbenvaileHelperKit/CurtainPasswordEntry.hpp"
#include "OrbenvaileHelperKit/CurtainRestore.hpp"

namespace Orbenvaile {
namespace {

using OrbenvaileHelperAPI::TapState;
using Verdict = OrbenvaileHelperKit::ControlGate::Verdict;
using dispatch::LogLevel;

const char* granted(bool yes) { return yes ? "granted" : "not granted"; }

}  // namespace

HelperController::HelperController(const control::ControlPlatform& platform)
    : platform_(platform),
      injector_(platform.poster, platform.displays, platform.windows),
      curtain_(std::make_shared<Curtain>(platform)),
      canPostEvents_(platform.permissions.canPostEvents()) {}

HelperController::~HelperController() {
    permissionTimer_.cancel();
    platform_.localInput.stop();
}

double HelperController::uptime() const { return static_cast<double>(platform_.clock.nowUs()) / 1e6; }

void HelperController::log(LogLevel level, const char* category, const std::string& message) {
    platform_.log.write(level, category, message);
}

void HelperController::start() {
    std::weak_ptr<HelperController> weak = weak_from_this();
    curtain_->onChange = [weak] {
        if (auto self = weak.lock()) self->curtainChanged();
    };
    curtain_->checkPassword = [weak](const std::string& password, Curtain::PasswordReply reply) {
        auto self = weak.lock();
        if (self && self->checkCurtainPassword)
            self->checkCurtainPassword(password, std::move(reply));
        else
            reply(std::nullopt);
    };
    platform_.localInput.setOnActivity([weak] {
        if (auto self = weak.lock()) self->localActivitySeen();
    });
    permissionTimer_ = platform_.main.every(static_cast<dispatch::Micros>(permissionPoll * 1e6), [weak] {
        if (auto self = weak.lock()) self->pollAccessibility();
    });
    if (platform_.defaults.boolean(curtainWasUpKey).value_or(false)) {
        if (curtainPasswordIsSet) {
            curtainPasswordIsSet([weak](bool passwordSet) {
                if (auto self = weak.lock()) self->restoreCurtain(passwordSet);
            });
        } else {
            restoreCurtain(false);
        }
    }
    log(LogLevel::info, "app", "control " + platform_.version + " started, Accessibility " + granted(canPostEvents_));
    publish();
}

OrbenvaileHelperAPI::HelperStatus HelperController::makeStatus() const {
    OrbenvaileHelperAPI::HelperStatus s;
    s.helperVersion = platform_.version;
    s.canPostEvents = canPostEvents_;
    s.canListenEvents = platform_.permissions.canListenEvents();
    s.localActivityTap = tapState_;
    s.curtain.isUp = curtain_->isUp();
    s.curtain.windowIDs = curtain_->windowIDs();
    s.curtain.promptSince = curtain_->model().promptSince();
    s.controlSessions.assign(gate_.sessions().begin(), gate_.sessions().end());
    s.controller = gate_.holder();
    const double now = uptime();
    if (auto until = gate_.pausedUntil(); until && *until > now) {
        const auto ms = platform_.clock.wallMs() + static_cast<std::int64_t>(std::llround((*until - now) * 1000));
        s.pausedUntil = OrbenvaileHelperAPI::WallDate(std::chrono::milliseconds(ms));
    }
    return s;
}

void HelperController::publish() {
    auto status = makeStatus();
    if (lastSent_ == status) return;
    lastSent_ = status;
    if (onStatus) onStatus(status);
}

void HelperController::startTap() {
    if (platform_.localInput.start()) {
        tapState_ = TapState::on;
    } else {
        tapState_ = TapState::failed;
        log(LogLevel::error, "control", "the local-activity tap was refused");
    }
}

std::optional<std::string> HelperController::openControl(const OrbenvaileHelperAPI::ControlStart& start) {
    if (start.sessionID.empty() || OrbenvaileHelperKit::graphemeCount(start.sessionID) > maxSessionLength)
        return std::string(notASession);
    if (!canPostEvents_) return std::string(needsPermission);
    sessions_[start.sessionID] = Session{start.displayID, start.onlyApp};
    gate_.begin(start.sessionID);
    if (!platform_.localInput.running()) startTap();
    log(LogLevel::info, "control", "control open for session " + start.sessionID);
    publish();
    return std::nullopt;
}

void HelperController::inject(const OrbenvaileHelperAPI::HelperInputEvent& event, const std::string& id) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    const auto noted = gate_.holder();
    const auto verdict = gate_.admit(id, uptime());
    if (verdict != Verdict::inject && verdict != Verdict::takeOver) return;
    const bool handedOver = gate_.holder() != noted;
    // Nothing the previous controller held stays down.
    if (handedOver) injector_.releaseAll();
    injector_.onlyApp = it->second.onlyApp;
    injector_.post(event, it->second.displayID);
    if (handedOver) publish();
}

void HelperController::localActivitySeen() {
    if (gate_.sessions().empty()) return;
    if (!gate_.noteLocalActivity(uptime())) return;
    log(LogLevel::info, "control",
        "this Mac is being used here: remote input paused " +
            std::to_string(static_cast<long>(OrbenvaileHelperKit::ControlGate::localPause)) + " s");
    injector_.releaseAll();
    publish();
}

void HelperController::closeControl(const std::string& session) {
    const std::string id = session;  // the caller's text may live in the map
    if (!sessions_.erase(id)) return;
    if (gate_.end(id)) injector_.releaseAll();
    if (gate_.sessions().empty()) {
        injector_.releaseAll();
        gate_.endAll();
        platform_.localInput.stop();
        tapState_ = TapState::off;
    }
    log(LogLevel::info, "control", "control closed for session " + id);
    publish();
}

void HelperController::stop() {
    permissionTimer_.cancel();
    while (!sessions_.empty()) closeControl(sessions_.begin()->first);
    curtain_->lower();
}

std::optional<std::string> HelperController::setCurtain(bool up) {
    if (up) {
        if (auto refusal = curtain_->raise()) return refusal;
        log(LogLevel::info, "curtain", "raised at the request of one of this person's Macs");
        return std::nullopt;
    }
    if (!curtain_->isUp()) return std::nullopt;
    curtain_->lower();
    log(LogLevel::info, "curtain", "lowered at the request of one of this person's Macs");
    return std::nullopt;
}

void HelperController::curtainChanged() {
    platform_.defaults.setBool(curtainWasUpKey, curtain_->isUp());
    publish();
}

void HelperController::restoreCurtain(bool passwordSet) {
    const bool wasUp = platform_.defaults.boolean(curtainWasUpKey).value_or(false);
    if (OrbenvaileHelperKit::CurtainRestore::raisesAgain(wasUp, passwordSet)) {
        if (auto refusal = curtain_->raise()) {
            log(LogLevel::error, "curtain", "not raised again after a restart: " + *refusal);
            platform_.defaults.setBool(curtainWasUpKey, false);
        } else {
            log(LogLevel::info, "curtain", "raised again: it was up when Orbenvaile stopped");
        }
        return;
    }
    if (wasUp) log(LogLevel::error, "curtain", "not raised again after a restart: no curtain password could take it down");
    platform_.defaults.setBool(curtainWasUpKey, false);
}

void HelperController::pollAccessibility() {
    const bool now = platform_.permissions.canPostEvents();
    if (now == canPostEvents_) return;
    canPostEvents_ = now;
    log(LogLevel::info, "app", std::string("Accessibility is now ") + granted(now));
    if (now && !gate_.sessions().empty() && !platform_.localInput.running()) startTap();
    publish();
}

void HelperController::requestPermission() {
    canPostEvents_ = platform_.permissions.requestPostEvents();
    publish();
}

}  // namespace Orbenvaile
