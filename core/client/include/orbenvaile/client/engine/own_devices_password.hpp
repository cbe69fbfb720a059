// The own-devices password record as the host engine reads it from the secret store.
#pragma once

#include <optional>

#include "orbenvaile/client/engine/callbacks.hpp"
#include "orbenvaile/model/records.hpp"
#include "orbenvaile/model/result.hpp"
#include "orbenvaile/session/password_record.hpp"

namespace orbenvaile::client::engine {

inline constexpr const char* kAccessPasswordName = "password.access";

// Reads "password.access": absent when no own-devices password is set. Fails with
// `EngineError::Platform`: "secret store: " and the store's reason, or the record's own reading
// errors ("the own-devices password's record: ...", "... is cut"). Calls the store, so never
// under the engine's lock.
Result<std::optional<session::password::Record>, model::EngineError> load_own_devices_password(SecretStore& secrets);

}  // namespace orbenvaile::client::engine
