// How the viewer reads the kind of a host's failure sentence.
#include <gtest/gtest.h>

#include "orbenvaile/session/viewer_close.hpp"

namespace orbenvaile::session {
namespace {

using model::CloseKind;

TEST(HostFailureKind, EachSentenceOfTheHostsGivesItsKind) {
    const std::pair<const char*, CloseKind> rows[] = {
        {"the person at the host said no", CloseKind::Declined},
        {"they could not connect to the call", CloseKind::Unreachable},
        {"nobody at the host answered", CloseKind::NoAnswer},
        {"host stopped", CloseKind::HostStopped},
        {"wrong Quorel password", CloseKind::WrongPassword},
        {"wrong own-devices password", CloseKind::WrongPassword},
        {"this Mac's own-devices password is needed", CloseKind::PasswordNeeded},
        {"too many wrong own-devices passwords; try again in 9 s", CloseKind::PasswordLocked},
        {"too many wrong Quorel passwords; try again in 60 s", CloseKind::PasswordLocked},
        {"choose an own-devices password at that Mac first: it takes no new device without one",
         CloseKind::NoPassword},
        {"the host identity could not be verified", CloseKind::HostUnverified},
        {"connection lost: one", CloseKind::Dropped},
        {"viewer went silent", CloseKind::Dropped},
        {"cannot reach the other side: Connection refused", CloseKind::Unreachable},
        {"directly: x; through the relay server: the relay server does not know this Mac: it is not sharing, or "
         "not reachable that way",
         CloseKind::HostUnknown},
        // The host's own refusals, and anything a host may say that no rule names.
        {"the host refused your address: 10.0.0.9", CloseKind::Refused},
        {"the host is already being asked about someone else", CloseKind::Refused},
        {"they are not taking calls right now", CloseKind::Refused},
        {"this host already has 3 viewers", CloseKind::Refused},
        // Near misses are not the sentence.
        {"the person at the host said no.", CloseKind::Refused},
        {"Connection lost: one", CloseKind::Refused},
        {"", CloseKind::Refused},
    };
    for (const auto& [text, kind] : rows) EXPECT_EQ(host_failure_kind(text), kind) << text;
}

}  // namespace
}  // namespace orbenvaile::session
