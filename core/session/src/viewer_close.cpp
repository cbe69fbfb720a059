#include "orbenvaile/session/viewer_close.hpp"

#include <array>
#include <utility>

#include "orbenvaile/session/peer_failures.hpp"

namespace orbenvaile::session {
namespace {

using model::CloseKind;

// The sentences a viewer can be closed with, each with the kind it means.
namespace pf = peer_failure;
constexpr std::array<std::pair<std::string_view, CloseKind>, 16> kWhole = {{
    {pf::kDeclined, CloseKind::Declined},
    {pf::kCouldNotConnect, CloseKind::Unreachable},
    {pf::kNoAnswer, CloseKind::NoAnswer},
    {pf::kHostStopped, CloseKind::HostStopped},
    {pf::kWrongPassword, CloseKind::WrongPassword},
    {pf::kWrongOwnDevicesPassword, CloseKind::WrongPassword},
    {pf::kPasswordNeeded, CloseKind::PasswordNeeded},
    {pf::kOwnDevicesPasswordNeeded, CloseKind::PasswordNeeded},
    {pf::kNoPassword, CloseKind::NoPassword},
    {pf::kNoOwnDevicesPassword, CloseKind::NoPassword},
    {pf::kHostUnverified, CloseKind::HostUnverified},
    {pf::kViewerSilent, CloseKind::Dropped},
    {pf::kVideoPathDown, CloseKind::Dropped},
    {pf::kPeerClosed, CloseKind::Dropped},
    {pf::kRelaySilent, CloseKind::NoPath},
    {pf::kRelayClosed, CloseKind::NoPath},
}};

constexpr std::array<std::pair<std::string_view, CloseKind>, 5> kBeginnings = {{
    {pf::kPasswordsLocked, CloseKind::PasswordLocked},
    {pf::kOwnDevicesPasswordsLocked, CloseKind::PasswordLocked},
    {pf::kCannotReach, CloseKind::Unreachable},
    {pf::kConnectionFailed, CloseKind::Unreachable},
    {pf::kConnectionLost, CloseKind::Dropped},
}};

}  // namespace

model::CloseKind host_failure_kind(std::string_view text) {
    for (const auto& [whole, kind] : kWhole)
        if (text == whole) return kind;
    for (const auto& [beginning, kind] : kBeginnings)
        if (text.starts_with(beginning)) return kind;
    if (text.ends_with(pf::kRelayUnknownHost)) return CloseKind::HostUnknown;
    // Every other sentence is the host's own refusal: its address rules, its policy, a busy host.
    return CloseKind::Refused;
}

}  // namespace orbenvaile::session
