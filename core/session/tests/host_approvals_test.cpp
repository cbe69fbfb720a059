#include "orbenvaile/session/host_approvals.hpp"

#include <gtest/gtest.h>

namespace orbenvaile::session {
namespace {

TEST(Approvals, EveryEndingReportedOnceWithItsWords) {
    using E = ApprovalEnding;
    struct Case {
        const char* name;
        E asked;
        ApprovalFacts facts;
        E reported;
        const char* log;
        std::optional<std::pair<const char*, const char*>> failure;
        bool hold_guest_group;
        bool missed_call;
        bool admit;
    };
    const std::string guest = "guest 'Ann' (192.168.1.4)";
    const std::string account = "a@b.c (192.168.1.5, group none)";
    const Case cases[] = {
        {"allowed", E::Allowed, {false, false, false, false, account, 30}, E::Allowed,
         "allowed a@b.c (192.168.1.5, group none)", std::nullopt, false, false, true},
        {"allowed after the device was revoked", E::Allowed, {false, false, true, false, account, 30}, E::Withdrawn,
         "a@b.c (192.168.1.5, group none) left before an answer", std::nullopt, false, false, false},
        {"allowed after the asker left", E::Allowed, {true, false, false, true, guest, 30}, E::Withdrawn,
         "guest 'Ann' (192.168.1.4) left before an answer", std::nullopt, false, false, false},
        {"guest denied", E::Denied, {true, false, false, false, guest, 30}, E::Denied,
         "denied guest 'Ann' (192.168.1.4)", std::pair{"the person at the host said no", "denied"}, true, false,
         false},
        {"account denied", E::Denied, {false, true, false, false, account, 30}, E::Denied,
         "denied a@b.c (192.168.1.5, group none)", std::pair{"the person at the host said no", "denied"}, false,
         false, false},
        {"call timed out", E::TimedOut, {false, true, false, false, account, 30}, E::TimedOut,
         "refused a@b.c (192.168.1.5, group none): nobody at the host answered in 30 s",
         std::pair{"nobody at the host answered", "timed out"}, false, true, false},
        {"guest timed out", E::TimedOut, {true, false, false, false, guest, 30}, E::TimedOut,
         "refused guest 'Ann' (192.168.1.4): nobody at the host answered in 30 s",
         std::pair{"nobody at the host answered", "timed out"}, true, false, false},
        {"withdrawn", E::Withdrawn, {true, true, false, true, guest, 30}, E::Withdrawn,
         "guest 'Ann' (192.168.1.4) left before an answer", std::nullopt, false, false, false},
    };
    for (const auto& c : cases) {
        const auto r = resolve_approval(c.asked, c.facts);
        EXPECT_EQ(r.reported, c.reported) << c.name;
        EXPECT_EQ(r.log, c.log) << c.name;
        ASSERT_EQ(r.failure.has_value(), c.failure.has_value()) << c.name;
        if (r.failure) {
            EXPECT_EQ(r.failure->text, c.failure->first) << c.name;
            EXPECT_EQ(r.failure->reason, c.failure->second) << c.name;
        }
        EXPECT_EQ(r.hold_guest_group, c.hold_guest_group) << c.name;
        EXPECT_EQ(r.missed_call, c.missed_call) << c.name;
        EXPECT_EQ(r.admit, c.admit) << c.name;
    }
    EXPECT_EQ(approval_timeout_seconds(30'000'000), 30u);
    EXPECT_EQ(approval_timeout_seconds(30'000'001), 31u);
}

}  // namespace
}  // namespace orbenvaile::session
