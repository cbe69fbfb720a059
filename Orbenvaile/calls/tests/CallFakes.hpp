// Fakes of what the call driver stands on: each records what it was asked as short lines, in
// order, in one shared journal, so a test can read the order of a teardown.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Orbenvaile/calls/CallDriver.hpp"
#include "dispatch/ManualClock.hpp"
#include "testing/live/CallMediaFakes.hpp"

namespace Orbenvaile::calls::testing {

using E = oe::CallMachineEvent;

inline oe::CallPerson cp(const std::string& id, const std::string& name) { return oe::CallPerson{id, name}; }

// A machine that hands out the events a test scripts and records what it is told.
class ScriptedMachine final : public Machine {
public:
    ScriptedMachine(oe::CallPerson peer, oe::CallDirection direction, oe::CallMachineState state)
        : peer_(std::move(peer)), direction_(direction) {
        state_ = std::move(state);
    }
    std::vector<std::string> told;
    std::vector<E> queued;
    std::optional<std::uint64_t> timeout;
    oe::CallMachineState state_;

    void accept() override { told.push_back("accept"); }
    void answered() override { told.push_back("answered"); }
    void decline() override { told.push_back("decline"); }
    void hangUp() override { told.push_back("hang_up"); }
    void refused(const std::string& r) override { told.push_back("refused " + r); }
    void remoteEnded(bool e) override { told.push_back(std::string("remote_ended ") + (e ? "true" : "false")); }
    void addPerson(const std::string& id, const std::string&) override { told.push_back("add_person " + id); }
    void personDeclined(const std::string& id, const oe::CallEndReason& r) override {
        told.push_back("person_declined " + id + " " + reasonText(r));
    }
    void personJoined(const std::string& id, const std::string&) override { told.push_back("person_joined " + id); }
    void personLeft(const std::string& id) override { told.push_back("person_left " + id); }
    void joinRequested(const std::string& id, const std::string&) override { told.push_back("join_requested " + id); }
    void joinRequestClosed(const std::string& id) override { told.push_back("join_request_closed " + id); }
    void letIn(const std::string& id) override { told.push_back("let_in " + id); }
    void keepOut(const std::string& id) override { told.push_back("keep_out " + id); }
    std::vector<E> events() override { return std::exchange(queued, {}); }
    std::optional<std::uint64_t> nextTimeoutMs() override { return timeout; }
    std::vector<oe::CallPerson> participants() override { return {}; }
    oe::CallPerson peer() override { return peer_; }
    oe::CallDirection direction() override { return direction_; }
    oe::CallMachineState state() override { return state_; }

private:
    oe::CallPerson peer_;
    oe::CallDirection direction_;
};

// Makes the core's real machines, or scripted ones when asked.
class Machines final : public MachineFactory {
public:
    bool scripted = false;
    std::shared_ptr<ScriptedMachine> last;
    std::shared_ptr<Machine> outgoing(const std::string& id, const std::string& name) override {
        if (!scripted) return oe::CallMachine::outgoing(id, name);
        return make(id, name, oe::CallDirection::outgoing, {oe::CallMachineState::ringing{}});
    }
    std::shared_ptr<Machine> incoming(const std::string& id, const std::string& name) override {
        if (!scripted) return oe::CallMachine::incoming(id, name);
        return make(id, name, oe::CallDirection::incoming, {oe::CallMachineState::ringing{}});
    }
    std::shared_ptr<Machine> askToJoin(const std::string& id, const std::string& name) override {
        if (!scripted) return oe::CallMachine::askToJoin(id, name);
        return make(id, name, oe::CallDirection::outgoing, {oe::CallMachineState::knocking{}});
    }

private:
    std::shared_ptr<Machine> make(const std::string& id, const std::string& name, oe::CallDirection d,
                                  oe::CallMachineState s) {
        last = std::make_shared<ScriptedMachine>(cp(id, name), d, s);
        return last;
    }
};

class FakeLinkEngine final : public LinkEngine {
public:
    FakeLinkEngine(Journal& j, std::string id) : journal(j), viewerID(std::move(id)) {}
    Journal& journal;
    std::string viewerID;
    std::vector<oe::ShareInfo> shares;
    int audioPackets = 0;
    std::vector<bool> cameraStates;
    int cameraFrames = 0;
    void stopRinging(bool e) override {
        journal.push_back("stop_ringing " + viewerID + (e ? " elsewhere" : ""));
    }
    void callAdd(const std::string& uid, const std::string& name) override {
        journal.push_back("call_add " + uid + " " + name);
    }
    void share(const oe::ShareInfo& s) override { shares.push_back(s); }
    void sendAudio(const Bytes&) override { ++audioPackets; }
    void setCamera(bool on) override { cameraStates.push_back(on); }
    void submitCamera(const Bytes&, bool) override { ++cameraFrames; }
};

class FakeViewers final : public ViewerSide {
public:
    explicit FakeViewers(Journal& j) : journal(j) {}
    Journal& journal;
    std::vector<LinkSpec> opened;
    std::map<std::string, std::shared_ptr<FakeLinkEngine>> engines;
    std::map<std::string, CoreError> failing;  // viewer id to its failure
    std::set<std::string> live;
    std::shared_ptr<LinkEngine> open(const LinkSpec& spec) override {
        if (const auto it = failing.find(spec.viewerID); it != failing.end()) throw it->second;
        opened.push_back(spec);
        live.insert(spec.viewerID);
        auto engine = std::make_shared<FakeLinkEngine>(journal, spec.viewerID);
        engines[spec.viewerID] = engine;
        return engine;
    }
    void end(const std::string& id) override {
        journal.push_back("end_viewer " + id);
        live.erase(id);
    }
    bool has(const std::string& id) const override { return live.contains(id); }
};

class FakeHostEngine final : public HostEngineApi {
public:
    explicit FakeHostEngine(Journal& j) : journal(j) {}
    Journal& journal;
    bool answeredElsewhere = false;
    std::vector<oe::ViewerInfo> viewerList;
    std::vector<std::vector<Bytes>> invitations;
    std::map<std::uint64_t, std::vector<bool>> cameraStates;
    std::map<std::uint64_t, int> audioPackets;
    void approve(std::uint64_t id, bool c) override {
        journal.push_back("approve " + std::to_string(id) + (c ? " control" : ""));
    }
    void deny(std::uint64_t id) override { journal.push_back("deny " + std::to_string(id)); }
    void denyUnreached(std::uint64_t id) override { journal.push_back("deny_unreached " + std::to_string(id)); }
    bool ringAnsweredElsewhere(std::uint64_t) override { return answeredElsewhere; }
    void closeViewer(std::uint64_t s, const std::string& r) override {
        journal.push_back("close_viewer " + std::to_string(s) + " " + r);
    }
    void setCallName(std::uint64_t s, const std::string& n) override {
        journal.push_back("set_call_name " + std::to_string(s) + " " + n);
    }
    void setAudio(std::uint64_t s, const oe::AudioState&) override { journal.push_back("set_audio " + std::to_string(s)); }
    void submitAudio(std::uint64_t s, std::uint8_t stream, const Bytes&) override {
        if (stream == 1) ++audioPackets[s];
    }
    void setCamera(std::uint64_t s, bool on) override { cameraStates[s].push_back(on); }
    void submitCamera(std::uint64_t, const Bytes&, bool) override {}
    std::uint16_t controlPort() override { return 47800; }
    void setInvitations(const std::vector<Bytes>& list) override { invitations.push_back(list); }
    void setSharing(std::uint64_t s, bool on) override {
        journal.push_back("set_sharing " + std::to_string(s) + (on ? " on" : " off"));
    }
    std::vector<oe::ViewerInfo> viewers() override { return viewerList; }
};

class FakeHostSide final : public HostSide {
public:
    explicit FakeHostSide(Journal& j) : journal(j), host(std::make_shared<FakeHostEngine>(j)) {}
    Journal& journal;
    std::shared_ptr<FakeHostEngine> host;
    bool hosting = true;
    std::map<std::uint64_t, oe::ApprovalRequest> pending;
    std::vector<std::uint64_t> callSessions;
    std::shared_ptr<CallPlayer> player;
    std::map<std::uint64_t, std::uint32_t> streaming;  // session to frames per second
    std::shared_ptr<HostEngineApi> engine() override { return hosting ? host : nullptr; }
    const std::map<std::uint64_t, oe::ApprovalRequest>& approvals() const override { return pending; }
    void setCallAudio(std::shared_ptr<CallPlayer> p, std::vector<std::uint64_t> s) override {
        player = std::move(p);
        callSessions = std::move(s);
        journal.push_back("call_audio " + std::to_string(callSessions.size()));
    }
    void startStreaming(const oe::ViewerInfo& v, const std::string&, std::uint32_t fps) override {
        streaming[v.session] = fps;
    }
    bool stopStreaming(std::uint64_t s) override { return streaming.erase(s) > 0; }
    std::vector<std::uint64_t> invited;  // hosted sessions that came in with an invitation
    std::vector<std::uint64_t> invitedSessions() const override { return invited; }
    bool hasHostedViewers() const override { return !streaming.empty(); }
    void refreshHosting() override {}
};

class FakeDirectory final : public Directory {
public:
    explicit FakeDirectory(const dispatch::Clock& c) : clock(c) { readAt = clock.wallMs(); }
    const dispatch::Clock& clock;
    std::vector<Person> list;
    std::map<std::string, oe::MacRecord> macRecords;
    std::map<std::string, std::vector<oe::PhoneRecord>> phoneRecords;
    std::optional<std::int64_t> readAt;
    int refreshes = 0;
    int publishes = 0;
    std::optional<std::string> uid = "me-uid";
    std::optional<std::string> name = "Me";
    std::optional<AccountCredential> credential = AccountCredential{"me-uid", std::nullopt};
    // When set, a credential or a refresh waits for the test to resolve it.
    std::optional<dispatch::Deferred<>> credentialGate;
    std::optional<dispatch::Deferred<>> refreshGate;
    // What a read brings: the records as the directory holds them now.
    std::function<void()> onRead;
    double fps = 0.25;

    const std::vector<Person>& people() const override { return list; }
    std::optional<oe::MacRecord> mac(const std::string& id) const override {
        const auto it = macRecords.find(id);
        if (it == macRecords.end()) return std::nullopt;
        return it->second;
    }
    std::vector<oe::PhoneRecord> phones(const std::string& u) const override {
        const auto it = phoneRecords.find(u);
        return it == phoneRecords.end() ? std::vector<oe::PhoneRecord>{} : it->second;
    }
    std::vector<oe::MacRecord> macs() const override {
        std::vector<oe::MacRecord> out;
        for (const auto& [id, m] : macRecords) out.push_back(m);
        return out;
    }
    std::optional<std::int64_t> readAtMs() const override { return readAt; }
    dispatch::Async<> refresh() override {
        ++refreshes;
        if (refreshGate) co_await *refreshGate;
        if (onRead) onRead();
        readAt = clock.wallMs();
    }
    dispatch::Async<std::optional<AccountCredential>> ensureRegistered(const oe::MacRecord&) override {
        if (credentialGate) co_await *credentialGate;
        co_return credential;
    }
    std::optional<std::string> accountUid() const override { return uid; }
    std::optional<std::string> accountName() const override { return name; }
    dispatch::Async<> publishThisMac(bool) override {
        ++publishes;
        co_return;
    }
    std::optional<Bytes> identityKey() const override { return Bytes(65, 4); }
    double framesPerSecond() const override { return fps; }
};

// The driver as its main executor reaches it: a call through -> runs with the test's thread
// counted as that executor's, so a test may hold two rigs, each with a main executor of its own.
class DriverOnMain {
public:
    struct Call {
        dispatch::OnManualExecutor onMain;
        CallDriver* driver;
        CallDriver* operator->() const { return driver; }
    };
    explicit DriverOnMain(const dispatch::Executor& main) : main_(main) {}
    Call operator->() const { return Call{dispatch::OnManualExecutor(main_), driver_.get()}; }
    CallDriver& operator*() const { return *driver_; }
    CallDriver* get() const { return driver_.get(); }
    explicit operator bool() const { return driver_ != nullptr; }
    DriverOnMain& operator=(std::unique_ptr<CallDriver> driver) {
        driver_ = std::move(driver);
        return *this;
    }
    void reset() { driver_.reset(); }

private:
    const dispatch::Executor& main_;
    std::unique_ptr<CallDriver> driver_;
};

// The driver on fakes, with one manual clock for the main executor, whose thread the test's is.
struct Rig {
    dispatch::ManualClock clock;
    std::unique_ptr<dispatch::Executor> main = clock.makeExecutor(dispatch::QueueName::fromLabel("main"));
    dispatch::OnManualExecutor onMain{*main};
    Journal journal;
    Machines machines;
    FakeHostSide host{journal};
    FakeViewers viewers{journal};
    FakeDirectory directory{clock};
    FakeAccount account;
    FakeMedia media{journal};
    std::vector<CoreEvent> events;
    std::vector<std::string> logs;
    CallConfig config;
    DriverOnMain driver{*main};

    explicit Rig(bool withAccount = true) {
        driver = std::make_unique<CallDriver>(CallDriver::Deps{
            *main, clock, machines, host, viewers, directory, withAccount ? &account : nullptr, media, config,
            [this](CoreEvent e) { events.push_back(std::move(e)); },
            [this](const std::string& l) { logs.push_back(l); }});
    }
    ~Rig() { driver.reset(); }

    // Adds a person with a Mac in the directory.
    Person& addPerson(const std::string& id, const std::string& name, bool withMac = true) {
        Person p;
        p.id = id;
        p.name = name;
        p.uid = id + "-uid";
        p.isOnline = true;
        directory.list.push_back(p);
        if (withMac) {
            oe::MacRecord mac;
            mac.id = id + "-mac";
            mac.address = "10.0.0.2";
            mac.port = 47800;
            mac.key = Bytes(65, 4);
            mac.usable = mac.online = true;
            directory.macRecords[id] = mac;
        }
        return directory.list.back();
    }

    template <class T>
    std::vector<T> all() const {
        std::vector<T> out;
        for (const auto& e : events) {
            if (const auto* t = std::get_if<T>(&e)) out.push_back(*t);
        }
        return out;
    }
    std::vector<std::string> failures() const {
        std::vector<std::string> out;
        for (const auto& f : all<events::Failure>()) out.push_back(f.message);
        return out;
    }
    std::vector<std::string> ended() const {
        std::vector<std::string> out;
        for (const auto& f : all<events::IncomingCallEnded>()) out.push_back(f.id);
        return out;
    }
};

struct Outcome {
    bool done = false;
    std::optional<CoreError> error;
};

inline dispatch::Async<> collect(dispatch::Async<> task, std::shared_ptr<Outcome> out) {
    try {
        co_await std::move(task);
    } catch (...) {
        out->error = CoreError::other(describe(std::current_exception()));
        try {
            throw;
        } catch (const CoreError& e) {
            out->error = e;
        } catch (...) {
        }
    }
    out->done = true;
}

// Starts a driver operation; what it ends with shows in the outcome once it has finished.
inline std::shared_ptr<Outcome> start(dispatch::Async<> task) {
    auto out = std::make_shared<Outcome>();
    dispatch::spawn(collect(std::move(task), out));
    return out;
}

inline oe::ApprovalRequest callRequest(std::uint64_t id, const std::string& uid, const std::string& name,
                                       bool joinCall = false) {
    oe::ApprovalRequest r;
    r.id = id;
    r.name = name;
    r.address = "10.0.0.9:5000";
    r.timeoutSeconds = 30;
    r.account = oe::ApprovalAccount{std::nullopt, std::nullopt, uid + "-device", uid, false};
    r.call = true;
    r.joinCall = joinCall;
    return r;
}

}  // namespace Orbenvaile::calls::testing
