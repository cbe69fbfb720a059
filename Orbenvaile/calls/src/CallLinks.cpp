#include <algorithm>

#include "Orbenvaile/calls/CallDriver.hpp"

namespace Orbenvaile::calls {

namespace {
bool connected(Machine& m) { return std::holds_alternative<oe::CallMachineState::connected>(m.state().value); }
}  // namespace

LinkOptions CallDriver::linkOptions(const std::string& host, std::uint16_t port, const Bytes& key) const {
    LinkOptions o;
    o.host = host;
    o.controlPort = port;
    o.trustedHostKey = key;
    if (const auto size = d_.viewers.screenSize()) {
        o.width = size->first;
        o.height = size->second;
    }
    o.audio = o.controlStatus = o.call = o.draw = o.adaptiveRate = o.camera = true;
    o.clipboard = o.files = o.pausesVideo = o.joinCall = false;
    o.build = d_.config.build;
    if (d_.config.relayUsable()) o.fallback = std::make_pair(d_.config.relayHost, d_.config.relayPort);
    return o;
}

std::shared_ptr<CallLink> CallDriver::openLink(const Person& person, const std::string& key, LinkOptions options,
                                               std::string logSuffix) {
    LinkSpec spec;
    spec.logSuffix = std::move(logSuffix);
    spec.viewerID = "call-link-" + key;
    spec.personID = person.id;
    spec.name = person.name;
    spec.isCall = true;
    spec.options = std::move(options);
    auto engine = d_.viewers.open(spec);  // throws the worded failure
    auto link = std::make_shared<CallLink>();
    link->id = spec.viewerID;
    link->personID = person.id;
    link->name = person.name;
    link->engine = std::move(engine);
    return link;
}

void CallDriver::linkDevices(const Person& person, const std::shared_ptr<LiveCall>& call,
                             const std::optional<AccountCredential>& credential, bool joinCall) {
    int opened = 0;
    std::exception_ptr lastError;
    if (const auto mac = d_.directory.mac(person.id); mac && credential) {
        auto options = linkOptions(mac->address, mac->port, mac->key);
        options.account = credential;
        options.joinCall = joinCall;
        try {
            call->links[person.id] = openLink(person, person.id, options);
            ++opened;
        } catch (...) {
            lastError = std::current_exception();
        }
    }
    const auto personPhones = phones(person);
    const auto uid = d_.directory.accountUid();
    if (!personPhones.empty() && d_.config.relayUsable() && uid) {
        for (const auto& phone : personPhones) {
            auto options = linkOptions("", phone.port, phone.key);
            options.account = AccountCredential{*uid, std::nullopt};
            options.joinCall = joinCall;
            const std::string key = person.id + "#" + phone.id;
            try {
                call->links[key] = openLink(person, key, options);
                ++opened;
            } catch (...) {
                lastError = std::current_exception();
            }
        }
        wakePhones(person);
    }
    if (opened > 0) return;
    if (lastError) std::rethrow_exception(lastError);
    throw CoreError::notAllowed("That person is not online.");
}

void CallDriver::wakePhones(const Person& person) {
    if (!d_.config.pushURL || !person.uid || !d_.account) return;
    const auto alive = owner_.ref();
    const std::string callID = d_.media.newCallID();
    dispatch::spawn([](CallDriver* self, dispatch::WeakOwner::Ref alive, Person person, std::string callID)
                        -> dispatch::Async<> {
        std::string line;
        try {
            std::vector<std::string> uids{*person.uid};
            const auto n = co_await self->d_.account->requestRing(*self->d_.config.pushURL, std::move(uids), callID);
            line = "call: " + std::to_string(n) + " phone(s) of " + person.name + " woken";
        } catch (const std::exception& e) {
            line = "call: waking " + person.name + "'s phones: " + e.what();
        }
        if (alive) self->log(line);
    }(this, alive, person, callID));
}

std::shared_ptr<CallLink> CallDriver::linkByViewer(const std::string& viewerID) const {
    if (!call_) return nullptr;
    for (const auto& [key, link] : call_->links) {
        if (link->id == viewerID) return link;
    }
    return nullptr;
}

void CallDriver::setLinkStreaming(const std::string& viewerID, bool streaming) {
    seq_.check();
    if (const auto link = linkByViewer(viewerID)) link->isStreaming = streaming;
}

void CallDriver::callLinkUpdated(const std::string& viewerID) {
    seq_.check();
    const auto link = linkByViewer(viewerID);
    if (!link) return;
    const auto call = call_;
    link->everStreamed = true;
    link->isStreaming = true;
    for (const auto& other : call->linksOf(link->personID)) {
        if (other == link || other->everStreamed) continue;
        if (other->engine) other->engine->stopRinging(true);
        call->removeLink(*other);
        d_.viewers.end(other->id);
    }
    if (connected(*call->machine)) {
        call->machine->personJoined(link->personID, link->name);
    } else {
        call->machine->answered();
    }
    syncCall();
}

void CallDriver::callLinkClosed(const std::string& viewerID, CloseKind kind, const std::string& reason) {
    seq_.check();
    const auto link = linkByViewer(viewerID);
    if (!link) return;
    const auto call = call_;
    call->removeLink(*link);
    link->isStreaming = false;
    if (!link->everStreamed && !call->linksOf(link->personID).empty()) {
        log("call: one of " + link->name + "'s devices is done ringing (" + reason + ")");
        return;
    }
    refreshLinkCameras(link->personID);
    if (link->everStreamed) {
        if (!call->links.empty() || !call->sessions.empty()) {
            call->machine->personLeft(link->personID);
        } else {
            call->machine->remoteEnded(false);
        }
    } else if (connected(*call->machine)) {
        // A person who took the ring but could not reach this call did not say no.
        const auto why = kind == CloseKind::unreachable ? oe::CallEndReason::failed : oe::CallEndReason::declined;
        call->machine->personDeclined(link->personID, why);
    } else {
        call->refusal = reason;
        call->machine->refused(reason);
    }
    syncCall();
}

void CallDriver::joinCallSession(const oe::ViewerInfo& viewer, const std::string& name) {
    seq_.check();
    const auto host = d_.host.engine();
    if (!call_) {
        if (host) host->closeViewer(viewer.session, "no call");
        return;
    }
    const auto call = call_;
    const auto uid = viewer.device ? std::optional<std::string>(viewer.device->uid) : std::nullopt;
    const Person who = person(uid, name);
    call->sessions[viewer.session] = who.id;
    camera_.names[viewer.session] = who.name;
    if (host) host->setCallName(viewer.session, who.name);
    call->machine->personJoined(who.id, name);
    if (host) host->setAudio(viewer.session, oe::AudioState{std::nullopt, true, true});
    if (!call->player) call->player = audio_.makePlayer();
    std::vector<std::uint64_t> ids;
    for (const auto& [session, p] : call->sessions) ids.push_back(session);
    d_.host.setCallAudio(call->player, ids);
    auto& snap = call->snapshot;
    if (std::find(snap.participants.begin(), snap.participants.end(), who.id) == snap.participants.end()) {
        snap.participants.push_back(who.id);
    }
    std::erase(snap.invited, who.id);
    if (snap.isSharingScreen && call->isHub) shareScreen(viewer.session);
    startCallAudio();
    log("call: " + name + " joined");
    syncCall();
}

bool CallDriver::callSessionClosed(std::uint64_t session) {
    seq_.check();
    if (!call_) return false;
    const auto call = call_;
    const auto it = call->sessions.find(session);
    if (it == call->sessions.end()) return false;
    const std::string personID = it->second;
    call->sessions.erase(it);
    d_.host.stopStreaming(session);
    cameraSessionEnded(session);
    std::vector<std::uint64_t> ids;
    for (const auto& [s, p] : call->sessions) ids.push_back(s);
    d_.host.setCallAudio(call->player, ids);
    if (!call->sessions.empty() || !call->links.empty()) {
        call->machine->personLeft(personID);
    } else {
        call->machine->remoteEnded(false);
    }
    if (call_ == call) syncCall();
    return true;
}

void CallDriver::callAddRequested(std::uint64_t session, const std::string& uid, const std::string& name) {
    seq_.check();
    if (!call_ || !call_->isHub || !connected(*call_->machine)) return;
    const auto it = call_->sessions.find(session);
    if (it == call_->sessions.end()) return;
    const auto own = d_.directory.accountUid();
    if (own && *own == uid) return;
    const Person who = person(uid, name);
    log("call: " + it->second + " asks to add " + who.name);
    call_->machine->addPerson(who.id, who.name);
    syncCall();
}

}  // namespace Orbenvaile::calls
