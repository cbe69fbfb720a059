#include <algorithm>
#include <charconv>

#include "Orbenvaile/calls/CallDriver.hpp"

namespace Orbenvaile::calls {

namespace ev = events;

namespace {
bool connected(Machine& m) { return std::holds_alternative<oe::CallMachineState::connected>(m.state().value); }
bool ringing(Machine& m) { return std::holds_alternative<oe::CallMachineState::ringing>(m.state().value); }
}  // namespace

void CallDriver::incomingCallRequest(const oe::ApprovalRequest& request) {
    seq_.check();
    const auto uid = request.account ? std::optional<std::string>(request.account->uid) : std::nullopt;
    const Person who = person(uid, request.name);
    if (call_) {
        const bool hubConnected = call_->isHub && connected(*call_->machine);
        if (hubConnected && admitRungInPerson(request, who)) return;
        if (hubConnected && !request.joinCall) {
            call_->waiting[request.id] = who.id;
            call_->machine->joinRequested(who.id, who.name);
            syncCall();
            return;
        }
        deny(request.id);
        return;
    }
    if (!request.account || request.guest) {
        deny(request.id);
        return;
    }
    auto machine = d_.machines.incoming(who.id, who.name);
    const std::string hubUID =
        request.joinCall ? request.account->uid : d_.directory.accountUid().value_or("me");
    auto call = std::make_shared<LiveCall>(std::move(machine), hubUID, now());
    call->isHub = !request.joinCall;
    if (request.joinCall) call->hubMacID = request.account->deviceId;
    call->waiting[request.id] = who.id;
    call_ = call;
    syncCall();
}

bool CallDriver::admitRungInPerson(const oe::ApprovalRequest& request, const Person& who) {
    if (request.guest || !request.account) return false;
    const auto& invited = call_->snapshot.invited;
    if (std::find(invited.begin(), invited.end(), who.id) == invited.end()) return false;
    const auto call = call_;
    for (const auto& link : call->linksOf(who.id)) {
        if (link->everStreamed) continue;
        if (link->engine) link->engine->stopRinging(true);
        call->removeLink(*link);
        d_.viewers.end(link->id);
    }
    call->machine->personJoined(who.id, who.name);
    approve(request.id);
    log("call: " + who.name + " joins the call they were rung into");
    syncCall();
    return true;
}

void CallDriver::callRequestResolved(std::uint64_t id, oe::ApprovalOutcome outcome) {
    seq_.check();
    if (!call_) return;
    const auto it = call_->waiting.find(id);
    if (it == call_->waiting.end()) return;
    if (outcome == oe::ApprovalOutcome::allowed) return;
    const std::string personID = it->second;
    call_->waiting.erase(it);
    if (ringing(*call_->machine)) {
        bool elsewhere = false;
        if (outcome == oe::ApprovalOutcome::withdrawn) {
            if (auto host = d_.host.engine()) elsewhere = host->ringAnsweredElsewhere(id);
        }
        call_->machine->remoteEnded(elsewhere);
    } else {
        call_->machine->joinRequestClosed(personID);
    }
    syncCall();
}

bool CallDriver::callHasPendingRequest(const std::string& address) const {
    seq_.check();
    if (!call_ || !call_->isHub || !connected(*call_->machine)) return false;
    const auto& approvals = d_.host.approvals();
    return std::any_of(call_->waiting.begin(), call_->waiting.end(), [&](const auto& entry) {
        const auto it = approvals.find(entry.first);
        return it != approvals.end() && it->second.address == address;
    });
}

dispatch::Async<> CallDriver::answerJoinRequest(std::string id, bool letIn) {
    seq_.check();
    static constexpr std::string_view prefix = "approval-";
    std::optional<std::uint64_t> request;
    if (id.rfind(prefix, 0) == 0 && id.size() > prefix.size()) {
        std::uint64_t value = 0;
        const char* first = id.data() + prefix.size();
        const char* last = id.data() + id.size();
        const auto [end, ec] = std::from_chars(first, last, value);
        if (ec == std::errc() && end == last && std::all_of(first, last, [](char c) { return c >= '0' && c <= '9'; })) {
            request = value;
        }
    }
    if (!call_ || !request || !call_->waiting.contains(*request)) {
        emit(ev::IncomingCallEnded{id});
        co_return;
    }
    const auto call = call_;
    const std::string personID = call->waiting[*request];
    if (ringing(*call->machine)) {
        if (letIn && call->hubMacID) {
            co_await answerRingIntoCall(call, *request);
            co_return;
        }
        if (letIn) {
            call->machine->accept();
        } else {
            call->machine->decline();
        }
    } else if (letIn) {
        call->machine->letIn(personID);
    } else {
        call->machine->keepOut(personID);
    }
    syncCall();
}

std::optional<oe::MacRecord> CallDriver::hubMac(const LiveCall& call, const std::string& peerID) const {
    seq_.check();
    if (call.hubMacID) {
        for (const auto& mac : d_.directory.macs()) {
            if (mac.id == *call.hubMacID && mac.online && mac.usable) return mac;
        }
    }
    for (const auto& p : d_.directory.people()) {
        if (p.id == peerID && p.callID) return d_.directory.mac(p.id);
    }
    return std::nullopt;
}

dispatch::Async<> CallDriver::answerRingIntoCall(std::shared_ptr<LiveCall> call, std::uint64_t ring) {
    const auto peer = call->machine->peer();
    // Taken here but not reached: the caller hears that she could not connect, not that she said no.
    const auto denyUnreached = [&] {
        if (auto host = d_.host.engine()) host->denyUnreached(ring);
    };
    const auto unreachable = [&] {
        if (call->waiting.erase(ring) > 0) {
            denyUnreached();
            emit(ev::IncomingCallEnded{"approval-" + std::to_string(ring)});
        }
        call->machine->decline();
        syncCall();
        emit(ev::Failure{peer.name + "'s call cannot be reached from this Mac."});
    };
    // The hub may have started again on another port since an old read: that read is not trusted.
    std::optional<oe::MacRecord> mac;
    if (!directoryStale()) mac = hubMac(*call, peer.id);
    if (!mac) {
        co_await d_.directory.refresh();
        if (call_ != call) co_return;
        mac = hubMac(*call, peer.id);
    }
    if (!mac) {
        unreachable();
        co_return;
    }
    const auto credential = co_await d_.directory.ensureRegistered(*mac);
    if (call_ != call) co_return;
    if (!credential) {
        unreachable();
        co_return;
    }
    call->timer.cancel();
    emit(ev::IncomingCallEnded{"approval-" + std::to_string(ring)});
    auto knock = std::make_shared<LiveCall>(d_.machines.askToJoin(peer.id, peer.name), call->hubUID, now());
    knock->answeredRing = ring;
    knock->snapshot.phase = CallPhase::calling;
    call_ = knock;
    auto options = linkOptions(mac->address, mac->port, mac->key);
    options.account = credential;
    const Person who = barePerson(peer);
    std::shared_ptr<CallLink> link;
    try {
        link = openLink(who, peer.id, options, " (call)");
    } catch (...) {
        denyUnreached();
        call_.reset();
        emit(ev::Call{CallSnapshot::idle()});
        emit(ev::Failure{peer.name + "'s call cannot be reached from this Mac."});
        co_return;
    }
    knock->links[peer.id] = link;
    log("call: joining " + peer.name + "'s call");
    syncCall();
}

// Missed calls.

void CallDriver::recordMissedCall(const std::string& from, const std::string& name, std::int64_t atMs) {
    seq_.check();
    const std::string id = d_.media.newUUID();
    if (d_.account) {
        oe::CallHistoryRecord record;
        record.id = id;
        record.direction = oe::CallDirection::incoming;
        record.peer = name;
        record.access = "call";
        record.address = from;
        record.startedAtMs = atMs;
        record.endedAtMs = atMs;
        record.endReason = "missed";
        try {
            d_.account->addCall(record);
        } catch (...) {
        }
    }
    log("call: missed call from " + name);
    emit(ev::MissedCallEvent{MissedCall{id, from, name, WallTime(std::chrono::milliseconds(atMs)), false}});
}

void CallDriver::loadMissedCalls() {
    seq_.check();
    if (!d_.account) return;
    const std::int64_t cutoffMs = d_.clock.wallMs() - 86'400'000;
    std::vector<oe::CallHistoryRecord> history;
    try {
        history = d_.account->calls();
    } catch (...) {
        return;
    }
    for (auto it = history.rbegin(); it != history.rend(); ++it) {
        if (it->endReason != std::optional<std::string>("missed")) continue;
        if (it->startedAtMs <= cutoffMs) continue;
        if (!missedShown_.insert(it->id).second) continue;
        emit(ev::MissedCallEvent{
            MissedCall{it->id, it->address, it->peer, WallTime(std::chrono::milliseconds(it->startedAtMs)), false}});
    }
}

}  // namespace Orbenvaile::calls
