#include "orbenvaile/session/host_approvals.hpp"

#include "orbenvaile/session/host_limits.hpp"

namespace orbenvaile::session {

ApprovalResult resolve_approval(ApprovalEnding asked, const ApprovalFacts& facts) {
    ApprovalResult r;
    switch (asked) {
        case ApprovalEnding::Denied:
            r.reported = ApprovalEnding::Denied;
            r.hold_guest_group = facts.guest;
            r.log = "denied " + facts.prompt_label;
            r.failure = Refusal{"the person at the host said no", "denied"};
            break;
        case ApprovalEnding::TimedOut:
            r.reported = ApprovalEnding::TimedOut;
            r.hold_guest_group = facts.guest;
            r.log = "refused " + facts.prompt_label + ": nobody at the host answered in " +
                    std::to_string(facts.timeout_seconds) + " s";
            r.missed_call = facts.call;
            r.failure = Refusal{"nobody at the host answered", "timed out"};
            break;
        case ApprovalEnding::Withdrawn:
            r.reported = ApprovalEnding::Withdrawn;
            r.log = facts.prompt_label + " left before an answer";
            break;
        case ApprovalEnding::Allowed:
            if (facts.device_revoked || facts.asker_gone) {
                r.reported = ApprovalEnding::Withdrawn;
                r.log = facts.prompt_label + " left before an answer";
            } else {
                r.reported = ApprovalEnding::Allowed;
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
