#include <algorithm>

#include "Orbenvaile/LiveLog/CleanText.hpp"
#include "Orbenvaile/calls/CallDriver.hpp"

namespace Orbenvaile::calls {

namespace ev = events;

namespace {

constexpr const char* hangUpFirst = "Hang up first.";
constexpr const char* notOnline = "That person is not online.";

bool connected(Machine& m) { return std::holds_alternative<oe::CallMachineState::connected>(m.state().value); }

}  // namespace

bool CallDriver::directoryStale() const {
    const auto readAt = d_.directory.readAtMs();
    const auto nowMs = d_.clock.wallMs();
    return !readAt || nowMs - *readAt >= 10'000 || *readAt > nowMs;
}

dispatch::Async<> CallDriver::freshDirectory() {
    if (directoryStale()) co_await d_.directory.refresh();
}

dispatch::Async<std::optional<AccountCredential>> CallDriver::callCredential(const Person& person) {
    const auto mac = d_.directory.mac(person.id);
    if (!mac) co_return std::nullopt;
    auto credential = co_await d_.directory.ensureRegistered(*mac);
    if (!credential) throw CoreError::notSignedIn();
    co_return credential;
}

dispatch::Async<> CallDriver::placeCall(std::string personID, bool share) {
    seq_.check();
    // A call that comes into being while this waits is left alone: this attempt gives way.
    const auto before = call_;
    co_await freshDirectory();
    if (call_ && call_ != before) throw CoreError::notAllowed(hangUpFirst);
    const Person* found = findPerson(personID);
    if (!found) throw CoreError::notAllowed(notOnline);
    const Person person = *found;
    if (!d_.directory.mac(person.id) && phones(person).empty()) throw CoreError::notAllowed(notOnline);
    if (call_) {
        if (connected(*call_->machine) && call_->isHub) {
            call_->machine->addPerson(person.id, person.name);
            syncCall();
        } else if (connected(*call_->machine)) {
            askHubToAdd(person, call_);
        } else {
            throw CoreError::notAllowed("Wait until the call is connected.");
        }
        co_return;
    }
    const auto credential = co_await callCredential(person);
    if (call_) throw CoreError::notAllowed(hangUpFirst);
    auto call = std::make_shared<LiveCall>(d_.machines.outgoing(person.id, person.name), person.uid.value_or(person.id),
                                           now());
    call->shareOnConnect = share;
    call->snapshot.phase = CallPhase::calling;
    call->snapshot.invited = {person.id};
    call_ = call;
    try {
        linkDevices(person, call, credential, false);
    } catch (...) {
        if (call_ == call) call_.reset();
        throw;
    }
    syncCall();
}

dispatch::Async<> CallDriver::ringIntoCall(oe::CallPerson invited, std::weak_ptr<LiveCall> weakCall) {
    co_await freshDirectory();
    auto call = weakCall.lock();
    if (!call || call_ != call) co_return;
    const Person* found = findPerson(invited.id);
    if (!found || (!d_.directory.mac(found->id) && phones(*found).empty())) {
        call->machine->personDeclined(invited.id, oe::CallEndReason::failed);
        syncCall();
        co_return;
    }
    const Person person = *found;
    call->snapshot.invited.push_back(person.id);
    publishCall();
    std::optional<AccountCredential> credential;
    bool failed = false;
    try {
        credential = co_await callCredential(person);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        call->machine->personDeclined(invited.id, oe::CallEndReason::failed);
        if (call_ == call) syncCall();
        co_return;
    }
    if (call_ != call) co_return;
    try {
        linkDevices(person, call, credential, true);
    } catch (...) {
        call->machine->personDeclined(invited.id, oe::CallEndReason::failed);
        syncCall();
        co_return;
    }
    startCallAudio();
}

void CallDriver::askHubToAdd(const Person& person, const std::shared_ptr<LiveCall>& call) {
    if (!call->linksOf(person.id).empty()) return;
    if (person.uid) {
        std::shared_ptr<CallLink> streaming;
        for (const auto& [key, link] : call->links) {
            if (link->isStreaming) {
                streaming = link;
                break;
            }
        }
        if (streaming && streaming->engine) {
            streaming->engine->callAdd(*person.uid, person.name);
            log("call: asked the hub to add " + person.name);
            auto& invited = call->snapshot.invited;
            if (std::find(invited.begin(), invited.end(), person.id) == invited.end()) {
                invited.push_back(person.id);
                publishCall();
                std::weak_ptr<LiveCall> weakCall = call;
                const auto alive = owner_.ref();
                const auto id = person.id;
                expiries_.push_back(d_.main.after(30'000'000, [this, weakCall, alive, id] {
                    const auto c = weakCall.lock();
                    if (!alive || !c || call_ != c) return;
                    removeInvited(id);
                    publishCall();
                }));
            }
            return;
        }
    }
    throw CoreError::notAllowed(person.name + " cannot be added from this Mac right now.");
}

dispatch::Async<> CallDriver::joinCall(std::string callID) {
    seq_.check();
    if (call_) throw CoreError::notAllowed(hangUpFirst);
    co_await freshDirectory();
    if (call_) throw CoreError::notAllowed(hangUpFirst);
    const Person* found = nullptr;
    std::optional<oe::MacRecord> mac;
    for (const auto& p : d_.directory.people()) {
        if (p.callID && *p.callID == callID) {
            if (auto m = d_.directory.mac(p.id)) {
                found = &p;
                mac = std::move(m);
                break;
            }
        }
    }
    if (!found) throw CoreError::notAllowed("That call is not reachable.");
    const Person person = *found;
    const auto credential = co_await d_.directory.ensureRegistered(*mac);
    // A call that rang in meanwhile keeps ringing; this knock gives way.
    if (call_) throw CoreError::notAllowed(hangUpFirst);
    if (!credential) throw CoreError::notSignedIn();
    auto call = std::make_shared<LiveCall>(d_.machines.askToJoin(person.id, person.name),
                                           person.uid.value_or(person.id), now());
    call->snapshot.phase = CallPhase::calling;
    call->snapshot.pendingJoinRequest = callID;
    call_ = call;
    auto options = linkOptions(mac->address, mac->port, mac->key);
    options.account = credential;
    try {
        auto link = openLink(person, person.id, options, " (call)");
        call->links[person.id] = link;
    } catch (...) {
        if (call_ == call) call_.reset();
        throw;
    }
    syncCall();
}

void CallDriver::hangUp() {
    seq_.check();
    if (!call_) return;
    const auto call = call_;
    auto& m = *call->machine;
    if (std::holds_alternative<oe::CallMachineState::ringing>(m.state().value) &&
        m.direction() == oe::CallDirection::incoming) {
        m.decline();
    } else {
        m.hangUp();
    }
    syncCall();
    if (call_ == call) endCall(oe::CallEndReason::hungUp);
}

void CallDriver::endCall(oe::CallEndReason reason) {
    seq_.check();
    if (!call_) return;
    const auto call = call_;
    call->timer.cancel();
    expiries_.clear();
    const auto host = d_.host.engine();
    for (const auto& [id, p] : call->waiting) {
        if (host) host->deny(id);
        emit(ev::IncomingCallEnded{"approval-" + std::to_string(id)});
    }
    if (call->answeredRing && host) {
        // The ring was taken but its call never reached: the caller hears that, not a no.
        const bool unreached = reason == oe::CallEndReason::failed || reason == oe::CallEndReason::noAnswer;
        if (unreached) {
            host->denyUnreached(*call->answeredRing);
        } else {
            host->deny(*call->answeredRing);
        }
    }
    const auto links = call->links;
    for (const auto& [key, link] : links) {
        if (!link->everStreamed && link->engine) link->engine->stopRinging(false);
    }
    for (const auto& [key, link] : links) d_.viewers.end(link->id);
    for (const auto& id : call->shareViewers) {
        if (d_.viewers.has(id)) d_.viewers.end(id);
    }
    for (const auto& [session, p] : call->sessions) {
        d_.host.stopStreaming(session);
        if (host) host->closeViewer(session, "call ended");
    }
    if (call->shareInvitation && host) host->setInvitations({});
    // Whoever came in with the share's invitation watches only while the call lasts.
    if (host) {
        for (const auto session : d_.host.invitedSessions()) host->closeViewer(session, "call ended");
    }
    d_.host.setCallAudio(nullptr, {});
    if (call->player) call->player->stop();
    audio_.stop();
    resetCameras();
    auto& m = *call->machine;
    const auto peer = m.peer();
    if (!call->snapshot.connectedAt) {
        if (m.direction() == oe::CallDirection::outgoing) {
            if (reason == oe::CallEndReason::declined) emit(ev::Failure{peer.name + " declined the call."});
            if (reason == oe::CallEndReason::notDisturbed) {
                emit(ev::Failure{peer.name + " does not want to be disturbed."});
            }
            // A ring that never reached the person, or that nobody took, says why as well.
            if (reason == oe::CallEndReason::failed || reason == oe::CallEndReason::noAnswer) {
                const bool why = reason == oe::CallEndReason::failed && call->refusal && !call->refusal->empty();
                const std::string detail = why ? viewerReason(*call->refusal) : reasonText(reason);
                // Whoever knocked on a running call, or took a ring into one, and did not get there
                // is the one left out: the call's carrier did not fail to join anything.
                if (call->answeredRing || call->snapshot.pendingJoinRequest) {
                    emit(ev::Failure{peer.name + "'s call cannot be reached from this Mac (" + detail + ")."});
                } else {
                    emit(ev::Failure{peer.name + " did not join (" + detail + ")."});
                }
            }
        }
    } else if (d_.account) {
        oe::CallHistoryRecord record;
        record.id = d_.media.newUUID();
        record.direction = m.direction();
        record.peer = peer.name;
        record.access = "call";
        record.address = peer.id;
        record.startedAtMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(call->snapshot.connectedAt->time_since_epoch()).count();
        record.endedAtMs = d_.clock.wallMs();
        record.audio = true;
        record.microphone = true;
        record.control = false;
        record.endReason = reasonText(reason);
        try {
            d_.account->addCall(record);
        } catch (...) {
        }
    }
    log("call ended: " + reasonText(reason));
    call_.reset();
    emit(ev::Call{CallSnapshot::idle()});
    const auto alive = owner_.ref();
    d_.main.post([this, alive] {
        if (alive) dispatch::spawn(publishQuietly(d_.directory));
    });
}

}  // namespace Orbenvaile::calls
