#include "Orbenvaile/LiveCore/ControlServiceAdapter.hpp"

namespace Orbenvaile {

namespace {

dispatch::Async<> answer(dispatch::Async<bool> question, std::function<void(bool)> reply, dispatch::LogSink& log) {
    bool result = false;
    bool failed = false;
    try {
        result = co_await std::move(question);
    } catch (const std::exception& e) {
        failed = true;
        log.write(dispatch::LogLevel::error, "app", std::string("Curtain password question failed: ") + e.what());
    } catch (...) {
        failed = true;
    }
    reply(failed ? false : result);
}

}  // namespace

ControlServiceState ControlServiceAdapter::state() const {
    return client_->state() == HelperState::ready ? ControlServiceState::ready : ControlServiceState::needsPermission;
}

std::optional<bool> ControlServiceAdapter::canControl() const {
    const auto& status = client_->status();
    if (!status) return std::nullopt;
    return status->canControl();
}

void ControlServiceAdapter::setCheckCurtainPassword(std::function<dispatch::Async<bool>(std::string)> check) {
    dispatch::LogSink* log = &log_;
    client_->checkCurtainPassword = [check = std::move(check), log](const std::string& password,
                                                                     std::function<void(bool)> reply) {
        dispatch::spawn(answer(check(password), std::move(reply), *log));
    };
}

void ControlServiceAdapter::setCurtainPasswordIsSet(std::function<dispatch::Async<bool>()> isSet) {
    dispatch::LogSink* log = &log_;
    client_->curtainPasswordIsSet = [isSet = std::move(isSet), log](std::function<void(bool)> reply) {
        dispatch::spawn(answer(isSet(), std::move(reply), *log));
    };
}

void ControlServiceAdapter::setOnChange(std::function<void()> onChange) {
    client_->onChange = [onChange = std::move(onChange)](HelperClient&) {
        if (onChange) onChange();
    };
}

void ControlServiceAdapter::stop() {
    if (auto controller = client_->controller()) controller->stop();
}

}  // namespace Orbenvaile
