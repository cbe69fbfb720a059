#include "orbenvaile/session/host_machine.hpp"
#include "orbenvaile/session/text.hpp"

namespace orbenvaile::session {

void HostMachine::ask_person(std::uint64_t connection, ApprovalRequest request, Admission admission, bool guest,
                             std::string prompt_label, std::string name_label, std::uint64_t now_us) {
    Connection* c = find(connection);
    if (!c) {
        asking_ = false;
        return;
    }
    wire::Pending pending{request.timeout_seconds, std::nullopt};
    if (request.call && !guest && c->protocol == Protocol::Ov1) pending.ring_end = true;
    send_now(*c, pending);
    log(prompt_label + " asks to view and control this Mac; waiting " + std::to_string(request.timeout_seconds) +
        " s for an answer");
    PendingApproval p;
    p.request = request;
    p.prompt_label = std::move(prompt_label);
    p.name_label = std::move(name_label);
    p.admission = std::move(admission);
    p.deadline.start(now_us + config_.approval_timeout_us);
    p.guest = guest;
    c->pending_approval = std::move(p);
    push(host_out::ApprovalRequested{std::move(request)});
}

void HostMachine::finish_approval(std::uint64_t connection, ApprovalOutcome outcome, bool allow_control,
                                  std::uint64_t now_us) {
    HostStep step(*this, now_us);
    end_approval(connection, outcome, allow_control, now_us);
}

void HostMachine::deny_unreached(std::uint64_t connection, std::uint64_t now_us) {
    HostStep step(*this, now_us);
    end_approval(connection, ApprovalOutcome::Denied, false, now_us, true);
}

// A request ends once: the approval is taken off the connection before anything else happens.
void HostMachine::end_approval(std::uint64_t connection, ApprovalOutcome outcome, bool allow_control,
                               std::uint64_t now_us, bool unreached) {
    Connection* c = find(connection);
    if (!c || !c->pending_approval) return;
    PendingApproval p = std::move(*c->pending_approval);
    c->pending_approval.reset();
    asking_ = false;

    ApprovalFacts facts;
    facts.guest = p.guest;
    facts.call = p.request.call;
    facts.asker_gone = c->dropped || c->channel.close_reason() || c->channel.broken();
    facts.device_revoked = p.request.account && p.admission.device &&
                           revoked_devices_.count(sha256_hex(p.admission.device->public_key)) > 0;
    facts.unreached = unreached;
    facts.prompt_label = p.prompt_label;
    facts.timeout_seconds = static_cast<std::uint64_t>(p.request.timeout_seconds);
    const ApprovalResult r = resolve_approval(outcome, facts);
    if (r.hold_guest_group) refused_guests_.insert(c->address_group, now_us);
    log(r.log);
    if (r.missed_call) push(host_out::MissedCall{p.name_label, c->address});
    if (r.failure) send_failure(connection, r.failure->tag, r.failure->text, now_us);
    if (r.admit) admit(connection, p.admission, true, !allow_control, now_us);
    push(host_out::ApprovalResolved{connection, r.reported});
}

void HostMachine::on_ring_end(std::uint64_t connection, const wire::RingEnd& ring_end, std::uint64_t now_us) {
    if (ring_end.answered_elsewhere) {
        if (answered_elsewhere_.size() >= 32) answered_elsewhere_.pop_front();
        answered_elsewhere_.push_back(connection);
        log("the caller stopped ringing here: answered on another device");
    }
    protocol_fault(connection, "the caller stopped ringing", now_us);
}

}  // namespace orbenvaile::session
