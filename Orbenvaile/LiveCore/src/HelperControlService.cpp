#include "Orbenvaile/HelperClient.hpp"
#include "Orbenvaile/LiveCore/ControlService.hpp"

namespace Orbenvaile::live {

namespace {
constexpr const char* notStarted = "Orbenvaile's control of this Mac has not started";
}

bool HelperControlService::ready() const {
    const auto client = client_.lock();
    return client && client->state() == HelperState::ready;
}

std::optional<OrbenvaileHelperAPI::CurtainStatus> HelperControlService::curtain() const {
    const auto client = client_.lock();
    if (!client || !client->status()) return std::nullopt;
    return client->status()->curtain;
}

bool HelperControlService::hasController() const {
    const auto client = client_.lock();
    return client && client->controller();
}

std::optional<std::string> HelperControlService::curtainUnavailable() const {
    const auto client = client_.lock();
    return client ? client->curtainUnavailable() : std::nullopt;
}

std::optional<std::string> HelperControlService::openControl(const OrbenvaileHelperAPI::ControlStart& start) {
    const auto client = client_.lock();
    if (!client || !client->controller()) return notStarted;
    return client->controller()->openControl(start);
}

void HelperControlService::inject(const OrbenvaileHelperAPI::HelperInputEvent& event, const std::string& session) {
    const auto client = client_.lock();
    if (client && client->controller()) client->controller()->inject(event, session);
}

void HelperControlService::releaseHeld() {
    const auto client = client_.lock();
    if (client && client->controller()) client->controller()->injector().releaseAll();
}

void HelperControlService::closeControl(const std::string& session) {
    const auto client = client_.lock();
    if (client && client->controller()) client->controller()->closeControl(session);
}

std::optional<std::string> HelperControlService::setCurtain(bool up) {
    const auto client = client_.lock();
    if (!client || !client->controller()) return notStarted;
    return client->controller()->setCurtain(up);
}

}  // namespace Orbenvaile::live
