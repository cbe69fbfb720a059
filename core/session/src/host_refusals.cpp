#include "orbenvaile/session/host_refusals.hpp"

#include <array>
#include <utility>

namespace orbenvaile::session {
namespace {

constexpr std::array<std::pair<CloseTag, std::string_view>, 21> kTagTexts = {{
    {CloseTag::VersionMismatch, "version mismatch"},
    {CloseTag::RelayViewerWithoutRelay, "relay viewer without the relay"},
    {CloseTag::NotACall, "not a call"},
    {CloseTag::Browser, "browser"},
    {CloseTag::Policy, "policy"},
    {CloseTag::NoSharedSecret, "no shared secret"},
    {CloseTag::NoGuests, "no guests"},
    {CloseTag::Penalised, "penalised"},
    {CloseTag::WrongGuestCode, "wrong guest code"},
    {CloseTag::DoNotDisturb, "do not disturb"},
    {CloseTag::TooManyViewers, "too many viewers"},
    {CloseTag::Busy, "busy"},
    {CloseTag::AccountAccessUnavailable, "account access unavailable"},
    {CloseTag::AccountAccessRefused, "account access refused"},
    {CloseTag::DeviceRevoked, "device revoked"},
    {CloseTag::Password, "password"},
    {CloseTag::NoApproval, "no approval"},
    {CloseTag::Denied, "denied"},
    {CloseTag::TimedOut, "timed out"},
    {CloseTag::AnotherRelay, "another relay"},
    {CloseTag::HostStopped, "host stopped"},
}};

// The table lists every tag once, in the enumeration's order, so a lookup is an index.
constexpr bool table_in_order() {
    for (std::size_t i = 0; i < kTagTexts.size(); ++i)
        if (static_cast<std::size_t>(kTagTexts[i].first) != i) return false;
    return true;
}
static_assert(table_in_order());
static_assert(static_cast<std::size_t>(CloseTag::HostStopped) + 1 == kTagTexts.size());

}  // namespace

std::string_view close_tag_text(CloseTag tag) { return kTagTexts[static_cast<std::size_t>(tag)].second; }

}  // namespace orbenvaile::session
