// Deleting the account: what it put in the directory, then the account itself.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "orbenvaile/client/engine/account/account_engine.hpp"

namespace orbenvaile::client::engine::account {

// A sign-in older than this is not recent enough to delete the account.
inline constexpr std::int64_t recent_sign_in_ms = 240'000;

// The teams where someone else becomes admin if this account goes.
Result<std::vector<model::HandoverRecord>, model::AccountError> handovers_task(std::shared_ptr<AccountEngineState> state);
Status<model::AccountError> delete_account_task(std::shared_ptr<AccountEngineState> state, bool handing_over);

}  // namespace orbenvaile::client::engine::account
