// The credential of one connection to a Mac: the signed-in account's uid, and for the first
// connection of this device to each Mac of its own account an ID token, so the host can take the
// new device. A marker per Mac in the settings remembers that the token was asked for.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "Orbenvaile/LiveCore/HostEngineApi.hpp"
#include "OrbenvaileEngine/platform/UserDefaults.hpp"

namespace Orbenvaile::live {

struct ViewerCredential {
    std::string uid;
    std::optional<std::string> idToken;
    bool operator==(const ViewerCredential&) const = default;
};

struct MacRef {
    std::string id;
    std::string owner;  // the owning account's uid
};

inline constexpr const char* registeredMarkerPrefix = "liveRegisteredAt.";

// `done` gets none when nobody is signed in or there is no account engine.
void ensureRegistered(const MacRef& mac, const std::optional<std::string>& signedInUid, AccountEngineApi* account,
                      OrbenvaileEngine::platform::UserDefaults& defaults,
                      std::function<void(std::optional<ViewerCredential>)> done);

}  // namespace Orbenvaile::live
