#include "orbenvaile/session/viewer_close.hpp"

#include <array>
#include <utility>

#include "orbenvaile/session/control_channel.hpp"

namespace orbenvaile::session {
namespace {

using model::CloseKind;

// The hosts' sentences, each with the wording of both protocols where they differ.
constexpr std::array<std::pair<std::string_view, CloseKind>, 15> kWhole = {{
    {"the person at the host said no", CloseKind::Declined},
    {"nobody at the host answered", CloseKind::NoAnswer},
    {"host stopped", CloseKind::HostStopped},
    {"wrong Quorel password", CloseKind::WrongPassword},
    {"wrong own-devices password", CloseKind::WrongPassword},
    {"this Mac's Quorel password is needed", CloseKind::PasswordNeeded},
    {"this Mac's own-devices password is needed", CloseKind::PasswordNeeded},
    {"choose a Quorel password at that Mac first: it takes no new device without one", CloseKind::NoPassword},
    {"choose an own-devices password at that Mac first: it takes no new device without one",
     CloseKind::NoPassword},
    {"the host identity could not be verified", CloseKind::HostUnverified},
    {"viewer went silent", CloseKind::Dropped},
    {"the video path did not come up", CloseKind::Dropped},
    {"the other side closed the connection", CloseKind::Dropped},
    {"the relay server does not answer", CloseKind::NoPath},
    {"the relay server closed the connection", CloseKind::NoPath},
}};

constexpr std::array<std::pair<std::string_view, CloseKind>, 5> kBeginnings = {{
    {"too many wrong Quorel passwords; try again in ", CloseKind::PasswordLocked},
    {"too many wrong own-devices passwords; try again in ", CloseKind::PasswordLocked},
    {"cannot reach the other side:", CloseKind::Unreachable},
    {"connection failed:", CloseKind::Unreachable},
    {"connection lost:", CloseKind::Dropped},
}};

}  // namespace

model::CloseKind host_failure_kind(std::string_view text) {
    for (const auto& [whole, kind] : kWhole)
        if (text == whole) return kind;
    for (const auto& [beginning, kind] : kBeginnings)
        if (text.starts_with(beginning)) return kind;
    if (text.ends_with(kRelayUnknownHost)) return CloseKind::HostUnknown;
    // Every other sentence is the host's own refusal: its address rules, its policy, a busy host.
    return CloseKind::Refused;
}

}  // namespace orbenvaile::session
