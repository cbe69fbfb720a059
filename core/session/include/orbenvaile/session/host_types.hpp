// The interface records the host machine raises and takes, as the session code names them.
#pragma once

#include "orbenvaile/model/records.hpp"

namespace orbenvaile::session {

using model::AccountCheck;
using model::AccountRefusal;
using model::AccountVerdict;
using model::ApprovalAccount;
using model::ApprovalOutcome;
using model::ApprovalRequest;
using model::ClipboardSharing;
using model::DeviceRecord;
using model::HostPolicy;
using model::ProtocolVersion;
using model::RelayEndpoint;
using model::ViewerInfo;

}  // namespace orbenvaile::session
