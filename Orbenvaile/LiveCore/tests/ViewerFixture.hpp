// The viewer side on fakes and the manual clock: a directory of one own Mac ("mac-own") and one team
// member's Mac ("mac-team"), the engine factory, media and canvases, with what it logs and emits
// kept for the test.
#pragma once

#include <gtest/gtest.h>

#include "Orbenvaile/LiveCore/LiveViewer.hpp"
#include "dispatch/ManualClock.hpp"
#include "testing/live/FakeViewerEngine.hpp"

namespace Orbenvaile::live {

struct ViewerFixture : ::testing::Test {
    dispatch::ManualClock clock;
    std::unique_ptr<dispatch::Executor> main = clock.makeExecutor({"main", "orbenvaile"});
    OrbenvaileLiveTesting::FakeViewerEngineFactory engines;
    OrbenvaileLiveTesting::FakeViewerScreens screens{clock};
    std::vector<std::string> logs;
    std::vector<CoreEvent> emitted;
    std::vector<std::string> clipboard;
    std::vector<std::string> hooks;
    std::vector<CloseKind> linkClosedKinds;

    std::optional<std::int64_t> readAt = clock.wallMs() - 1000;
    int refreshes = 0;
    static MacRecord mac(std::string id, std::string owner, std::string address, std::uint16_t port,
                         std::vector<std::uint8_t> key) {
        MacRecord m;
        m.id = std::move(id);
        m.owner = std::move(owner);
        m.address = std::move(address);
        m.port = port;
        m.key = std::move(key);
        return m;
    }
    std::map<std::string, MacRecord> macs{
        {"mac-own", mac("mac-own", "uid-me", "192.168.1.20", 47800, {4, 1, 2, 3})},
        {"mac-team", mac("mac-team", "uid-ann", "192.168.1.30", 47801, {4, 9, 9, 9})},
    };
    static Person person(std::string id, std::string name, std::string uid, std::string deviceName) {
        Person p;
        p.id = std::move(id);
        p.name = std::move(name);
        p.uid = std::move(uid);
        p.deviceName = std::move(deviceName);
        return p;
    }
    std::map<std::string, Person> people{
        {"mac-own", person("mac-own", "Me", "uid-me", "Studio")},
        {"mac-team", person("mac-team", "Ann", "uid-ann", "Ann's Mac")},
    };
    std::optional<std::string> me = "uid-me";
    LiveViewing::Config config{.relayHost = "relay.example.net",
                               .relayPort = 3478,
                               .relayPublicKey = OrbenvaileEngine::Data(32, 7),
                               .build = "1.0 (7)"};

    std::unique_ptr<LiveViewing> make() {
        LiveViewing::Deps d{.main = *main, .clock = clock, .engines = engines, .screens = screens};
        d.log = [this](const std::string& l) { logs.push_back(l); };
        d.emit = [this](CoreEvent e) { emitted.push_back(std::move(e)); };
        d.directoryReadAt = [this] { return readAt; };
        d.refreshDirectory = [this](std::function<void()> done) {
            ++refreshes;
            readAt = clock.wallMs();
            done();
        };
        useDirectory(d);
        d.takeClipboard = [this](const std::string& t) { clipboard.push_back(t); };
        d.calls.callRunning = [] { return true; };
        d.calls.setSharer = [this](const std::string& p) { hooks.push_back("setSharer " + p); };
        d.calls.publishCall = [this] { hooks.push_back("publishCall"); };
        d.calls.linkUpdated = [this](const LiveViewer& v) { hooks.push_back("linkUpdated " + v.id); };
        d.calls.linkClosed = [this](const LiveViewer& v, CloseKind kind, const std::string& r) {
            hooks.push_back("linkClosed " + v.id + " " + r);
            linkClosedKinds.push_back(kind);
        };
        d.calls.refreshLinkCameras = [this](const std::string& p) { hooks.push_back("refreshLinkCameras " + p); };
        d.calls.remoteCameraChanged = [this](const std::string& k, bool on, const std::string& n) {
            hooks.push_back("remoteCameraChanged " + k + (on ? " on " : " off ") + n);
        };
        d.calls.receiveCameraFrame = [this](const std::string& k, const OrbenvaileEngine::Data& f, bool key) {
            hooks.push_back("receiveCameraFrame " + k + " " + std::to_string(f.size()) + (key ? " key" : ""));
        };
        return std::make_unique<LiveViewing>(std::move(d), config);
    }

    // The directory above and the signed-in account, for the viewer side's deps or the facade's parts.
    template <class Target>
    void useDirectory(Target& d) {
        d.findMac = [this](const std::string& id) {
            auto it = macs.find(id);
            return it == macs.end() ? std::nullopt : std::optional<MacRecord>(it->second);
        };
        d.findPerson = [this](const std::string& id) {
            auto it = people.find(id);
            return it == people.end() ? std::nullopt : std::optional<Person>(it->second);
        };
        d.signedInUid = [this] { return me; };
        d.credential = [this](const MacRecord&, std::function<void(std::optional<ViewerCredential>)> done) {
            done(me ? std::optional<ViewerCredential>({*me, std::nullopt}) : std::nullopt);
        };
    }

    // Opens `id` and returns the error the job ended with, if any.
    std::optional<CoreError> view(LiveViewing& side, const std::string& id) {
        std::optional<CoreError> result;
        bool finished = false;
        side.viewMac(id, [&](std::optional<CoreError> e) {
            result = std::move(e);
            finished = true;
        });
        EXPECT_TRUE(finished);
        return result;
    }

    // The session's engine event, delivered as the engine's thread would.
    void deliver(LiveViewing& side, const std::string& id, OrbenvaileEngine::ViewerEvent event) {
        side.makeRelay(id)->onEvent(event);
        clock.runPending();
    }
    static OrbenvaileEngine::ViewerEvent state(OrbenvaileEngine::ViewerState s) {
        return {OrbenvaileEngine::ViewerEvent::state{std::move(s)}};
    }
    static OrbenvaileEngine::ViewerEvent streaming() { return state({OrbenvaileEngine::ViewerState::streaming{}}); }
    static OrbenvaileEngine::ViewerEvent closed(std::string reason,
                                                OrbenvaileEngine::CloseKind kind = OrbenvaileEngine::CloseKind::refused) {
        return state({OrbenvaileEngine::ViewerState::closed{std::move(reason), kind}});
    }

    // The last snapshot posted for any session.
    std::optional<ViewerSession> lastSnapshot() const {
        for (auto it = emitted.rbegin(); it != emitted.rend(); ++it) {
            if (auto* u = std::get_if<events::ViewerUpdated>(&*it)) return u->session;
        }
        return std::nullopt;
    }
    OrbenvaileMedia::InputView& input(const std::string& id) { return screens.canvases.at(id)->input(); }
};

}  // namespace Orbenvaile::live
