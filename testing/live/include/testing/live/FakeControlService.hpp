// The control service for the host side's tests: scripted readiness, refusals and curtain, and a
// record of the sessions and input it was given. Its curtain moves as the real one publishes.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "Orbenvaile/LiveCore/ControlService.hpp"

namespace OrbenvaileLiveTesting {

class FakeControlService final : public Orbenvaile::live::ControlService {
public:
    using HelperInputEvent = OrbenvaileHelperAPI::HelperInputEvent;

    bool isReady = true;
    bool controller = true;
    std::optional<OrbenvaileHelperAPI::CurtainStatus> status = OrbenvaileHelperAPI::CurtainStatus{};
    std::optional<std::string> openRefusal;
    std::optional<std::string> curtainRefusal;
    // Why the curtain can never rise in this session (a Wayland one); none where it can.
    std::optional<std::string> curtainBlocked;

    std::vector<std::string> calls;  // "open <session> on <display>", "close <session>", "curtain up"
    std::set<std::string> open;
    std::vector<std::pair<HelperInputEvent, std::string>> injected;

    bool ready() const override { return isReady; }
    std::optional<OrbenvaileHelperAPI::CurtainStatus> curtain() const override { return status; }
    bool hasController() const override { return controller; }
    std::optional<std::string> curtainUnavailable() const override { return curtainBlocked; }
    std::optional<std::string> openControl(const OrbenvaileHelperAPI::ControlStart& start) override {
        calls.push_back("open " + start.sessionID + " on " + std::to_string(start.displayID));
        if (!openRefusal) open.insert(start.sessionID);
        return openRefusal;
    }
    void inject(const HelperInputEvent& event, const std::string& session) override {
        if (open.count(session)) injected.emplace_back(event, session);
    }
    void closeControl(const std::string& session) override {
        calls.push_back("close " + session);
        open.erase(session);
    }
    void releaseHeld() override { calls.push_back("release held"); }
    std::optional<std::string> setCurtain(bool up) override {
        calls.push_back(up ? "curtain up" : "curtain down");
        if (!curtainRefusal && status) status->isUp = up;
        return curtainRefusal;
    }
};

}  // namespace OrbenvaileLiveTesting
