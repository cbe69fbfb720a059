#include <unicode/unistr.h>

#include <cmath>
#include <cstdio>

#include "Orbenvaile/LiveLog/CleanText.hpp"
#include "Orbenvaile/calls/CallDriver.hpp"

namespace Orbenvaile::calls {

namespace {
constexpr const char* needsCall = "Screen sharing needs a connected call.";
bool connected(Machine& m) { return std::holds_alternative<oe::CallMachineState::connected>(m.state().value); }
}  // namespace

std::string describe(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CoreError& e) {
        return e.message();
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "Something went wrong.";
    }
}

std::string repairedUTF8(const Bytes& bytes) {
    // Each invalid sequence becomes U+FFFD.
    const auto text = icu::UnicodeString::fromUTF8(
        icu::StringPiece(reinterpret_cast<const char*>(bytes.data()), static_cast<std::int32_t>(bytes.size())));
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string hostPart(const std::string& address) {
    if (!address.empty() && address.front() == '[') {
        const auto close = address.find(']');
        if (close != std::string::npos) return address.substr(1, close - 1);
    }
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= address.size()) {
        const auto colon = address.find(':', start);
        const auto end = colon == std::string::npos ? address.size() : colon;
        if (end > start) pieces.push_back(address.substr(start, end - start));
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    if (!pieces.empty()) pieces.pop_back();
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i) out += ':';
        out += pieces[i];
    }
    return out;
}

std::uint32_t streamRate(double framesPerSecond) {
    const double up = std::ceil(framesPerSecond);
    if (!(up >= 1)) return 1;
    return static_cast<std::uint32_t>(std::min(up, 1000.0));
}

std::string invitationText(const std::array<std::uint8_t, 16>& bytes) {
    std::string out;
    char pair[3];
    for (const auto b : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", b);
        out += pair;
    }
    return out;
}

std::string CallDriver::shareName() const {
    if (const auto name = d_.directory.accountName()) return *name;
    if (const auto computer = d_.media.computerName()) return *computer;
    return "This Mac";
}

dispatch::Async<> CallDriver::shareScreenInCall(bool on) {
    seq_.check();
    const auto host = d_.host.engine();
    const auto identity = d_.directory.identityKey();
    if (!call_ || !connected(*call_->machine) || !host || !identity) throw CoreError::notAllowed(needsCall);
    if (on && !d_.media.screenRecordingGranted() && !d_.media.requestScreenRecording()) {
        throw CoreError::notAllowed(
            "Orbenvaile needs Screen Recording permission: System Settings > Privacy & Security > Screen Recording.");
    }
    std::optional<std::string> invitation;
    if (on && !call_->isHub) {
        const auto random = d_.media.secureRandom();
        // Without the system's randomness there is no invitation to hand out.
        if (!random) throw CoreError::other("The screen could not be shared: no secure random numbers.");
        invitation = invitationText(*random);
    }
    auto& call = *call_;
    call.snapshot.isSharingScreen = on;
    if (on) call.snapshot.sharerID.reset();
    if (!call.isHub) {
        if (on) {
            const Bytes bytes(invitation->begin(), invitation->end());
            call.shareInvitation = bytes;
            host->setInvitations({bytes});
            oe::ShareInfo share;
            share.port = host->controlPort();
            share.invitation = bytes;
            share.name = shareName();
            share.hostKey = *identity;
            for (const auto& [key, link] : call.links) {
                if (link->engine) link->engine->share(share);
            }
        } else {
            stopSharing(call, *host);
        }
    } else if (on) {
        for (const auto& [session, p] : call.sessions) shareScreen(session);
    } else {
        stopSharing(call, *host);
    }
    publishCall();
    co_return;
}

void CallDriver::stopSharing(LiveCall& call, HostEngineApi& host) {
    if (!call.isHub) {
        call.shareInvitation.reset();
        host.setInvitations({});
        for (const auto session : d_.host.invitedSessions()) host.closeViewer(session, "stopped sharing");
        return;
    }
    for (const auto& [session, p] : call.sessions) {
        host.setSharing(session, false);
        d_.host.stopStreaming(session);
    }
}

void CallDriver::screenShareLost(const std::optional<std::string>& notice) {
    seq_.check();
    if (!call_ || !call_->snapshot.isSharingScreen) return;
    call_->snapshot.isSharingScreen = false;
    if (const auto host = d_.host.engine()) stopSharing(*call_, *host);
    publishCall();
    if (notice) emit(events::Failure{*notice});
}

void CallDriver::sharerStopped(const std::string& personID) {
    seq_.check();
    if (!call_ || call_->snapshot.sharerID != personID) return;
    call_->snapshot.sharerID.reset();
    publishCall();
}

void CallDriver::shareScreen(std::uint64_t session) {
    seq_.check();
    const auto host = d_.host.engine();
    if (!host || !call_) return;
    for (const auto& viewer : host->viewers()) {
        if (viewer.session != session) continue;
        host->setSharing(session, true);
        const auto it = call_->sessions.find(session);
        d_.host.startStreaming(viewer, it == call_->sessions.end() ? std::string() : it->second,
                               streamRate(d_.directory.framesPerSecond()));
        return;
    }
}

void CallDriver::handleCallShare(std::uint64_t session, const oe::ShareInfo& share) {
    seq_.check();
    if (!call_) return;
    const auto it = call_->sessions.find(session);
    if (it == call_->sessions.end()) return;
    if (!share.port || !share.hostKey || !share.invitation) return;
    const auto host = d_.host.engine();
    if (!host) return;
    std::optional<oe::ViewerInfo> viewer;
    for (const auto& v : host->viewers()) {
        if (v.session == session) viewer = v;
    }
    if (!viewer) return;
    const std::string sharer = it->second;
    const std::string address = hostPart(viewer->remoteAddress);
    std::string name = share.name ? cleanText(*share.name, 32, false) : std::string();
    if (name.empty()) {
        const Person* known = findPerson(sharer);
        name = known ? known->name : "Screen";
    }
    const std::string viewerID = "call-share-" + sharer;
    if (d_.viewers.has(viewerID)) d_.viewers.end(viewerID);
    LinkSpec spec;
    spec.viewerID = viewerID;
    spec.personID = sharer;
    spec.name = name;
    spec.isCall = false;
    auto& o = spec.options;
    o.host = address;
    o.controlPort = *share.port;
    o.trustedHostKey = *share.hostKey;
    o.guest = GuestCredential{shareName(), repairedUTF8(*share.invitation)};
    if (const auto size = d_.viewers.screenSize()) {
        o.width = size->first;
        o.height = size->second;
    }
    o.files = o.controlStatus = o.draw = o.adaptiveRate = true;
    o.build = d_.config.build;
    if (d_.config.relayUsable()) o.fallback = std::make_pair(d_.config.relayHost, d_.config.relayPort);
    try {
        d_.viewers.open(spec);
    } catch (...) {
        log("call share from " + sharer + ": " + describe(std::current_exception()));
        return;
    }
    if (call_) {
        call_->shareViewers.insert(viewerID);
        call_->snapshot.sharerID = sharer;
        publishCall();
    }
}

}  // namespace Orbenvaile::calls
