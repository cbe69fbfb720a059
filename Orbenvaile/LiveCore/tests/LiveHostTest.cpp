#include "HostFixture.hpp"

namespace Orbenvaile::live {
namespace {

using namespace OrbenvaileLiveTesting;

struct LiveHostTest : HostFixture {
    std::vector<std::pair<HostEvent::draw, std::uint32_t>> drawn;
    std::vector<std::string> toViewedMacs;
    int overlayClosed = 0;
    LiveHost::Config config{"relay.example.net", 3478, std::string("cmVsYXkta2V5"), std::string("1.0 (7)")};
    bool withAccount = true;

    std::unique_ptr<LiveHost> make() {
        LiveHost::Deps deps = HostFixture::deps(withAccount);
        deps.displays = [] { return std::vector<DisplayInfo>{{11, 1920, 1080, true}, {12, 1280, 1024, false}}; };
        deps.downloadFolder = [] { return std::optional<std::string>("/home/u/Downloads"); };
        deps.mainDisplay = [] { return 11u; };
        deps.draw = [this](const HostEvent::draw& d, std::uint32_t display) { drawn.emplace_back(d, display); };
        deps.closeOverlay = [this] { ++overlayClosed; };
        deps.sendToViewedMacs = [this](const std::string& t) { toViewedMacs.push_back(t); };
        auto h = std::make_unique<LiveHost>(std::move(deps), config);
        h->accountUid = "uid-1";
        return h;
    }
};

TEST_F(LiveHostTest, StartsOn47800AndCallsTheEngineInOrder) {
    auto h = make();
    h->canControl = true;
    h->startHosting();
    ASSERT_TRUE(h->hosting());
    ASSERT_EQ(engines.attempts.size(), 1u);
    const auto& o = engines.attempts[0];
    EXPECT_EQ(o.controlAddress, "0.0.0.0:47800");
    EXPECT_EQ(o.udpAddress, "0.0.0.0:0");
    EXPECT_EQ(o.maxViewers, 4u);
    EXPECT_TRUE(o.canPrompt && o.audio && o.camera);
    EXPECT_FALSE(o.followsViewerRelay || o.sendsLoad || o.callsOnly);
    EXPECT_EQ(o.downloadFolder, "/home/u/Downloads");
    EXPECT_EQ(o.build, "1.0 (7)");
    EXPECT_EQ(engines.last->calls, (std::vector<std::string>{"setAccountUid", "setCanPrompt", "setClipboardSharing",
                                                             "setDisplays", "setPolicy"}));
    EXPECT_EQ(engines.last->accountUid, "uid-1");
    EXPECT_EQ(engines.last->displays.size(), 2u);
    EXPECT_EQ(engines.last->policy, (HostPolicy{false, false, true}));
    EXPECT_EQ(logs, std::vector<std::string>{"hosting on port 47800 (udp 50123)"});
    EXPECT_TRUE(h->clipboard().running());
    h->startHosting();  // already hosting: nothing
    EXPECT_EQ(engines.attempts.size(), 1u);
}

TEST_F(LiveHostTest, PortTakenFallsBackAndBothFailingIsUnreachable) {
    engines.failing = {"0.0.0.0:47800"};
    auto h = make();
    h->startHosting();
    ASSERT_TRUE(h->hosting());
    EXPECT_EQ(logs, (std::vector<std::string>{"host on 0.0.0.0:47800: address in use",
                                              "hosting on port 40001 (udp 50123)"}));

    engines.failing = {"0.0.0.0:47800", "0.0.0.0:0"};
    auto down = make();
    emitted.clear();
    down->startHosting();
    EXPECT_FALSE(down->hosting());
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(std::get<events::Hosting>(emitted[0]).snapshot.reachability, LiveHost::unreachable);

    auto noIdentity = make();
    noIdentity->hasIdentity = false;
    const auto tries = engines.attempts.size();
    noIdentity->startHosting();
    EXPECT_EQ(engines.attempts.size(), tries);
}

TEST_F(LiveHostTest, RelayOptionsTable) {
    struct Row {
        const char* name;
        std::string host;
        std::optional<std::string> key;
        bool relayed;
    };
    for (const Row& r : {Row{"host and key", "relay.example.net", "a2V5", true}, Row{"no host", "", "a2V5", false},
                         Row{"no key", "relay.example.net", std::nullopt, false},
                         Row{"empty key", "relay.example.net", "", false}}) {
        config.relayHost = r.host;
        config.relayPublicKey = r.key;
        auto h = make();
        const auto o = h->options("0.0.0.0:47800");
        EXPECT_EQ(o.controlAddress, "0.0.0.0:47800");
        EXPECT_EQ(o.udpAddress, "0.0.0.0:0");
        EXPECT_EQ(o.maxViewers, 4u) << r.name;
        EXPECT_TRUE(o.canPrompt && o.audio && o.camera) << r.name;
        EXPECT_FALSE(o.followsViewerRelay || o.sendsLoad || o.callsOnly) << r.name;
        EXPECT_EQ(o.relays.size(), r.relayed ? 1u : 0u) << r.name;
        EXPECT_EQ(o.rendezvous.has_value(), r.relayed) << r.name;
        if (r.relayed) {
            EXPECT_EQ(o.rendezvous->relay, (RelayEndpoint{"relay.example.net", 3478}));
            EXPECT_EQ(o.rendezvous->relayKey, (OrbenvaileEngine::Data{'a', '2', 'V', '5'}));
            EXPECT_EQ(o.rendezvous->accountUid, "uid-1");
        }
    }
}

TEST_F(LiveHostTest, CallAudioGoesToItsStreamOnTheDeliveryThread) {
    auto h = make();
    h->startHosting();
    std::vector<std::pair<int, std::uint16_t>> played;
    std::vector<std::uint64_t> sessions;
    for (std::uint64_t s = 100; s < 100 + 300; ++s) sessions.push_back(s);
    auto listener = engines.listener;
    listener->onEvent({HostEvent::audio{100, {.seq = 1, .payload = {9}}}});  // no player yet
    h->setCallAudio([&](int stream, std::uint16_t seq, const std::vector<std::uint8_t>&) { played.emplace_back(stream, seq); },
                    sessions);
    struct Row {
        std::uint64_t session;
        int stream;  // -1: dropped
    };
    for (const Row& r : {Row{100, 2}, Row{102, 4}, Row{352, 252 + 2}, Row{353, 255}, Row{399, 255}, Row{7, -1}}) {
        played.clear();
        listener->onEvent({HostEvent::audio{r.session, {.seq = 42, .payload = {1, 2}}}});
        if (r.stream < 0) {
            EXPECT_TRUE(played.empty()) << r.session;
        } else {
            ASSERT_EQ(played.size(), 1u) << r.session;
            EXPECT_EQ(played[0], std::make_pair(r.stream, std::uint16_t{42})) << r.session;
        }
    }
    // Camera pictures also stay on that thread; everything else waits for the main executor.
    listener->onEvent({HostEvent::cameraFrame{5, {.data = {0}, .isKeyframe = true}}});
    EXPECT_EQ(calls.hooks.back(), "receiveCameraFrame session-5 key");
    listener->onEvent({HostEvent::log{"hello"}});
    EXPECT_EQ(logs.size(), 1u);
    clock.runPending();
    EXPECT_EQ(logs.back(), "host: hello");
}

// One row per event case.
TEST_F(LiveHostTest, DispatchTable) {
    auto h = make();
    h->startHosting();
    auto& engine = *engines.last;
    h->hosted[1] = {1, true, false, true, std::nullopt};
    h->hosted[2] = {2, true, true, true, std::nullopt};   // a call's viewer
    h->hosted[3] = {3, false, false, true, 12u};          // another account's, capturing display 12
    calls.pendingFrom = {"10.0.0.9"};
    calls.names[8] = "Ana";
    logs.clear();

    h->handle(HostEvent::log{"x"});
    EXPECT_EQ(logs.back(), "host: x");
    h->handle(HostEvent::approvalRequested{{.id = 5, .name = "Bob"}});
    h->handle(HostEvent::approvalRequested{{.id = 6, .name = "Cy", .call = true, .joinCall = true}});
    EXPECT_EQ(std::count_if(emitted.begin(), emitted.end(),
                            [](const CoreEvent& e) { return std::holds_alternative<events::IncomingCallOffered>(e); }),
              1) << "only the request that is not a call is presented";
    EXPECT_EQ(calls.hooks.back(), "incomingCallRequest 6");
    ASSERT_EQ(calls.callRequests.size(), 1u);
    EXPECT_TRUE(calls.callRequests[0].joinCall);  // the ring-into-a-call flag reaches the call side
    EXPECT_EQ(h->approvals.size(), 2u);

    emitted.clear();
    h->handle(HostEvent::approvalResolved{5, ApprovalOutcome::allowed});
    EXPECT_TRUE(emitted.empty());
    for (auto outcome : {ApprovalOutcome::denied, ApprovalOutcome::timedOut, ApprovalOutcome::withdrawn}) {
        emitted.clear();
        h->handle(HostEvent::approvalResolved{5, outcome});  // no longer stored: still ends it
        ASSERT_EQ(emitted.size(), 1u);
        EXPECT_EQ(std::get<events::IncomingCallEnded>(emitted[0]).id, "approval-5");
    }
    emitted.clear();
    h->handle(HostEvent::approvalResolved{6, ApprovalOutcome::denied});
    EXPECT_TRUE(emitted.empty());
    EXPECT_EQ(calls.hooks.back(), "callRequestResolved 6");
    EXPECT_TRUE(h->approvals.empty());

    h->handle(HostEvent::verifyAccount{{77, "u9"}});
    ASSERT_EQ(account.pending.size(), 1u);
    account.pending[0]({AccountDecision::verified{}});
    EXPECT_EQ(engine.verified, std::vector<std::uint64_t>{77});
    h->handle(HostEvent::verifyAccount{{78, "u9"}});
    account.pending[1]({AccountDecision::refused{AccountRefusal::registrationRequired}});
    EXPECT_EQ(engine.refused.back(), std::make_pair(std::uint64_t{78}, AccountRefusal::registrationRequired));

    h->handle(HostEvent::registerDevice{{"dev-1"}});
    EXPECT_EQ(account.registered, std::vector<std::string>{"dev-1"});
    account.registerFails = true;
    h->handle(HostEvent::registerDevice{{"dev-2"}});
    EXPECT_EQ(logs.back(), "register device: directory unreachable");

    h->handle(HostEvent::missedCall{"Dee", "10.0.0.1"});
    EXPECT_NE(calls.hooks.back().rfind("recordMissedCall", 0), 0u);
    h->handle(HostEvent::missedCall{"Dee", "10.0.0.9"});
    EXPECT_EQ(calls.hooks.back(), "recordMissedCall missed-Dee Dee");
    h->handle(HostEvent::invitationUsed{{1, 2}});

    h->handle(HostEvent::viewerReady{{.session = 4, .width = 800, .height = 600}});
    EXPECT_EQ(logs.back(), "viewer 4 ready: account, 800x600");
    EXPECT_EQ(h->hosted.count(4), 1u);
    h->handle(HostEvent::viewerClosed{4, "bye"});
    EXPECT_EQ(logs.back(), "viewer 4 closed: bye");
    EXPECT_EQ(h->hosted.count(4), 0u);
    h->handle(inputFrom(1, InputEvent::Key{}));  // may not control: dropped
    EXPECT_TRUE(h->hosted[1].pendingInput.empty());

    h->handle(HostEvent::clipboard{1, "own device"});
    EXPECT_EQ(board.text(), "own device");
    EXPECT_EQ(h->clipboard().lastChange(), board.changeCount());
    for (std::uint64_t s : {2u, 3u, 9u}) {
        h->handle(HostEvent::clipboard{s, "refused"});
        EXPECT_EQ(logs.back(), "viewer " + std::to_string(s) + ": clipboard text refused (not one of my own devices)");
    }
    EXPECT_EQ(board.text(), "own device");

    h->handle(HostEvent::resize{1, 800, 600});
    h->handle(HostEvent::audioState{1, {}});
    h->handle(HostEvent::cameraState{8, true});
    EXPECT_EQ(calls.hooks.back(), "remoteCameraChanged session-8 on Ana");
    h->handle(HostEvent::cameraState{9, false});
    EXPECT_EQ(calls.hooks.back(), "remoteCameraChanged session-9 off Someone");
    ShareInfo share;
    share.port = 47800;
    share.invitation = std::vector<std::uint8_t>{'a', 'b'};
    share.name = "Ana";
    share.hostKey = std::vector<std::uint8_t>(65, 4);
    h->handle(HostEvent::share{9, share});
    EXPECT_EQ(calls.hooks.back(), "handleCallShare 9 on");
    EXPECT_EQ(calls.shares.back(), share);  // the whole message reaches the call side

    h->handle(HostEvent::fileReceived{1, "/home/u/Downloads/report.pdf"});
    EXPECT_EQ(logs.back(), "file received: report.pdf");
    h->handle(HostEvent::fileFailed{1, "disk full"});
    EXPECT_EQ(logs.back(), "file failed: disk full");
    h->handle(HostEvent::codecs{1, {"hevc", "h264"}});
    EXPECT_EQ(h->codecsBySession[1], (std::vector<std::string>{"hevc", "h264"}));
    h->handle(HostEvent::callAdd{1, "u3", "Eve"});
    EXPECT_EQ(calls.hooks.back(), "callAddRequested 1 u3 Eve");
    h->handle(HostEvent::videoPaused{1, true});
    h->handle(HostEvent::watchLoad{true});

    h->snapshot.reachability = "unreachable";
    emitted.clear();
    h->handle(HostEvent::relayRegistered{{"relay.example.net", 3478}});
    EXPECT_EQ(logs.back(), "registered at relay relay.example.net:3478");
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_FALSE(std::get<events::Hosting>(emitted[0]).snapshot.reachability);

    h->handle(HostEvent::curtain{1, true});
    ASSERT_FALSE(engine.curtains.empty());
    EXPECT_EQ(engine.curtains.back().refusal, LiveHost::curtainNotYours);
}

TEST_F(LiveHostTest, AccountCheckWithoutAccountEngineIsRefusedAndALateAnswerGoesToTheAskingEngine) {
    withAccount = false;
    auto h = make();
    h->handle(HostEvent::verifyAccount{{1, "u"}});  // not hosting: nothing to answer on
    h->startHosting();
    h->handle(HostEvent::verifyAccount{{2, "u"}});
    EXPECT_EQ(engines.last->refused, (std::vector<std::pair<std::uint64_t, AccountRefusal>>{{2, AccountRefusal::refused}}));

    withAccount = true;
    auto g = make();
    g->startHosting();
    auto first = engines.last;
    g->handle(HostEvent::verifyAccount{{3, "u"}});
    g->stopHosting();
    g->startHosting();
    // The account engine's verdict goes back to the engine as it came.
    const AccountVerdict verdict{{"u", "u@example.com", {4, 1}}, true, false, "team-1"};
    account.pending.back()({AccountDecision::verified{verdict}});
    EXPECT_EQ(first->verified, std::vector<std::uint64_t>{3});
    EXPECT_EQ(first->verdicts, std::vector<AccountVerdict>{verdict});
    EXPECT_TRUE(engines.last->verified.empty());
}

// A drawing goes on the display the viewer sees.
TEST_F(LiveHostTest, DrawingDisplayTable) {
    auto h = make();
    h->hosted[1] = {1, true, false, true, 12u};
    h->hosted[2] = {2, true, false, true, std::nullopt};
    struct Row {
        std::uint64_t session;
        std::uint32_t shareDisplay;
        std::uint32_t expected;
    };
    for (const Row& r : {Row{1, 13, 12}, Row{2, 13, 13}, Row{2, 0, 11}, Row{9, 0, 11}}) {
        h->shareDisplay = r.shareDisplay;
        drawn.clear();
        h->handle(HostEvent::draw{r.session, {4, {{0.5, 0.5}}, false}});
        ASSERT_EQ(drawn.size(), 1u);
        EXPECT_EQ(drawn[0].second, r.expected) << r.session << " " << r.shareDisplay;
        EXPECT_EQ(drawn[0].first.draw.stroke, 4u);
    }
}

TEST_F(LiveHostTest, ClipboardGoesToOwnViewersOnlyAndStopsWithHosting) {
    auto h = make();
    h->startHosting();
    auto& engine = *engines.last;
    h->hosted[2] = {2, true, true, true, std::nullopt};   // a call's
    h->hosted[3] = {3, false, false, true, std::nullopt};  // another account's
    board.copy("one");
    clock.advance(1'000'000);
    EXPECT_TRUE(engine.clipboard.empty());
    EXPECT_EQ(toViewedMacs, std::vector<std::string>{"one"});
    h->hosted[1] = {1, true, false, true, std::nullopt};
    board.copy("two");
    clock.advance(1'000'000);
    EXPECT_EQ(engine.clipboard, std::vector<std::string>{"two"});
    EXPECT_EQ(toViewedMacs, (std::vector<std::string>{"one", "two"}));

    h->stopHosting();
    EXPECT_TRUE(engine.stopped);
    EXPECT_TRUE(h->hosted.empty());
    EXPECT_EQ(overlayClosed, 1);
    EXPECT_FALSE(h->clipboard().running());
    board.copy("three");
    clock.advance(2'000'000);
    EXPECT_EQ(toViewedMacs.size(), 2u) << "not hosting: nothing offered";
    h->startHosting();
    h->startHosting();
    board.copy("four");
    clock.advance(1'000'000);
    EXPECT_EQ(toViewedMacs.size(), 3u) << "exactly one watch after a restart";
}

}  // namespace
}  // namespace Orbenvaile::live
