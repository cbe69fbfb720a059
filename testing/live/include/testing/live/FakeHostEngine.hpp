// A host engine that records what the facade asks of it, its factory with scripted start
// failures, and a call side and account engine that record their hooks.
#pragma once

#include <map>
#include <set>
#include <stdexcept>

#include "Orbenvaile/LiveCore/HostEngineApi.hpp"
#include "dispatch/Executor.hpp"

namespace OrbenvaileLiveTesting {

namespace live = Orbenvaile::live;

class FakeHostEngine final : public live::HostEngine {
public:
    std::vector<std::string> calls;  // operation names in order
    bool stopped = false;
    std::optional<std::string> accountUid;
    std::vector<live::DisplayInfo> displays;
    live::HostPolicy policy;
    std::vector<std::uint64_t> verified;
    std::vector<std::pair<std::uint64_t, live::AccountRefusal>> refused;
    std::vector<std::string> clipboard;
    std::uint16_t control = 47800;
    std::uint16_t udp = 50123;

    void stop() override { calls.push_back("stop"), stopped = true; }
    std::uint16_t controlPort() const override { return control; }
    std::uint16_t udpPort() const override { return udp; }
    void setAccountUid(std::optional<std::string> uid) override { calls.push_back("setAccountUid"), accountUid = uid; }
    void setCanPrompt(bool) override { calls.push_back("setCanPrompt"); }
    void setClipboardSharing(live::ClipboardSharing) override { calls.push_back("setClipboardSharing"); }
    void setDisplays(std::vector<live::DisplayInfo> d) override { calls.push_back("setDisplays"), displays = d; }
    void setPolicy(live::HostPolicy p) override { calls.push_back("setPolicy"), policy = p; }
    void accountVerified(std::uint64_t conn, const live::AccountVerdict& verdict) override {
        verified.push_back(conn);
        verdicts.push_back(verdict);
    }
    std::vector<live::AccountVerdict> verdicts;
    void accountRefused(std::uint64_t conn, live::AccountRefusal r) override { refused.emplace_back(conn, r); }
    void shareClipboard(const std::string& text) override { clipboard.push_back(text); }
    void approve(std::uint64_t id, bool control) override {
        calls.push_back("approve " + std::to_string(id) + (control ? " control" : " view"));
    }
    void deny(std::uint64_t id) override { calls.push_back("deny " + std::to_string(id)); }
    void closeViewer(std::uint64_t session, const std::string& reason) override {
        calls.push_back("closeViewer " + std::to_string(session) + " " + reason);
    }
    bool reloadFails = false;
    std::optional<std::string> guestCode;
    void reloadPassword() override {
        calls.push_back("reloadPassword");
        if (reloadFails) throw std::runtime_error("record unreadable");
    }
    void setGuestCode(const std::string& code) override { guestCode = code; }

    // Streaming and control.
    struct CurtainSent {
        std::uint64_t session = 0;
        bool up = false;
        std::optional<std::string> refusal;
        bool operator==(const CurtainSent&) const = default;
    };
    std::set<std::uint64_t> viewOnly;  // sessions it takes nothing from
    std::vector<std::pair<std::uint64_t, bool>> viewOnlySet;
    std::optional<std::uint64_t> controlling;
    std::vector<CurtainSent> curtains;
    std::vector<std::pair<std::uint64_t, live::StreamInfo>> streamInfos;
    std::vector<std::uint64_t> transports;  // sessions whose transport was asked for
    bool isViewOnly(std::uint64_t session) override { return viewOnly.count(session) > 0; }
    void setViewOnly(std::uint64_t session, bool on) override {
        viewOnlySet.emplace_back(session, on);
        if (on) {
            viewOnly.insert(session);
        } else {
            viewOnly.erase(session);
        }
    }
    std::optional<std::uint64_t> controllingSession() override { return controlling; }
    void sendCurtainState(std::uint64_t session, bool up, std::optional<std::string> refusal) override {
        curtains.push_back({session, up, std::move(refusal)});
    }
    void sendStream(std::uint64_t session, const live::StreamInfo& info) override {
        streamInfos.emplace_back(session, info);
    }
    // What videoTransport gives; none unless a test sets one (real pipelines need one to encode).
    std::shared_ptr<OrbenvaileMedia::HostVideoTransport> transportGiven;
    std::shared_ptr<OrbenvaileMedia::HostVideoTransport> videoTransport(std::uint64_t session) override {
        transports.push_back(session);
        return transportGiven;
    }
};

// Password records in memory; counts the calls made on each thread for the off-main rule.
class FakePasswordStore final : public live::PasswordStore {
public:
    std::optional<std::string> own;
    std::optional<std::string> curtain;
    bool fails = false;
    int codes = 0;
    std::vector<std::string> threads;  // the executor label of each call

    void setOwnDevicesPassword(const std::string& p) override { note(), own = p.empty() ? std::nullopt : std::optional(p); }
    void setCurtainPassword(const std::string& p) override { note(), curtain = p.empty() ? std::nullopt : std::optional(p); }
    bool curtainPasswordMatches(const std::string& p) override { return note(), curtain && *curtain == p; }
    bool curtainPasswordIsSet() override { return note(), curtain.has_value(); }
    std::string newGuestCode() override { return "ABCD-" + std::to_string(1000 + ++codes); }

private:
    void note();
};

class FakeHostEngineFactory final : public live::HostEngineFactory {
public:
    std::set<std::string> failing;  // control addresses that cannot be bound
    std::vector<live::HostOptions> attempts;
    std::shared_ptr<FakeHostEngine> last;
    std::shared_ptr<live::HostListener> listener;

    std::shared_ptr<live::HostEngine> start(const live::HostOptions& options,
                                            std::shared_ptr<live::HostListener> l) override {
        attempts.push_back(options);
        if (failing.count(options.controlAddress)) throw std::runtime_error("address in use");
        last = std::make_shared<FakeHostEngine>();
        if (options.controlAddress != "0.0.0.0:47800") last->control = 40001;
        listener = std::move(l);
        return last;
    }
};

class RecordingCallSide final : public live::CallSide {
public:
    std::vector<std::string> hooks;
    std::set<std::string> pendingFrom;
    std::map<std::uint64_t, std::string> names;

    std::vector<live::ApprovalRequest> callRequests;  // every call request handed over, in order
    void incomingCallRequest(const live::ApprovalRequest& r) override {
        hooks.push_back("incomingCallRequest " + std::to_string(r.id));
        callRequests.push_back(r);
    }
    void callRequestResolved(std::uint64_t id, live::ApprovalOutcome) override {
        hooks.push_back("callRequestResolved " + std::to_string(id));
    }
    bool callHasPendingRequest(const std::string& from) override { return pendingFrom.count(from) > 0; }
    void recordMissedCall(const std::string& id, const std::string& name, std::int64_t) override {
        hooks.push_back("recordMissedCall " + id + " " + name);
    }
    void receiveCameraFrame(const std::string& key, const std::vector<std::uint8_t>&, bool keyframe) override {
        hooks.push_back("receiveCameraFrame " + key + (keyframe ? " key" : ""));
    }
    std::optional<std::string> cameraName(std::uint64_t session) override {
        auto it = names.find(session);
        return it == names.end() ? std::nullopt : std::optional<std::string>(it->second);
    }
    void remoteCameraChanged(const std::string& key, bool on, const std::string& name) override {
        hooks.push_back("remoteCameraChanged " + key + (on ? " on " : " off ") + name);
    }
    std::vector<live::ShareInfo> shares;  // every share message handed over, in order
    void handleCallShare(std::uint64_t s, const live::ShareInfo& share) override {
        hooks.push_back("handleCallShare " + std::to_string(s) + (share.port ? " on" : " off"));
        shares.push_back(share);
    }
    void callAddRequested(std::uint64_t s, const std::string& uid, const std::string& name) override {
        hooks.push_back("callAddRequested " + std::to_string(s) + " " + uid + " " + name);
    }
    std::set<std::uint64_t> callSessions;  // sessions the running call claims when they close
    void joinCallSession(const live::ViewerInfo& v, const std::string& name) override {
        hooks.push_back("joinCallSession " + std::to_string(v.session) + " " + name);
    }
    bool callSessionClosed(std::uint64_t s) override {
        hooks.push_back("callSessionClosed " + std::to_string(s));
        return callSessions.count(s) > 0;
    }
    // With what the person at this computer reads, or as "Stop sharing" when there is nothing to say.
    void screenShareLost(live::CaptureLoss loss) override {
        const auto notice = live::wordsFor(loss).shareNotice;
        hooks.push_back("screenShareLost: " + std::string(notice ? *notice : "as Stop sharing"));
    }
};

class FakeAccountEngine final : public live::AccountEngineApi {
public:
    std::vector<std::function<void(live::AccountDecision)>> pending;  // answered by the test
    std::vector<std::string> registered;
    bool registerFails = false;

    void verifyAccount(const live::AccountCheck&, std::optional<std::string>,
                       std::function<void(live::AccountDecision)> done) override {
        pending.push_back(std::move(done));
    }
    void registerDevice(const live::DeviceRecord& device) override {
        if (registerFails) throw std::runtime_error("directory unreachable");
        registered.push_back(device.uid);
    }

    std::set<std::string> allowed;  // device ids
    std::vector<live::AllowedClientRecord> records;
    bool listFails = false;
    bool isAllowedClient(const std::string& deviceId) override {
        if (listFails) throw std::runtime_error("store locked");
        return allowed.count(deviceId) > 0;
    }
    void addAllowedClient(const live::AllowedClientRecord& client) override {
        allowed.insert(client.id);
        records.insert(records.begin(), client);
    }
    bool removeFails = false;
    void removeAllowedClient(const std::string& id) override {
        if (removeFails) throw std::runtime_error("store locked");
        allowed.erase(id);
        std::erase_if(records, [&](const live::AllowedClientRecord& r) { return r.id == id; });
    }
    std::vector<live::AllowedClientRecord> allowedClients() override {
        if (listFails) throw std::runtime_error("store locked");
        return records;
    }

    std::vector<std::pair<std::string, std::int64_t>> used;  // allowed devices that came in
    bool usedFails = false;
    void allowedClientUsed(const std::string& id, std::int64_t atMs) override {
        if (usedFails) throw std::runtime_error("store locked");
        used.emplace_back(id, atMs);
    }

    std::optional<std::string> token;  // none: the fetch fails
    int tokenFetches = 0;
    void idToken(std::function<void(std::optional<std::string>)> done) override {
        ++tokenFetches;
        done(token);
    }
};

inline void FakePasswordStore::note() {
    threads.push_back(dispatch::currentQueueLabel());
    if (fails) throw std::runtime_error("The keyring is locked.");
}

}  // namespace OrbenvaileLiveTesting
