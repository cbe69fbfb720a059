// What the host side needs of the in-process control service: its readiness, its curtain, and
// opening, feeding and closing control sessions. The real one sits over the service's client;
// tests use a fake. Main executor only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "OrbenvaileHelperAPI/ControlStart.hpp"
#include "OrbenvaileHelperAPI/HelperInputEvent.hpp"
#include "OrbenvaileHelperAPI/HelperStatus.hpp"

namespace Orbenvaile {
class HelperClient;
}

namespace Orbenvaile::live {

class ControlService {
public:
    virtual ~ControlService() = default;
    // It can post input events now.
    virtual bool ready() const = 0;
    // The curtain as last published; none before the service published anything.
    virtual std::optional<OrbenvaileHelperAPI::CurtainStatus> curtain() const = 0;
    // The service has been started.
    virtual bool hasController() const = 0;
    // Why the curtain can never rise in this session, as the viewer who asks is told; none when
    // it can. Known before any password is asked about.
    virtual std::optional<std::string> curtainUnavailable() const = 0;
    // None when the session is open, else the refusal. Only with a controller.
    virtual std::optional<std::string> openControl(const OrbenvaileHelperAPI::ControlStart& start) = 0;
    virtual void inject(const OrbenvaileHelperAPI::HelperInputEvent& event, const std::string& session) = 0;
    virtual void closeControl(const std::string& session) = 0;
    // None when done, else the refusal. Only with a controller.
    virtual std::optional<std::string> setCurtain(bool up) = 0;
    // Lets go of every key and button remote input holds down.
    virtual void releaseHeld() {}
};

// Over the control service's own client, held weakly like the rest of the application holds it.
class HelperControlService final : public ControlService {
public:
    explicit HelperControlService(std::weak_ptr<HelperClient> client) : client_(std::move(client)) {}
    void releaseHeld() override;

    bool ready() const override;
    std::optional<OrbenvaileHelperAPI::CurtainStatus> curtain() const override;
    bool hasController() const override;
    std::optional<std::string> curtainUnavailable() const override;
    std::optional<std::string> openControl(const OrbenvaileHelperAPI::ControlStart& start) override;
    void inject(const OrbenvaileHelperAPI::HelperInputEvent& event, const std::string& session) override;
    void closeControl(const std::string& session) override;
    std::optional<std::string> setCurtain(bool up) override;

private:
    std::weak_ptr<HelperClient> client_;
};

}  // namespace Orbenvaile::live
