#include "orbenvaile/session/host_approvals.hpp"

#include <gtest/gtest.h>

namespace orbenvaile::session {
namespace {

TEST(Approvals, EveryEndingReportedOnceWithItsWords) {
    using O = ApprovalOutcome;
    struct Case {
        const char* name;
        O asked;
        ApprovalFacts facts;
        O reported;
        const char* log;
        std::optional<Refusal> failure{};
        bool hold_guest_group = false;
        bool missed_call = false;
        bool admit = false;
    };
    const std::string guest = "guest 'Ann' (192.168.1.4)";
    const std::string account = "a@b.c (192.168.1.5, group none)";
    const Refusal said_no{CloseTag::Denied, "the person at the host said no"};
    const Refusal nobody{CloseTag::TimedOut, "nobody at the host answered"};
    const Refusal not_reached{CloseTag::Denied, "they could not connect to the call"};
    const Case cases[] = {
        {.name = "allowed",
         .asked = O::Allowed,
         .facts = {.prompt_label = account, .timeout_seconds = 30},
         .reported = O::Allowed,
         .log = "allowed a@b.c (192.168.1.5, group none)",
         .admit = true},
        {.name = "allowed after the device was revoked",
         .asked = O::Allowed,
         .facts = {.device_revoked = true, .prompt_label = account, .timeout_seconds = 30},
         .reported = O::Withdrawn,
         .log = "a@b.c (192.168.1.5, group none) left before an answer"},
        {.name = "allowed after the asker left",
         .asked = O::Allowed,
         .facts = {.guest = true, .asker_gone = true, .prompt_label = guest, .timeout_seconds = 30},
         .reported = O::Withdrawn,
         .log = "guest 'Ann' (192.168.1.4) left before an answer"},
        {.name = "guest denied",
         .asked = O::Denied,
         .facts = {.guest = true, .prompt_label = guest, .timeout_seconds = 30},
         .reported = O::Denied,
         .log = "denied guest 'Ann' (192.168.1.4)",
         .failure = said_no,
         .hold_guest_group = true},
        {.name = "account denied",
         .asked = O::Denied,
         .facts = {.call = true, .prompt_label = account, .timeout_seconds = 30},
         .reported = O::Denied,
         .log = "denied a@b.c (192.168.1.5, group none)",
         .failure = said_no},
        // A ring taken but not reached is told apart; logged and reported as a denial.
        {.name = "call denied unreached",
         .asked = O::Denied,
         .facts = {.call = true, .unreached = true, .prompt_label = account, .timeout_seconds = 30},
         .reported = O::Denied,
         .log = "denied a@b.c (192.168.1.5, group none)",
         .failure = not_reached},
        {.name = "guest denied unreached",
         .asked = O::Denied,
         .facts = {.guest = true, .unreached = true, .prompt_label = guest, .timeout_seconds = 30},
         .reported = O::Denied,
         .log = "denied guest 'Ann' (192.168.1.4)",
         .failure = not_reached,
         .hold_guest_group = true},
        {.name = "call timed out",
         .asked = O::TimedOut,
         .facts = {.call = true, .prompt_label = account, .timeout_seconds = 30},
         .reported = O::TimedOut,
         .log = "refused a@b.c (192.168.1.5, group none): nobody at the host answered in 30 s",
         .failure = nobody,
         .missed_call = true},
        {.name = "guest timed out",
         .asked = O::TimedOut,
         .facts = {.guest = true, .prompt_label = guest, .timeout_seconds = 30},
         .reported = O::TimedOut,
         .log = "refused guest 'Ann' (192.168.1.4): nobody at the host answered in 30 s",
         .failure = nobody,
         .hold_guest_group = true},
        {.name = "withdrawn",
         .asked = O::Withdrawn,
         .facts = {.guest = true, .call = true, .asker_gone = true, .prompt_label = guest, .timeout_seconds = 30},
         .reported = O::Withdrawn,
         .log = "guest 'Ann' (192.168.1.4) left before an answer"},
    };
    for (const auto& c : cases) {
        const auto r = resolve_approval(c.asked, c.facts);
        EXPECT_EQ(r.reported, c.reported) << c.name;
        EXPECT_EQ(r.log, c.log) << c.name;
        ASSERT_EQ(r.failure.has_value(), c.failure.has_value()) << c.name;
        if (r.failure) {
            EXPECT_EQ(r.failure->tag, c.failure->tag) << c.name;
            EXPECT_EQ(r.failure->text, c.failure->text) << c.name;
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
