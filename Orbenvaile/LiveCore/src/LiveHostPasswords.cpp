#include "Orbenvaile/LiveCore/LiveCore.hpp"
#include "Orbenvaile/LiveCore/LiveHost.hpp"

namespace Orbenvaile::live {

void LiveHost::offMain(std::function<void()> work, std::function<void()> then) {
    auto back = [alive = owner_.ref(), then = std::move(then)] {
        if (alive) then();
    };
    if (!deps_.worker) {
        work();
        back();
        return;
    }
    deps_.worker->post([work = std::move(work), back = std::move(back), &main = deps_.main]() mutable {
        work();
        main.post(std::move(back));
    });
}

namespace {

// Runs one store change off the main executor; the failure, if any, is kept for the way back.
std::function<void()> storeChange(PasswordStore* store, std::function<void(PasswordStore&)> change,
                                  std::shared_ptr<std::exception_ptr> failure) {
    return [store, change = std::move(change), failure] {
        try {
            if (!store) throw CoreError::other(LiveHost::noSecretStore);
            change(*store);
        } catch (...) {
            *failure = std::current_exception();
        }
    };
}

}  // namespace

void LiveHost::setOwnDevicesPassword(const std::string& password, Done done) {
    auto failure = std::make_shared<std::exception_ptr>();
    offMain(storeChange(deps_.passwords, [password](PasswordStore& s) { s.setOwnDevicesPassword(password); }, failure),
            [this, removed = password.empty(), failure, done = std::move(done)] {
                if (*failure) {
                    if (done) done(LiveCore::describe(*failure));
                    return;
                }
                if (engine_) {
                    try {
                        engine_->reloadPassword();
                    } catch (const std::exception& e) {
                        log(std::string("reload password: ") + e.what());
                    }
                }
                log(removed ? "own-devices password removed" : "own-devices password set");
                reloadAllowedPeople([done] {
                    if (done) done(std::nullopt);
                });
            });
}

void LiveHost::setCurtainPassword(const std::string& password, Done done) {
    auto failure = std::make_shared<std::exception_ptr>();
    offMain(storeChange(deps_.passwords, [password](PasswordStore& s) { s.setCurtainPassword(password); }, failure),
            [this, failure, done = std::move(done)] {
                if (*failure) {
                    if (done) done(LiveCore::describe(*failure));
                    return;
                }
                reloadAllowedPeople([done] {
                    if (done) done(std::nullopt);
                });
            });
}

void LiveHost::curtainPasswordMatches(const std::string& password, std::function<void(bool)> done) {
    auto result = std::make_shared<bool>(false);
    auto* store = deps_.passwords;
    offMain(
        [store, password, result] {
            try {
                *result = store && store->curtainPasswordMatches(password);
            } catch (...) {
                *result = false;
            }
        },
        [result, done = std::move(done)] {
            if (done) done(*result);
        });
}

void LiveHost::curtainPasswordIsSet(std::function<void(bool)> done) {
    auto result = std::make_shared<bool>(false);
    auto* store = deps_.passwords;
    offMain(
        [store, result] {
            try {
                *result = store && store->curtainPasswordIsSet();
            } catch (...) {
                *result = false;
            }
        },
        [result, done = std::move(done)] {
            if (done) done(*result);
        });
}

std::string LiveHost::newGuestCode() {
    if (!engine_ || !deps_.passwords) throw CoreError::other(notOpen);
    const std::string code = deps_.passwords->newGuestCode();
    engine_->setGuestCode(code);
    log("guest code made");
    return code;
}

}  // namespace Orbenvaile::live
