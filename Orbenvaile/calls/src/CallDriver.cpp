#include "Orbenvaile/calls/CallDriver.hpp"

#include <algorithm>
#include <cstdio>

namespace Orbenvaile::calls {

namespace ev = events;
using E = oe::CallMachineEvent;

namespace {

std::string approvalID(std::uint64_t id) { return "approval-" + std::to_string(id); }

bool isConnected(Machine& machine) {
    return std::holds_alternative<oe::CallMachineState::connected>(machine.state().value);
}

void eraseAll(std::vector<std::string>& list, const std::string& id) {
    list.erase(std::remove(list.begin(), list.end(), id), list.end());
}

const oe::CallPerson* personOf(const E& event) {
    return std::visit(
        [](const auto& e) -> const oe::CallPerson* {
            using T = std::decay_t<decltype(e)>;
            if constexpr (requires { e.person; }) {
                return &e.person;
            } else if constexpr (requires { e.caller; }) {
                return &e.caller;
            } else {
                (void)sizeof(T);
                return nullptr;
            }
        },
        event.value);
}

// The approvals still waiting for one person.
std::vector<std::uint64_t> waitingOf(const LiveCall& call, const std::string& personID) {
    std::vector<std::uint64_t> ids;
    for (const auto& [id, p] : call.waiting) {
        if (p == personID) ids.push_back(id);
    }
    return ids;
}

// Whether a letting-in or keeping-out of the person comes in the same turn.
bool answersLater(const std::vector<E>& all, const std::string& personID) {
    return std::any_of(all.begin(), all.end(), [&](const E& e) {
        if (const auto* l = std::get_if<E::letIn>(&e.value)) return l->person.id == personID;
        if (const auto* k = std::get_if<E::keepOut>(&e.value)) return k->person.id == personID;
        return false;
    });
}

}  // namespace

dispatch::Async<> publishQuietly(Directory& directory) {
    try {
        co_await directory.publishThisMac(false);
    } catch (...) {
    }
}

std::string reasonText(oe::CallEndReason reason) {
    switch (reason) {
        case oe::CallEndReason::hungUp: return "hung up";
        case oe::CallEndReason::declined: return "declined";
        case oe::CallEndReason::noAnswer: return "no answer";
        case oe::CallEndReason::notDisturbed: return "do not disturb";
        case oe::CallEndReason::callerGaveUp: return "the caller hung up";
        case oe::CallEndReason::answeredElsewhere: return "answered elsewhere";
        case oe::CallEndReason::failed: return "it did not connect";
    }
    return "hung up";
}

LiveCall::LiveCall(std::shared_ptr<Machine> m, std::string uid, WallTime now)
    : machine(std::move(m)), hubUID(std::move(uid)), startedAt(now) {
    snapshot.id = "call-" + hubUID;
}

std::vector<std::shared_ptr<CallLink>> LiveCall::linksOf(const std::string& personID) const {
    std::vector<std::shared_ptr<CallLink>> out;
    for (const auto& [key, link] : links) {
        if (key == personID || key.rfind(personID + "#", 0) == 0) out.push_back(link);
    }
    return out;
}

bool LiveCall::hasLink(const CallLink& link) const {
    return std::any_of(links.begin(), links.end(), [&](const auto& e) { return e.second.get() == &link; });
}

void LiveCall::removeLink(const CallLink& link) {
    std::erase_if(links, [&](const auto& e) { return e.second.get() == &link; });
}

CallDriver::CallDriver(Deps deps) : d_(std::move(deps)), audio_(d_.main, d_.media, d_.log) {}

CallDriver::~CallDriver() {
    if (call_) call_->timer.cancel();
    closeCamera();
}

void CallDriver::emit(CoreEvent event) const {
    if (d_.emit) d_.emit(std::move(event));
}

void CallDriver::log(const std::string& line) const {
    if (d_.log) d_.log(line);
}

WallTime CallDriver::now() const { return WallTime(std::chrono::milliseconds(d_.clock.wallMs())); }

const Person* CallDriver::findPerson(const std::string& id) const {
    for (const auto& p : d_.directory.people()) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

Person CallDriver::barePerson(const oe::CallPerson& p) const {
    if (const auto* known = findPerson(p.id)) return *known;
    Person person;
    person.id = p.id;
    person.name = p.name;
    person.isOnline = true;
    return person;
}

Person CallDriver::person(const std::optional<std::string>& uid, const std::string& name) const {
    seq_.check();
    if (uid) {
        for (const auto& p : d_.directory.people()) {
            if (p.uid == uid) return p;
        }
    }
    Person person;
    person.id = uid ? "uid-" + *uid : "guest-" + name;
    person.name = name;
    person.uid = uid;
    person.isOnline = true;
    return person;
}

std::vector<oe::PhoneRecord> CallDriver::phones(const Person& person) const {
    seq_.check();
    if (!person.uid) return {};
    return d_.directory.phones(*person.uid);
}

void CallDriver::approve(std::uint64_t id) const {
    if (auto host = d_.host.engine()) host->approve(id, false);
}

void CallDriver::deny(std::uint64_t id) const {
    if (auto host = d_.host.engine()) host->deny(id);
}

void CallDriver::removeInvited(const std::string& id) {
    if (call_) eraseAll(call_->snapshot.invited, id);
}

// The synchronisation step.

void CallDriver::syncCall() {
    seq_.check();
    if (!call_) return;
    const auto call = call_;
    const auto list = call->machine->events();
    for (const auto& event : list) {
        if (const auto* ended = std::get_if<E::ended>(&event.value)) {
            endCall(ended->reason);
            return;
        }
        carryOut(event, list);
        if (call_ != call) return;  // an event's work ended or replaced the call
    }
    call->timer.cancel();
    if (const auto ms = call->machine->nextTimeoutMs()) {
        std::weak_ptr<LiveCall> weakCall = call;
        const auto alive = owner_.ref();
        call->timer = d_.main.after(dispatch::Micros((*ms + 5) * 1000), [this, weakCall, alive] {
            const auto c = weakCall.lock();
            if (!alive || !c || call_ != c) return;
            syncCall();
        });
    }
    publishCall();
}

void CallDriver::carryOut(const E& event, const std::vector<E>& all) {
    auto& call = *call_;
    auto& snap = call.snapshot;
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, E::ring> || std::is_same_v<T, E::joinRequested>) {
                offerIncoming(call, *personOf(event), std::is_same_v<T, E::ring>);
            } else if constexpr (std::is_same_v<T, E::stopRinging>) {
                for (const auto& [id, p] : call.waiting) emit(ev::IncomingCallEnded{approvalID(id)});
            } else if constexpr (std::is_same_v<T, E::answer>) {
                settleAllWaiting(call, true);
            } else if constexpr (std::is_same_v<T, E::decline>) {
                settleAllWaiting(call, false);
            } else if constexpr (std::is_same_v<T, E::connected>) {
                callConnected(call);
            } else if constexpr (std::is_same_v<T, E::missed>) {
                recordMissedCall(e.caller.id, e.caller.name, e.atUnixMs);
            } else if constexpr (std::is_same_v<T, E::invite>) {
                ringLater(e.person);
            } else if constexpr (std::is_same_v<T, E::inviteEnded>) {
                endInvite(call, e.person, e.reason);
            } else if constexpr (std::is_same_v<T, E::personJoined>) {
                eraseAll(snap.invited, e.person.id);
                if (std::find(snap.participants.begin(), snap.participants.end(), e.person.id) ==
                    snap.participants.end()) {
                    snap.participants.push_back(e.person.id);
                }
            } else if constexpr (std::is_same_v<T, E::personLeft>) {
                eraseAll(snap.participants, e.person.id);
                if (snap.sharerID == e.person.id) snap.sharerID.reset();
            } else if constexpr (std::is_same_v<T, E::joinRequestClosed>) {
                // A request answered by a later event of the same turn keeps its approval waiting.
                const bool answered = answersLater(all, e.person.id);
                for (const auto id : waitingOf(call, e.person.id)) {
                    emit(ev::IncomingCallEnded{approvalID(id)});
                    if (!answered) call.waiting.erase(id);
                }
            } else if constexpr (std::is_same_v<T, E::letIn>) {
                settleWaiting(call, e.person.id, true);
            } else if constexpr (std::is_same_v<T, E::keepOut>) {
                settleWaiting(call, e.person.id, false);
            }
        },
        event.value);
}

void CallDriver::offerIncoming(const LiveCall& call, const oe::CallPerson& who, bool ring) {
    const auto ids = waitingOf(call, who.id);
    if (ids.empty()) return;
    IncomingCall incoming;
    incoming.id = approvalID(ids.front());
    incoming.caller = barePerson(who);
    if (ring) {
        incoming.kind = IncomingKind::call;
        incoming.addedToCall = call.hubMacID.has_value();
    } else {
        incoming.kind = IncomingKind::joinRequest;
    }
    emit(ev::IncomingCallOffered{incoming});
}

void CallDriver::settleAllWaiting(LiveCall& call, bool approved) {
    for (const auto& [id, p] : call.waiting) {
        if (approved) {
            approve(id);
        } else {
            deny(id);
        }
    }
    call.waiting.clear();
}

void CallDriver::settleWaiting(LiveCall& call, const std::string& personID, bool approved) {
    for (const auto id : waitingOf(call, personID)) {
        if (approved) {
            approve(id);
        } else {
            deny(id);
        }
        call.waiting.erase(id);
    }
}

void CallDriver::callConnected(LiveCall& call) {
    auto& snap = call.snapshot;
    if (call.answeredRing) {
        const auto ring = *call.answeredRing;
        call.answeredRing.reset();
        deny(ring);
    }
    snap.phase = CallPhase::connected;
    snap.connectedAt = now();
    snap.pendingJoinRequest.reset();
    auto ids = snap.participants;
    for (const auto& [key, link] : call.links) ids.push_back(link->personID);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    snap.participants = ids;
    for (const auto& [key, link] : call.links) eraseAll(snap.invited, link->personID);
    startCallAudio();
    const auto alive = owner_.ref();
    d_.main.post([this, alive] {
        if (alive) dispatch::spawn(publishQuietly(d_.directory));
    });
    if (call.shareOnConnect) {
        call.shareOnConnect = false;
        d_.main.post([this, alive] {
            if (!alive) return;
            dispatch::spawn([](CallDriver& self) -> dispatch::Async<> {
                try {
                    co_await self.shareScreenInCall(true);
                } catch (...) {
                }
            }(*this));
        });
    }
}

void CallDriver::ringLater(const oe::CallPerson& person) {
    std::weak_ptr<LiveCall> weakCall = call_;
    const auto alive = owner_.ref();
    d_.main.post([this, alive, weakCall, person] {
        if (alive) dispatch::spawn(ringIntoCall(person, weakCall));
    });
}

void CallDriver::endInvite(LiveCall& call, const oe::CallPerson& person, oe::CallEndReason reason) {
    eraseAll(call.snapshot.invited, person.id);
    for (const auto& link : call.linksOf(person.id)) {
        if (!link->everStreamed && link->engine) link->engine->stopRinging(false);
        call.removeLink(*link);
        d_.viewers.end(link->id);
    }
    if (reason != oe::CallEndReason::noAnswer) {
        const auto* known = findPerson(person.id);
        const std::string name = known ? known->name : person.name;
        emit(ev::Failure{name + " did not join (" + reasonText(reason) + ")."});
    }
}

void CallDriver::publishCall() {
    seq_.check();
    updateMicTargets();
    syncCamera();
    if (!call_) return;
    auto& snap = call_->snapshot;
    snap.isMuted = audio_.muted();
    snap.isCameraOn = cameraWanted();
    snap.cameras = cameraList();
    emit(ev::Call{snap});
}

void CallDriver::setMuted(bool muted) {
    seq_.check();
    audio_.setMuted(muted);
    publishCall();
}

void CallDriver::updateMicTargets() {
    MicTargets next;
    if (call_) {
        for (const auto& [key, link] : call_->links) {
            if (link->isStreaming && link->engine) next.links.push_back(link->engine);
        }
        for (const auto& [session, p] : call_->sessions) next.sessions.push_back(session);
    }
    std::lock_guard lock(targetsLock_);
    targets_ = std::move(next);
}

CallDriver::MicTargets CallDriver::micTargets() const {
    std::lock_guard lock(targetsLock_);
    return targets_;
}

void CallDriver::startCallAudio() {
    if (!call_) return;
    if (!isConnected(*call_->machine) && call_->sessions.empty()) return;
    const auto alive = owner_.ref();
    auto host = d_.host.engine();
    audio_.start([this, alive, host](const Bytes& packet) {
        if (alive) sendMicrophonePacket(packet, host);
    });
}

void CallDriver::sendMicrophonePacket(const Bytes& packet, const std::shared_ptr<HostEngineApi>& host) const {
    const auto targets = micTargets();
    for (const auto& engine : targets.links) engine->sendAudio(packet);
    if (host) {
        for (const auto session : targets.sessions) host->submitAudio(session, 1, packet);
    }
}

}  // namespace Orbenvaile::calls
