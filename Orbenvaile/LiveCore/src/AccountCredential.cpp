#include "Orbenvaile/LiveCore/AccountCredential.hpp"

namespace Orbenvaile::live {

void ensureRegistered(const MacRef& mac, const std::optional<std::string>& signedInUid, AccountEngineApi* account,
                      OrbenvaileEngine::platform::UserDefaults& defaults,
                      std::function<void(std::optional<ViewerCredential>)> done) {
    if (!signedInUid || !account) {
        done(std::nullopt);
        return;
    }
    const std::string uid = *signedInUid;
    if (mac.owner != uid) {
        done(ViewerCredential{uid, std::nullopt});
        return;
    }
    const std::string key = registeredMarkerPrefix + mac.id;
    if (defaults.boolean(key).value_or(false)) {
        done(ViewerCredential{uid, std::nullopt});
        return;
    }
    // Marked whether or not the fetch works: the token is asked for once per Mac.
    account->idToken([&defaults, key, uid, done = std::move(done)](std::optional<std::string> token) {
        defaults.setBool(key, true);
        done(ViewerCredential{uid, std::move(token)});
    });
}

}  // namespace Orbenvaile::live
