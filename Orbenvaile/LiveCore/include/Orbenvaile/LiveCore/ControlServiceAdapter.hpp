// The application model's view of the control service, over the control service's own client.
#pragma once

#include <memory>

#include "Orbenvaile/HelperClient.hpp"
#include "Orbenvaile/model/Core.hpp"
#include "dispatch/Log.hpp"

namespace Orbenvaile {

class ControlServiceAdapter final : public ControlServiceClient {
public:
    ControlServiceAdapter(std::shared_ptr<HelperClient> client, dispatch::LogSink& log)
        : client_(std::move(client)), log_(log) {}

    ControlServiceState state() const override;
    std::optional<bool> canControl() const override;
    std::optional<std::string> curtainUnavailable() const override { return client_->curtainUnavailableHere(); }
    // A check that throws answers "no match" (and "not set"): the curtain stays as it is.
    void setCheckCurtainPassword(std::function<dispatch::Async<bool>(std::string)> check) override;
    void setCurtainPasswordIsSet(std::function<dispatch::Async<bool>()> isSet) override;
    void setOnChange(std::function<void()> onChange) override;
    void start() override { client_->start(); }

    // The last steps of a quit: closes every control session and lowers the curtain.
    void stop();
    const std::shared_ptr<HelperClient>& client() const { return client_; }

private:
    std::shared_ptr<HelperClient> client_;
    dispatch::LogSink& log_;
};

}  // namespace Orbenvaile
