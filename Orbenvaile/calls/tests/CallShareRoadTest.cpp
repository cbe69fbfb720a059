// A screen shared in a call, over real engines on loopback: Cy's computer is in Ann's call through
// Ann's host engine and shares its own screen from a second host engine; Ann's call driver reads
// Cy's address from her host engine, and a viewer engine opened as the driver asks reaches Cy's
// shared screen.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "CallFakes.hpp"
#include "OrbenvaileEngine/CoreObjects.hpp"

namespace Orbenvaile::calls::testing {
namespace {

using namespace std::chrono_literals;

// Keeps a listener's events and waits for one that `pick` finds.
template <class Event>
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Event> items;
    std::function<void(const Event&)> react;

    void add(const Event& e) {
        std::function<void(const Event&)> hook;
        {
            std::lock_guard lock(mutex);
            items.push_back(e);
            hook = react;
        }
        changed.notify_all();
        if (hook) hook(e);
    }
    template <class Pick>
    auto wait(Pick pick) -> decltype(pick(std::declval<const Event&>())) {
        std::unique_lock lock(mutex);
        decltype(pick(std::declval<const Event&>())) found;
        changed.wait_for(lock, 10s, [&] {
            for (const auto& e : items)
                if ((found = pick(e))) return true;
            return false;
        });
        return found;
    }
};

struct HostLog final : oe::HostListener {
    Events<oe::HostEvent> events;
    void onEvent(const oe::HostEvent& e) override { events.add(e); }
};
struct ViewerLog final : oe::ViewerListener {
    Events<oe::ViewerEvent> events;
    void onEvent(const oe::ViewerEvent& e) override { events.add(e); }
};
struct NoMedia final : oe::MediaSink {
    void onVideo(const oe::VideoFrame&) override {}
    void onAudio(const oe::AudioPacket&) override {}
    void onCamera(const oe::CameraFrame&) override {}
};

// A host engine on 127.0.0.1 that lets every asking viewer in.
struct LoopbackHost {
    std::shared_ptr<oe::Signer> key = oe::softwareSigner();
    std::shared_ptr<HostLog> log = std::make_shared<HostLog>();
    std::shared_ptr<oe::HostEngine> engine;

    LoopbackHost() {
        engine = oe::HostEngine::start(oe::HostOptions::init("127.0.0.1:0", "127.0.0.1:0"), key,
                                       oe::memorySecretStore(), log);
        std::weak_ptr<oe::HostEngine> weak = engine;
        std::lock_guard lock(log->events.mutex);
        log->events.react = [weak](const oe::HostEvent& e) {
            if (const auto* a = std::get_if<oe::HostEvent::approvalRequested>(&e.value))
                if (auto h = weak.lock()) h->approve(a->request.id, true);
        };
    }
    ~LoopbackHost() { engine->stop(); }

    std::optional<std::uint64_t> readySession() {
        return log->events.wait([](const oe::HostEvent& e) -> std::optional<std::uint64_t> {
            if (const auto* r = std::get_if<oe::HostEvent::viewerReady>(&e.value)) return r->viewer.session;
            return std::nullopt;
        });
    }
};

struct Viewer {
    std::shared_ptr<ViewerLog> log = std::make_shared<ViewerLog>();
    std::shared_ptr<oe::ViewerEngine> engine;

    explicit Viewer(const oe::ViewerOptions& options)
        : engine(oe::ViewerEngine::connect(options, nullptr, log, std::make_shared<NoMedia>())) {}
    ~Viewer() { engine->stop(); }

    bool streaming() {
        return log->events.wait([](const oe::ViewerEvent& e) {
            const auto* s = std::get_if<oe::ViewerEvent::state>(&e.value);
            return s && std::holds_alternative<oe::ViewerState::streaming>(s->state.value);
        });
    }
};

TEST(CallShareRoad, TheSharersScreenOpensAtTheAddressTheHostEngineReports) {
    Rig rig;
    rig.addPerson("cy", "Cy");

    // Cy's call link into Ann's host engine.
    LoopbackHost ann;
    ann.engine->setGuestCode(std::string("abcd-efgh"));
    auto linkOptions = oe::ViewerOptions::init("127.0.0.1", ann.engine->controlPort(), ann.key->publicKey(),
                                               oe::ViewerCredential{oe::ViewerCredential::guest{"Cy", "abcd-efgh"}},
                                               1280, 720);
    linkOptions.call = linkOptions.controlStatus = true;
    Viewer link(linkOptions);
    ASSERT_TRUE(link.streaming());
    const auto session = ann.readySession();
    ASSERT_TRUE(session);

    // Ann carries a call with Cy on that session, as the ring's answer would have made it.
    rig.driver->incomingCallRequest(callRequest(4, "cy-uid", "Cy"));
    const auto answered = start(rig.driver->answerJoinRequest("approval-4", true));
    rig.clock.runPending();
    ASSERT_TRUE(answered->done);
    oe::ViewerInfo inCall;
    inCall.session = *session;
    inCall.device = oe::DeviceRecord{"cy-uid", std::nullopt, {}};
    rig.driver->joinCallSession(inCall, "Cy");
    ASSERT_EQ(rig.driver->call()->sessions.at(*session), "cy");

    // Cy shares its screen from a second host engine, invitation in hand.
    LoopbackHost cyScreen;
    std::array<std::uint8_t, 16> random{};
    for (std::size_t i = 0; i < random.size(); ++i) random[i] = static_cast<std::uint8_t>(i * 37 + 5);
    const std::string text = invitationText(random);
    const oe::Data invitation(text.begin(), text.end());
    cyScreen.engine->setInvitations({invitation});
    oe::ShareInfo offer;
    offer.port = cyScreen.engine->controlPort();
    offer.invitation = invitation;
    offer.name = "Cy's Laptop";
    offer.hostKey = cyScreen.key->publicKey();
    link.engine->share(offer);
    const auto arrived = ann.log->events.wait([&](const oe::HostEvent& e) -> std::optional<oe::ShareInfo> {
        if (const auto* s = std::get_if<oe::HostEvent::share>(&e.value); s && s->session == *session) return s->share;
        return std::nullopt;
    });
    ASSERT_TRUE(arrived);

    // Ann's driver takes Cy's address from her host engine as it reports it.
    rig.host.host->viewerList = ann.engine->viewers();
    ASSERT_EQ(rig.host.host->viewerList.size(), 1u);
    EXPECT_TRUE(rig.host.host->viewerList[0].remoteAddress.starts_with("127.0.0.1:"))
        << rig.host.host->viewerList[0].remoteAddress;
    rig.driver->handleCallShare(*session, *arrived);
    ASSERT_EQ(rig.viewers.opened.size(), 1u);
    const LinkOptions& asked = rig.viewers.opened[0].options;
    EXPECT_EQ(asked.host, "127.0.0.1");
    EXPECT_EQ(asked.controlPort, cyScreen.engine->controlPort());
    ASSERT_TRUE(asked.guest);

    // What the driver asked for reaches Cy's shared screen.
    const auto shareOptions = oe::ViewerOptions::init(
        asked.host, asked.controlPort, asked.trustedHostKey,
        oe::ViewerCredential{oe::ViewerCredential::guest{asked.guest->name, asked.guest->code}}, 1280, 720);
    Viewer watcher(shareOptions);
    EXPECT_TRUE(watcher.streaming()) << "the shared screen did not open at " << asked.host << ":" << asked.controlPort;
    EXPECT_TRUE(cyScreen.readySession());
}

}  // namespace
}  // namespace Orbenvaile::calls::testing
