#include "Orbenvaile/LiveCore/AccountFacade.hpp"

namespace Orbenvaile::live {

using dispatch::Async;

AccountFacade::AccountFacade(std::shared_ptr<OrbenvaileCore> inner, LiveAccount::Deps deps) : inner_(std::move(inner)) {
    deps.post = [this](CoreEvent event) { post(std::move(event)); };
    account_ = std::make_unique<LiveAccount>(std::move(deps));
}

namespace {

// The wrapped facade's events without its session: the account side owns the session.
class WithoutSession final : public CoreEventListener {
public:
    explicit WithoutSession(std::shared_ptr<CoreEventListener> next) : next_(std::move(next)) {}
    void post(CoreEvent event) override {
        if (!std::holds_alternative<events::Session>(event)) next_->post(std::move(event));
    }

private:
    std::shared_ptr<CoreEventListener> next_;
};

}  // namespace

void AccountFacade::setListener(std::shared_ptr<CoreEventListener> listener) {
    {
        std::lock_guard lock(listenerLock_);
        listener_ = listener;
    }
    inner_->setListener(listener ? std::make_shared<WithoutSession>(std::move(listener)) : nullptr);
}

void AccountFacade::post(CoreEvent event) {
    std::shared_ptr<CoreEventListener> listener;
    {
        std::lock_guard lock(listenerLock_);
        listener = listener_;
    }
    if (listener) listener->post(std::move(event));
}

Async<> AccountFacade::start() {
    // The wrapped facade's own start first (its session is not passed on), then the account side's.
    co_await inner_->start();
    co_await account_->start();
}

Async<> AccountFacade::setAllowsBrowsers(bool allows) {
    co_await inner_->setAllowsBrowsers(allows);
    co_await account_->setAllowsBrowsers(allows);
}

}  // namespace Orbenvaile::live
