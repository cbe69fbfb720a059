// The rules that hold between two steps of the host machine. Tests and the fuzz target check them
// after every step; a broken rule names itself.
#include <algorithm>
#include <set>

#include "orbenvaile/session/host_machine.hpp"

namespace orbenvaile::session {

std::string HostMachine::inconsistency() const {
    if (steps_ != 0) return "a step is still open";
    std::set<std::uint64_t> seen;
    for (const auto id : unauthenticated_) {
        const Connection* c = find(id);
        if (!seen.insert(id).second) return "connection " + std::to_string(id) + " is listed twice as unproven";
        if (!c || c->dropped || c->session) return "connection " + std::to_string(id) + " is listed as unproven";
    }
    std::size_t asking = 0;
    for (const auto& [id, c] : connections_) {
        if (auto why = connection_inconsistency(id, c); !why.empty()) return why;
        asking += c.pending_approval.has_value();
    }
    if (asking > 1) return "more than one approval is open";
    if (asking_ != (asking == 1)) return "the asking flag disagrees with the open approvals";
    if (viewers_.size() > config_.max_viewers) return "more viewers than the limit";
    bool watching = false;
    for (const auto& [session, v] : viewers_) {
        if (auto why = viewer_inconsistency(session, v); !why.empty()) return why;
        watching = watching || v.watches_load;
    }
    if (watching != load_watched_) return "the load watch told differs from the viewers'";
    for (const auto session : ready_sessions_)
        if (!viewers_.count(session)) return "a ready session has no viewer";
    for (const auto& [session, voice] : call_voices_)
        if (!viewers_.count(session) || voice < 2 || voice > 199) return "a voice number outlives its session";
    if (controller_ && !viewers_.count(*controller_)) return "the controller has no viewer";
    return {};
}

std::string HostMachine::connection_inconsistency(std::uint64_t id, const Connection& c) const {
    const std::string name = "connection " + std::to_string(id);
    if (c.close_mark != 0 || c.channel.buffered_write_bytes() != 0) return name + " was not flushed";
    if (c.verifying && !c.account) return name + " is verifying no account";
    if ((c.access_offer || c.expected_password_hash) && (!c.verifying || !c.verdict))
        return name + " checks a password outside its verdict";
    if (c.pending_approval && !c.pending_approval->deadline.armed()) return name + " asks without a deadline";
    if (c.grace_deadline.armed() && !c.channel.close_reason() && !c.channel.broken())
        return name + " has a grace deadline but is not closing";
    if (c.session && (!c.hello || !c.secrets.has_keys())) return name + " was admitted without a handshake";
    if (phase(id, c) == Phase::Admitted) {
        const auto v = viewers_.find(*c.session);
        if (v == viewers_.end() || v->second.connection != id) return name + " lost its viewer";
    }
    return {};
}

std::string HostMachine::viewer_inconsistency(std::uint64_t session, const HostViewer& v) const {
    const std::string name = "session " + std::to_string(session);
    if (v.session != session || v.closed) return name + " is filed wrongly";
    const Connection* c = find(v.connection);
    if (!c || c->session != session) return name + " lost its connection";
    if (!v.queued.empty() || !v.link.send.empty()) return name + " was not flushed";
    if (!v.seal || v.link.seal != v.seal.get()) return name + " has no seal on its link";
    if (v.silence.armed() == std::holds_alternative<std::monostate>(v.route))
        return name + "'s silence watch and its route disagree";
    if (v.grants.camera && !(v.grants.audio && v.grants.call)) return name + " takes cameras outside a call";
    if (v.sender.settings.datagram_size + transport::kSealOverhead != v.grants.datagram_bytes())
        return name + " sends datagrams of another size than granted";
    return {};
}

}  // namespace orbenvaile::session
