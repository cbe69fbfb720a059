#include "Orbenvaile/HelperClient.hpp"

#include "Orbenvaile/Curtain.hpp"

namespace Orbenvaile {

void HelperClient::start() {
    if (controller_) return;
    auto controller = std::make_shared<HelperController>(platform_);
    std::weak_ptr<HelperClient> weak = weak_from_this();
    dispatch::Executor& main = platform_.main;
    controller->onStatus = [weak](const OrbenvaileHelperAPI::HelperStatus& status) {
        if (auto self = weak.lock()) self->statusChanged(status);
    };
    controller->checkCurtainPassword = [weak, &main](const std::string& password,
                                                     std::function<void(std::optional<bool>)> reply) {
        auto self = weak.lock();
        if (!self || !self->checkCurtainPassword) {
            reply(std::nullopt);
            return;
        }
        main.post([weak, password, reply = std::move(reply)]() mutable {
            auto self = weak.lock();
            if (!self || !self->checkCurtainPassword) {
                reply(std::nullopt);
                return;
            }
            self->checkCurtainPassword(password, [reply = std::move(reply)](bool matches) { reply(matches); });
        });
    };
    controller->curtainPasswordIsSet = [weak, &main](std::function<void(bool)> reply) {
        auto self = weak.lock();
        if (!self || !self->curtainPasswordIsSet) {
            reply(false);
            return;
        }
        main.post([weak, reply = std::move(reply)]() mutable {
            auto self = weak.lock();
            if (!self || !self->curtainPasswordIsSet) {
                reply(false);
                return;
            }
            self->curtainPasswordIsSet(std::move(reply));
        });
    };
    controller_ = controller;
    controller->start();
}

void HelperClient::statusChanged(const OrbenvaileHelperAPI::HelperStatus& status) {
    const auto state = status.canPostEvents ? HelperState::ready : HelperState::needsPermission;
    if (state == state_ && status_ == status) return;
    state_ = state;
    status_ = status;
    if (onChange) onChange(*this);
}

std::optional<std::string> HelperClient::curtainUnavailable() const { return Curtain::unavailableOn(platform_); }

std::optional<std::string> HelperClient::curtainUnavailableHere() const { return Curtain::unavailableHere(platform_); }

void HelperClient::openAccessibilitySettings() {
    if (controller_) controller_->requestPermission();
    // There is no pane to open: XTest either works on the display or it does not.
}

}  // namespace Orbenvaile
