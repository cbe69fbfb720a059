// How a request put to the person at this Mac ends: what is logged, told and reported.
// The host machine carries out the result; only one request is open at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "orbenvaile/session/host_refusals.hpp"
#include "orbenvaile/session/host_types.hpp"

namespace orbenvaile::session {

struct ApprovalFacts {
    bool guest = false;           // a refused guest's address group is held for a minute
    bool call = false;            // a call that timed out is reported as missed
    bool device_revoked = false;  // an account whose device was revoked while it waited
    bool asker_gone = false;      // dropped, refused or broken meanwhile
    bool unreached = false;       // denied because this side could not reach the call it was rung into
    std::string prompt_label;
    std::uint64_t timeout_seconds = 0;
};

struct ApprovalResult {
    ApprovalOutcome reported = ApprovalOutcome::Withdrawn;
    std::string log;
    std::optional<Refusal> failure;
    bool hold_guest_group = false;
    bool missed_call = false;
    bool admit = false;
};

ApprovalResult resolve_approval(ApprovalOutcome asked, const ApprovalFacts& facts);

// The seconds a request stays open, told to the viewer and the person: rounded up.
std::uint64_t approval_timeout_seconds(std::uint64_t approval_timeout_us);

}  // namespace orbenvaile::session
