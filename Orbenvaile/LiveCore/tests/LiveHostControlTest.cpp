#include <cmath>

#include "HostedFixture.hpp"

namespace Orbenvaile::live {
namespace {

using OrbenvaileHelperAPI::HelperInputEvent;
using Sent = OrbenvaileLiveTesting::FakeHostEngine::CurtainSent;

InputEvent key(std::uint16_t code) { return InputEvent::Key{code, true, false, 0}; }

struct LiveHostControlTest : HostedFixture {
    std::vector<std::uint16_t> injectedKeys() {
        std::vector<std::uint16_t> codes;
        for (const auto& [event, session] : control->injected) {
            if (const auto* k = event.key()) codes.push_back(k->code);
        }
        return codes;
    }
};

TEST_F(LiveHostControlTest, InputIsBufferedWhileOpeningAndOnlyTheNewest256Replayed) {
    auto h = start();
    ready(*h, viewer(5));
    for (std::uint16_t code = 0; code < 300; ++code) h->handle(inputFrom(5, key(code)));
    EXPECT_TRUE(h->hosted.at(5).controlOpening);
    EXPECT_EQ(h->hosted.at(5).pendingInput.size(), LiveHost::maxPendingInput);
    EXPECT_TRUE(control->calls.empty()) << "the open runs as its own step";
    clock.runPending();
    EXPECT_EQ(control->calls, std::vector<std::string>{"open 5 on 11"}) << "one open for all of them";
    std::vector<std::uint16_t> expected;
    for (std::uint16_t code = 300 - 256; code < 300; ++code) expected.push_back(code);
    EXPECT_EQ(injectedKeys(), expected);
    EXPECT_EQ(control->injected.front().second, "5");
    EXPECT_TRUE(h->hosted.at(5).controlOpen);
    EXPECT_TRUE(h->hosted.at(5).pendingInput.empty());
    EXPECT_EQ(logs.back(), "viewer 5 controls this Mac");
    EXPECT_TRUE(std::get<events::Hosting>(emitted.back()).snapshot.watchers[0].isControlling);

    // Open: straight through.
    h->handle(inputFrom(5, key(400)));
    EXPECT_EQ(injectedKeys().back(), 400);
}

TEST_F(LiveHostControlTest, DroppedInputTable) {
    struct Row {
        const char* name;
        std::function<void(LiveHost&)> setUp;
        std::uint64_t session;
    };
    const Row rows[] = {
        {"not hosted", [](LiveHost&) {}, 9},
        {"may not control", [](LiveHost& h) { h.hosted.at(5).mayControl = false; }, 5},
        {"control service gone", [this](LiveHost&) { control.reset(); }, 5},
    };
    for (const Row& r : rows) {
        control = std::make_shared<OrbenvaileLiveTesting::FakeControlService>();
        auto h = start();
        ready(*h, viewer(5));
        r.setUp(*h);
        h->handle(inputFrom(r.session, key(1)));
        clock.runPending();
        if (control) {
            EXPECT_TRUE(control->calls.empty()) << r.name;
        }
        EXPECT_FALSE(h->hosted.at(5).controlOpening) << r.name;
        EXPECT_TRUE(h->hosted.at(5).pendingInput.empty()) << r.name;
    }
}

// While the person is asked (a request window on a Wayland session), every viewer's input is
// dropped, not queued: nothing of it lands once the hold ends, and what was held down is let go.
TEST_F(LiveHostControlTest, HeldRemoteInputIsDroppedNotQueued) {
    auto h = start();
    ready(*h, viewer(5));
    ready(*h, viewer(6));
    h->handle(inputFrom(5, key(1)));
    clock.runPending();
    h->handle(inputFrom(6, key(2)));  // 6's control still opening: waits in its buffer
    ASSERT_EQ(h->hosted.at(6).pendingInput.size(), 1u);

    h->holdRemoteInput(true);
    EXPECT_EQ(control->calls.back(), "release held");
    EXPECT_TRUE(h->hosted.at(6).pendingInput.empty());
    EXPECT_EQ(logs.back(), "remote input held back while this computer's person is asked");
    h->handle(inputFrom(5, key(3)));
    h->handle(inputFrom(6, key(4)));
    clock.runPending();
    EXPECT_EQ(injectedKeys(), std::vector<std::uint16_t>{1});
    EXPECT_TRUE(h->hosted.at(6).pendingInput.empty());

    h->holdRemoteInput(false);
    EXPECT_EQ(logs.back(), "remote input let through again");
    h->handle(inputFrom(5, key(5)));
    h->handle(inputFrom(6, key(6)));
    clock.runPending();
    EXPECT_EQ(injectedKeys(), (std::vector<std::uint16_t>{1, 5, 6}));
}

// When the person is asked on X11, what the controllers hold down is let go; their input still
// flows.
TEST_F(LiveHostControlTest, LettingGoOfHeldRemoteInputHoldsNothingBack) {
    auto h = start();
    ready(*h, viewer(5));
    h->handle(inputFrom(5, key(1)));
    clock.runPending();
    h->releaseRemoteHeld();
    EXPECT_EQ(control->calls.back(), "release held");
    EXPECT_FALSE(h->remoteInputHeld());
    h->handle(inputFrom(5, key(2)));
    clock.runPending();
    EXPECT_EQ(injectedKeys(), (std::vector<std::uint16_t>{1, 2}));
}

TEST_F(LiveHostControlTest, OpenSessionInputIsSanitisedAndOnlyInjectedWhileReady) {
    auto h = start();
    ready(*h, viewer(5));
    h->handle(inputFrom(5, InputEvent::Pointer{InputEvent::PointerPhase::down, std::nullopt, 1.5, -0.5, 9, ~0ull}));
    clock.runPending();
    ASSERT_EQ(control->injected.size(), 1u);
    const auto* p = control->injected[0].first.pointer();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::make_pair(p->x, p->y), std::make_pair(1.0, 0.0));
    EXPECT_EQ(p->clicks, 3);
    EXPECT_EQ(p->modifiers, 0x9F0000u);

    // A rejected event is dropped and the next one goes on.
    h->handle(inputFrom(5, InputEvent::Scroll{std::nan(""), 0, 1, 1, 0}));
    h->handle(inputFrom(5, InputEvent::Text{"hi"}));
    ASSERT_EQ(control->injected.size(), 2u);
    EXPECT_EQ(control->injected[1].first.textValue()->text, "hi");

    control->isReady = false;
    h->handle(inputFrom(5, key(1)));
    EXPECT_EQ(control->injected.size(), 2u) << "not ready: dropped";
    control->isReady = true;
    control->controller = false;
    h->handle(inputFrom(5, key(1)));
    EXPECT_EQ(control->injected.size(), 2u) << "no controller: dropped";
}

TEST_F(LiveHostControlTest, RefusedOpenDiscardsTheBufferAndTheNextInputTriesAgain) {
    auto h = start();
    ready(*h, viewer(5));
    control->openRefusal = "Orbenvaile needs the Accessibility permission to be controlled";
    h->handle(inputFrom(5, key(1)));
    h->handle(inputFrom(5, key(2)));
    clock.runPending();
    EXPECT_EQ(logs.back(), "control 5 refused: Orbenvaile needs the Accessibility permission to be controlled");
    EXPECT_TRUE(h->hosted.at(5).pendingInput.empty());
    EXPECT_FALSE(h->hosted.at(5).controlOpening || h->hosted.at(5).controlOpen);

    control->openRefusal.reset();
    h->handle(inputFrom(5, key(3)));
    clock.runPending();
    EXPECT_EQ(control->calls, (std::vector<std::string>{"open 5 on 11", "open 5 on 11"}));
    EXPECT_EQ(injectedKeys(), std::vector<std::uint16_t>{3});

    // Without a started service the refusal is our own.
    ready(*h, viewer(6));
    control->controller = false;
    h->handle(inputFrom(6, key(1)));
    clock.runPending();
    EXPECT_EQ(logs.back(), std::string("control 6 refused: ") + LiveHost::controlNotStarted);
}

TEST_F(LiveHostControlTest, SessionEndedWhileOpeningIsClosedAtOnce) {
    struct Row {
        const char* name;
        std::function<void(LiveHost&)> meanwhile;
    };
    const Row rows[] = {
        {"control withdrawn", [](LiveHost& h) { h.setMayControl("5", false); }},
        {"viewer gone", [](LiveHost& h) { h.handle(HostEvent::viewerClosed{5, "left"}); }},
        {"control taken back", [](LiveHost& h) { h.takeBackControl(); }},
        {"hosting stopped", [](LiveHost& h) { h.stopHosting(); }},
    };
    for (const Row& r : rows) {
        control = std::make_shared<OrbenvaileLiveTesting::FakeControlService>();
        auto h = start();
        ready(*h, viewer(5));
        h->handle(inputFrom(5, key(1)));
        r.meanwhile(*h);
        clock.runPending();
        EXPECT_TRUE(control->open.empty()) << r.name;
        EXPECT_EQ(control->calls.back(), "close 5") << r.name;
        EXPECT_TRUE(control->injected.empty()) << r.name;
    }
}

TEST_F(LiveHostControlTest, DisplayOfTheControlSession) {
    struct Row {
        bool streaming;
        std::uint32_t shared;
        std::uint32_t expected;
    };
    for (const Row& r : {Row{true, 13, 12}, Row{false, 13, 13}, Row{false, 0, 11}}) {
        control = std::make_shared<OrbenvaileLiveTesting::FakeControlService>();
        auto h = start();
        h->shareDisplay = r.shared;
        auto info = viewer(5);
        info.requestedDisplay = 12u;
        ready(*h, info, r.streaming);
        h->handle(inputFrom(5, key(1)));
        clock.runPending();
        EXPECT_EQ(control->calls.front(), "open 5 on " + std::to_string(r.expected));
    }
}

TEST_F(LiveHostControlTest, SetMayControlTable) {
    struct Row {
        const char* watcher;
        bool allowed;
        bool canControl;
        bool mayControl;
    };
    for (const Row& r : {Row{"5", true, true, true}, Row{"5", true, false, false}, Row{"5", false, true, false}}) {
        auto h = start();
        ready(*h, viewer(5));
        h->canControl = r.canControl;
        h->setMayControl(r.watcher, r.allowed);
        EXPECT_EQ(h->hosted.at(5).mayControl, r.mayControl);
        EXPECT_EQ(engine().viewOnlySet.back(), std::make_pair(std::uint64_t{5}, !r.mayControl));
        EXPECT_EQ(std::get<events::Hosting>(emitted.back()).snapshot.watchers[0].mayControl, r.mayControl);
    }
    auto h = start();
    ready(*h, viewer(5));
    for (const char* watcher : {"x5", "", "18446744073709551616", "9"}) {
        h->setMayControl(watcher, false);
        EXPECT_TRUE(engine().viewOnlySet.empty()) << watcher;
        EXPECT_TRUE(h->hosted.at(5).mayControl) << watcher;
    }
}

TEST_F(LiveHostControlTest, TakeBackControlAndLosingThePermission) {
    auto h = start();
    ready(*h, viewer(5));
    ready(*h, viewer(6));
    ready(*h, viewer(7));
    h->hosted.at(7).mayControl = false;
    h->handle(inputFrom(5, key(1)));
    clock.runPending();
    h->takeBackControl();
    EXPECT_EQ(logs.back(), "control taken back");
    EXPECT_EQ(engine().viewOnlySet, (std::vector<std::pair<std::uint64_t, bool>>{{5, true}, {6, true}}));
    EXPECT_TRUE(control->open.empty());
    EXPECT_FALSE(h->hosted.at(5).mayControl || h->hosted.at(6).mayControl);

    // The control service may no longer post events: everybody loses control at once.
    auto g = start();
    ready(*g, viewer(5));
    ready(*g, viewer(6));
    g->handle(inputFrom(5, key(1)));
    clock.runPending();
    g->handle(inputFrom(6, key(1)));  // still opening
    g->helperChanged(false, false);
    clock.runPending();
    EXPECT_EQ(engine().policy, (HostPolicy{false, false, false}));
    EXPECT_TRUE(control->open.empty());
    EXPECT_FALSE(g->hosted.at(5).mayControl || g->hosted.at(6).mayControl);
    EXPECT_FALSE(g->hosted.at(5).controlOpen || g->hosted.at(6).controlOpening);
    EXPECT_FALSE(g->canControl || g->canCurtain);
}

TEST_F(LiveHostControlTest, StoppedStreamClosesTheControlSession) {
    auto h = start();
    ready(*h, viewer(5));
    h->handle(inputFrom(5, key(1)));
    clock.runPending();
    ASSERT_EQ(control->open.count("5"), 1u);
    h->stopStreaming(h->hosted.at(5));
    EXPECT_FALSE(h->hosted.at(5).controlOpen);
    clock.runPending();
    EXPECT_TRUE(control->open.empty());
}

// A curtain request from a viewer and its answer.
TEST_F(LiveHostControlTest, CurtainRequestTable) {
    struct Row {
        const char* name;
        bool owner = true;
        bool mayControl = true;
        bool service = true;
        bool canCurtain = true;
        std::optional<std::string> password = "pw";
        bool storeFails = false;
        std::optional<std::string> serviceRefuses = {};
        std::optional<std::string> sessionBlocks = {};
        bool up = true;
        Sent answer = {};
        std::vector<std::string> serviceCalls = {};
    };
    const std::string refusedAtService = "this Mac's keyboard and mouse cannot be shut out without the Accessibility permission";
    const std::string wayland = "the curtain needs an X11 session on that computer";
    const Row rows[] = {
        {.name = "raised", .answer = {5, true, std::nullopt}, .serviceCalls = {"curtain up"}},
        {.name = "lowered without a password", .password = std::nullopt, .up = false,
         .answer = {5, false, std::nullopt}, .serviceCalls = {"curtain down"}},
        {.name = "not this account's", .owner = false, .answer = {5, false, LiveHost::curtainNotYours}},
        {.name = "not in control", .mayControl = false, .answer = {5, false, LiveHost::curtainNotYours}},
        {.name = "no control service", .service = false, .answer = {5, false, LiveHost::curtainNotYours}},
        {.name = "no permission to raise", .canCurtain = false, .answer = {5, false, LiveHost::curtainNeedsPermission}},
        {.name = "lowering needs no permission", .canCurtain = false, .up = false, .answer = {5, false, std::nullopt},
         .serviceCalls = {"curtain down"}},
        {.name = "no curtain password", .password = std::nullopt, .answer = {5, false, LiveHost::curtainNeedsPassword}},
        {.name = "password check fails", .storeFails = true, .answer = {5, false, LiveHost::curtainNeedsPassword}},
        {.name = "refused by the service", .serviceRefuses = refusedAtService, .answer = {5, false, refusedAtService},
         .serviceCalls = {"curtain up"}},
        // A session that never lets the curtain rise says so before any password is asked about.
        {.name = "session never allows it, no password", .password = std::nullopt, .sessionBlocks = wayland,
         .answer = {5, false, wayland}},
        {.name = "session never allows it, no permission", .canCurtain = false, .sessionBlocks = wayland,
         .answer = {5, false, wayland}},
        {.name = "session never allows it, password set", .sessionBlocks = wayland, .answer = {5, false, wayland}},
        {.name = "lowering where it never rises", .sessionBlocks = wayland, .up = false, .answer = {5, false, std::nullopt},
         .serviceCalls = {"curtain down"}},
    };
    for (const Row& r : rows) {
        control = std::make_shared<OrbenvaileLiveTesting::FakeControlService>();
        control->curtainRefusal = r.serviceRefuses;
        control->curtainBlocked = r.sessionBlocks;
        store.curtain = r.password;
        store.fails = false;
        auto h = start();
        ready(*h, viewer(5, r.owner));
        h->hosted.at(5).mayControl = r.mayControl;
        h->canCurtain = r.canCurtain;
        if (!r.service) control.reset();
        store.fails = r.storeFails;
        engine().curtains.clear();
        h->handle(HostEvent::curtain{5, r.up});
        clock.runPending();
        ASSERT_EQ(engine().curtains.size(), 1u) << r.name;
        EXPECT_EQ(engine().curtains[0], r.answer) << r.name;
        if (control) {
            EXPECT_EQ(control->calls, r.serviceCalls) << r.name;
        }
        if (r.answer.refusal) {
            EXPECT_EQ(logs.back(), std::string("curtain for viewer 5 not ") + (r.up ? "raised" : "lowered") + ": " +
                                       *r.answer.refusal)
                << r.name;
        }
        if (r.up && r.canCurtain && r.owner && r.mayControl && r.service && !r.sessionBlocks) {
            EXPECT_EQ(store.threads.back(), "orbenvaile.work") << r.name << ": the password check runs off main";
        }
    }
}

TEST_F(LiveHostControlTest, RefusalsReportTheCurtainAsItIs) {
    auto h = start();
    ready(*h, viewer(5));  // not this account's
    control->status->isUp = true;
    h->handle(HostEvent::curtain{5, false});
    EXPECT_EQ(engine().curtains.back(), (Sent{5, true, LiveHost::curtainNotYours}));
    control->status.reset();
    h->curtainUp = true;
    h->handle(HostEvent::curtain{5, false});
    EXPECT_EQ(engine().curtains.back(), (Sent{5, true, LiveHost::curtainNotYours})) << "the state last seen";
}

TEST_F(LiveHostControlTest, CurtainMovedAtThisComputerIsToldToOwnViewers) {
    auto h = start();
    ready(*h, viewer(5, true));
    ready(*h, viewer(6, false));
    ready(*h, viewer(7, true));
    engine().curtains.clear();
    struct Row {
        std::optional<bool> serviceUp;  // none: no status
        bool told;
        bool nowUp;
    };
    for (const Row& r : {Row{true, true, true}, Row{true, false, true}, Row{false, true, false},
                         Row{true, true, true}, Row{std::nullopt, true, false}, Row{std::nullopt, false, false}}) {
        if (r.serviceUp) {
            control->status = OrbenvaileHelperAPI::CurtainStatus{*r.serviceUp, {}, {}};
        } else {
            control->status.reset();
        }
        engine().curtains.clear();
        logs.clear();
        h->helperChanged(true, true);
        EXPECT_EQ(h->curtainUp, r.nowUp);
        if (r.told) {
            EXPECT_EQ(engine().curtains, (std::vector<Sent>{{5, r.nowUp, std::nullopt}, {7, r.nowUp, std::nullopt}}));
            EXPECT_EQ(logs, std::vector<std::string>{r.nowUp ? "curtain up" : "curtain down"});
        } else {
            EXPECT_TRUE(engine().curtains.empty());
            EXPECT_TRUE(logs.empty());
        }
    }
    EXPECT_EQ(engine().policy, (HostPolicy{false, false, true}));
}

TEST_F(LiveHostControlTest, WindowsLeftOutOfCaptureTable) {
    struct Row {
        const char* name;
        AppWindow window;
        bool excluded;
    };
    const Row rows[] = {
        {"drawing overlay", {101, 1000, false, true, "", true}, true},
        {"hidden drawing overlay", {102, 1000, false, true, "", false}, false},
        {"status level ignoring the mouse", {103, 25, false, true, "", true}, true},
        {"below the status level", {104, 24, false, true, "", true}, false},
        {"hidden status panel", {105, 25, true, false, "", false}, true},
        {"panel above the status level", {106, 26, true, false, "", true}, false},
        {"status-level window taking the mouse", {107, 25, false, false, "", true}, false},
        {"camera bubble", {108, 3, true, false, "OrbenvaileCameraBubble", true}, true},
        {"hidden camera bubble", {109, 3, true, false, "OrbenvaileCameraBubble", false}, false},
        {"ordinary window", {110, 0, false, false, "main", true}, false},
        {"no window yet", {0, 1000, false, true, "", true}, false},
        {"beyond 32 bits", {0x1'0000'0001ull, 1000, false, true, "", true}, false},
    };
    auto h = start();
    for (const Row& r : rows) {
        windows = {r.window};
        control->status->windowIDs.clear();
        EXPECT_EQ(h->appWindowNumbers().size(), r.excluded ? 1u : 0u) << r.name;
    }
    // All at once, in the application's order, then the curtain's covers.
    windows.clear();
    for (const Row& r : rows) windows.push_back(r.window);
    control->status->windowIDs = {900, 901};
    EXPECT_EQ(h->appWindowNumbers(), (std::vector<std::uint32_t>{101, 103, 105, 108, 900, 901}));
    control->status.reset();
    EXPECT_EQ(h->appWindowNumbers(), (std::vector<std::uint32_t>{101, 103, 105, 108}));

    // The control service's change brings a changed list to the captures.
    ready(*h, viewer(5));
    control->status = OrbenvaileHelperAPI::CurtainStatus{true, {902}, {}};
    h->helperChanged(true, true);
    EXPECT_EQ(h->excludedWindows(), (std::vector<std::uint32_t>{101, 103, 105, 108, 902}));
    EXPECT_EQ(media.streams[0]->filterRefreshes, 1);
}

}  // namespace
}  // namespace Orbenvaile::live
