// The parts below the shell, in the order the program makes them: the desktop's parts, the
// control service's client, the account side, the live wiring on them and the facade over it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Orbenvaile/LiveCore/ControlServiceAdapter.hpp"
#include "Orbenvaile/LiveCore/LiveCore.hpp"
#include "Orbenvaile/app/AccountParts.hpp"
#include "Orbenvaile/app/App.hpp"
#include "Orbenvaile/app/LiveWiring.hpp"
#include "Orbenvaile/app/SystemParts.hpp"
#include "Orbenvaile/shell/ShellWindows.hpp"

namespace Orbenvaile::app {

// The control service as the application model sees it, telling the system parts of each change
// first: how long a controller counts as connected starts at the close of their last session.
class WatchedControlService final : public ControlServiceClient {
public:
    WatchedControlService(std::shared_ptr<ControlServiceClient> inner, std::function<void()> changed)
        : inner_(std::move(inner)), changed_(std::move(changed)) {}
    ControlServiceState state() const override { return inner_->state(); }
    std::optional<bool> canControl() const override { return inner_->canControl(); }
    std::optional<std::string> curtainUnavailable() const override { return inner_->curtainUnavailable(); }
    void setCheckCurtainPassword(std::function<dispatch::Async<bool>(std::string)> check) override {
        inner_->setCheckCurtainPassword(std::move(check));
    }
    void setCurtainPasswordIsSet(std::function<dispatch::Async<bool>()> isSet) override {
        inner_->setCurtainPasswordIsSet(std::move(isSet));
    }
    void setOnChange(std::function<void()> onChange) override {
        inner_->setOnChange([changed = changed_, onChange = std::move(onChange)] {
            changed();
            if (onChange) onChange();
        });
    }
    void start() override { inner_->start(); }

private:
    std::shared_ptr<ControlServiceClient> inner_;
    std::function<void()> changed_;
};

class LiveParts {
public:
    LiveParts(AppContext& context, OrbenvaileEngine::platform::UserDefaults& defaults, dispatch::LogSink& log,
              const Variations& variations);
    LiveParts(const LiveParts&) = delete;
    LiveParts& operator=(const LiveParts&) = delete;

    SystemParts system;
    std::shared_ptr<HelperClient> client;
    std::shared_ptr<ControlServiceAdapter> helper;
    // The same, for the application model.
    std::shared_ptr<WatchedControlService> watched;
    AccountParts account;
    shell::WindowRegistry windows;
    // The sides on the engines, the media and the renderer, with the key the account side reads
    // from the same secret store; then the facade over them.
    live::LiveWiring wiring;
    const std::shared_ptr<LiveCore> facade;
};

}  // namespace Orbenvaile::app
