#include "orbenvaile/session/host_approvals.hpp"

#include "orbenvaile/session/host_limits.hpp"
#include "orbenvaile/session/peer_failures.hpp"

namespace orbenvaile::session {

ApprovalResult resolve_approval(ApprovalOutcome asked, const ApprovalFacts& facts) {
    ApprovalResult r;
    switch (asked) {
        case ApprovalOutcome::Denied:
            r.reported = ApprovalOutcome::Denied;
            r.hold_guest_group = facts.guest;
            r.log = "denied " + facts.prompt_label;
            r.failure =
                Refusal{CloseTag::Denied, facts.unreached ? peer_failure::kCouldNotConnect : peer_failure::kDeclined};
            break;
        case ApprovalOutcome::TimedOut:
            r.reported = ApprovalOutcome::TimedOut;
            r.hold_guest_group = facts.guest;
            r.log = "refused " + facts.prompt_label + ": nobody at the host answered in " +
                    std::to_string(facts.timeout_seconds) + " s";
            r.missed_call = facts.call;
            r.failure = Refusal{CloseTag::TimedOut, peer_failure::kNoAnswer};
            break;
        case ApprovalOutcome::Withdrawn:
            r.reported = ApprovalOutcome::Withdrawn;
            r.log = facts.prompt_label + " left before an answer";
            break;
        case ApprovalOutcome::Allowed:
            if (facts.device_revoked || facts.asker_gone) {
                r.reported = ApprovalOutcome::Withdrawn;
                r.log = facts.prompt_label + " left before an answer";
            } else {
                r.reported = ApprovalOutcome::Allowed;
                r.log = "allowed " + facts.prompt_label;
                r.admit = true;
            }
            break;
    }
    return r;
}

std::uint64_t approval_timeout_seconds(std::uint64_t approval_timeout_us) {
    return whole_seconds_up(approval_timeout_us);
}

}  // namespace orbenvaile::session
