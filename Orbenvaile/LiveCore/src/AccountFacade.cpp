#include "Orbenvaile/LiveCore/AccountFacade.hpp"

namespace Orbenvaile::live {

using dispatch::Async;

AccountFacade::AccountFacade(std::shared_ptr<OrbenvaileCore> inner, LiveAccount::Deps deps) : inner_(std::move(inner)) {
    deps.post = [this](CoreEvent event) { post(std::move(event)); };
    account_ = std::make_unique<LiveAccount>(std::move(deps));
}

void AccountFacade::setListener(std::shared_ptr<CoreEventListener> listener) {
    {
        std::lock_guard lock(listenerLock_);
        listener_ = listener;
    }
    inner_->setListener(std::move(listener));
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
    // The wrapped facade's own start first; the account side's session comes after its.
    co_await inner_->start();
    co_await account_->start();
}

Async<> AccountFacade::setAllowsBrowsers(bool allows) {
    co_await inner_->setAllowsBrowsers(allows);
    co_await account_->setAllowsBrowsers(allows);
}

}  // namespace Orbenvaile::live
