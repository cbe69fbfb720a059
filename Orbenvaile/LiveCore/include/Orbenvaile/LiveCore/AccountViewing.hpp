// Viewing over the account side: the directory it read, reading it again, the signed-in account and
// the credential of a connection to one of the directory's Macs.
#pragma once

#include "Orbenvaile/LiveCore/LiveAccount.hpp"
#include "Orbenvaile/LiveCore/LiveCore.hpp"
#include "OrbenvaileEngine/platform/UserDefaults.hpp"

namespace Orbenvaile::live {

// Fills the directory and credential entries of `parts` from `account`; the credential asks
// `hostAccount` for an ID token where one is needed. All three outlive the viewing side.
void viewFromAccount(LiveViewing::Deps& parts, LiveAccount& account, AccountEngineApi* hostAccount,
                     OrbenvaileEngine::platform::UserDefaults& defaults);

}  // namespace Orbenvaile::live
