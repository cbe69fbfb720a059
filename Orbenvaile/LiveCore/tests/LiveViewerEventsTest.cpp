#include "ViewerFixture.hpp"

namespace Orbenvaile::live {
namespace {

namespace E = OrbenvaileEngine;
using namespace OrbenvaileLiveTesting;

struct LiveViewerEventsTest : ViewerFixture {
    std::unique_ptr<LiveViewing> side = make();

    LiveViewer& open(const std::string& id, bool stream = true) {
        view(*side, id);
        if (stream) deliver(*side, id, streaming());
        emitted.clear();
        logs.clear();
        return *side->viewers.at(id);
    }
    void file(const std::string& id, std::string name, std::uint64_t sent, std::uint64_t size,
              std::optional<std::string> error = std::nullopt, std::optional<std::string> savedAs = std::nullopt) {
        deliver(*side, id,
                {E::ViewerEvent::file{{1, std::move(name), sent, size, std::move(savedAs), std::move(error)}}});
    }
    // The host's answer that it saved the file.
    void saved(const std::string& id, const std::string& name, std::uint64_t size) {
        file(id, name, size, size, std::nullopt, name);
    }
    std::optional<std::string> banner(const std::string& id) { return side->viewers.at(id)->snapshot.banner; }
    // Every address the engine was given so far.
    template <typename Engine>
    static std::vector<std::string> setHostsOf(const Engine& engine) {
        std::vector<std::string> out;
        for (const auto& c : engine.calls)
            if (c.starts_with("setHost")) out.push_back(c);
        return out;
    }
};

// A session the engine ends keeps its window, which says why, when the window shows; a team
// member's Mac that never let the viewer in has no window, so its close is a failure as before.
TEST_F(LiveViewerEventsTest, AClosedSessionSaysWhyInItsWindowOrAsAFailure) {
    const std::string reason = "refused by the person <there>\u202E";
    const SessionClose shown{CloseKind::declined, "refused by the person <there>", true};
    struct Case {
        const char* id;
        bool streamedFirst;
        bool windowStays;
    };
    const Case cases[] = {
        {"mac-team", false, false},
        {"mac-team", true, true},
        {"mac-own", false, true},
        {"mac-own", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + (c.streamedFirst ? " after streaming" : " before streaming"));
        open(c.id, c.streamedFirst);
        deliver(*side, c.id, closed(reason, E::CloseKind::declined));
        EXPECT_EQ(logs, std::vector<std::string>{std::string("viewer ") + c.id + " closed: " + reason});
        EXPECT_FALSE(side->pendingScreenRequest);
        if (!c.windowStays) {
            EXPECT_EQ(emitted, (std::vector<CoreEvent>{events::ScreenRequestPending{std::nullopt},
                                                      events::Failure{"Ann: refused by the person <there>"},
                                                      events::ViewerEnded{"mac-team"}}));
            EXPECT_TRUE(side->viewers.empty());
            continue;
        }
        ASSERT_EQ(emitted.size(), 1u);
        const auto s = std::get<events::ViewerUpdated>(emitted[0]).session;
        EXPECT_EQ(s.closed, shown);
        EXPECT_FALSE(s.connected);
        EXPECT_FALSE(s.banner);
        EXPECT_TRUE(engines.last->stopped);
        EXPECT_FALSE(input(c.id).hasSend());
        // The person closes the window: now the session goes.
        emitted.clear();
        side->stopViewing(c.id);
        EXPECT_EQ(emitted, std::vector<CoreEvent>{events::ViewerEnded{c.id}});
        EXPECT_TRUE(side->viewers.empty());
    }
}

// Opening a Mac whose ended session still shows starts a new session.
TEST_F(LiveViewerEventsTest, OpeningAnEndedSessionAgainStartsANewOne) {
    open("mac-own");
    deliver(*side, "mac-own", closed("host stopped", E::CloseKind::hostStopped));
    const auto first = engines.last;
    ASSERT_TRUE(side->viewers.at("mac-own")->ended);
    EXPECT_FALSE(view(*side, "mac-own"));
    EXPECT_NE(engines.last, first);
    EXPECT_FALSE(side->viewers.at("mac-own")->ended);
}

// The close this side asked for ends the session without a word, before streaming too.
TEST_F(LiveViewerEventsTest, AStoppedSessionGoesWithoutAWord) {
    open("mac-own", false);
    deliver(*side, "mac-own", closed("stopped", E::CloseKind::stopped));
    EXPECT_EQ(emitted, std::vector<CoreEvent>{events::ViewerEnded{"mac-own"}});
    EXPECT_TRUE(side->viewers.empty());
}

TEST_F(LiveViewerEventsTest, StatesSetTheBannerAndReconnectingStopsInput) {
    open("mac-own");
    ASSERT_TRUE(input("mac-own").hasSend());
    deliver(*side, "mac-own", state({E::ViewerState::reconnecting{"network\tlost", 500, E::CloseKind::hostGone}}));
    auto s = *lastSnapshot();
    EXPECT_EQ(s.banner, "Reconnecting… (network lost)");
    EXPECT_EQ(s.closed, (SessionClose{CloseKind::hostGone, "network lost", false}));
    EXPECT_FALSE(s.connected);
    EXPECT_FALSE(input("mac-own").hasSend());
    EXPECT_EQ(logs, std::vector<std::string>{"viewer mac-own reconnecting: network\tlost"});
    deliver(*side, "mac-own", state({E::ViewerState::connecting{}}));
    EXPECT_EQ(lastSnapshot()->banner, "Connecting…");
    EXPECT_FALSE(lastSnapshot()->closed);
    deliver(*side, "mac-own", state({E::ViewerState::waitingForApproval{30}}));
    EXPECT_EQ(lastSnapshot()->banner, "Waiting for Studio to allow it…");
    deliver(*side, "mac-own", streaming());
    s = *lastSnapshot();
    EXPECT_FALSE(s.banner.has_value());
    EXPECT_TRUE(s.connected);
    EXPECT_TRUE(input("mac-own").hasSend());
}

// The relay's verdict is about the host: the person here reads "that computer" in its place, in the
// banner while the session is tried again and in the window once it has ended; the log keeps the
// words as they came.
TEST_F(LiveViewerEventsTest, TheRelaysVerdictNamesTheHostAsThatComputer) {
    const std::string noPath = "directly: no answer on this network; through the relay server: ";
    const std::string unknown = "the relay server does not know this Mac: it is not sharing, or not reachable that way";
    const std::string there = "the relay server does not know that Mac: it is not sharing, or not reachable that way";
    open("mac-own");
    deliver(*side, "mac-own",
            state({E::ViewerState::reconnecting{noPath + unknown, 2000, E::CloseKind::hostUnknown}}));
    auto s = *lastSnapshot();
    EXPECT_EQ(s.banner, "Reconnecting… (" + noPath + there + ")");
    EXPECT_EQ(s.closed, (SessionClose{CloseKind::hostUnknown, noPath + there, false}));
    deliver(*side, "mac-own", state({E::ViewerState::reconnecting{"the relay server closed the connection", 2000,
                                                                  E::CloseKind::dropped}}));
    EXPECT_EQ(lastSnapshot()->banner, "Reconnecting… (the relay server closed the connection)");
    deliver(*side, "mac-own", closed(noPath + unknown, E::CloseKind::hostUnknown));
    EXPECT_EQ(lastSnapshot()->closed, (SessionClose{CloseKind::hostUnknown, noPath + there, true}));
    EXPECT_EQ(logs.back(), "viewer mac-own closed: " + noPath + unknown);
}

// A session about to try again goes where the directory now says its host listens (a host that
// restarted on another port), reading the directory again first when its last read is old; a host
// the directory no longer lists keeps its last address.
TEST_F(LiveViewerEventsTest, ARetryGoesWhereTheDirectoryNowSaysTheHostIs) {
    open("mac-own");
    const auto engine = engines.last;
    const auto retry = state({E::ViewerState::reconnecting{"cannot reach the other side: Connection refused", 2000,
                                                           E::CloseKind::unreachable}});
    const auto setHosts = [&] { return setHostsOf(*engine); };
    struct Step {
        const char* name;
        std::function<void()> directory;  // what changes before the retry
        bool oldRead;
        std::vector<std::string> told;  // every address the engine was given so far
        int refreshes;                  // directory reads so far
    };
    const Step steps[] = {
        {"the same address", [] {}, false, {}, 0},
        {"a new port, read again", [&] { macs["mac-own"].port = 47900; }, true, {"setHost 192.168.1.20:47900"}, 1},
        {"unchanged since", [] {}, false, {"setHost 192.168.1.20:47900"}, 1},
        {"not listed now", [&] { macs.erase("mac-own"); }, true, {"setHost 192.168.1.20:47900"}, 2},
        {"back on another address",
         [&] { macs["mac-own"] = mac("mac-own", "uid-me", "192.168.1.21", 47901, {4, 1, 2, 3}); }, false,
         {"setHost 192.168.1.20:47900", "setHost 192.168.1.21:47901"}, 2},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.directory();
        if (step.oldRead) readAt = clock.wallMs() - LiveViewing::directoryMaxAgeMs;
        deliver(*side, "mac-own", retry);
        EXPECT_EQ(setHosts(), step.told);
        EXPECT_EQ(refreshes, step.refreshes);
        EXPECT_FALSE(engine->stopped);
    }
    EXPECT_EQ(logs.back(), "viewer mac-own now at 192.168.1.21:47901");
}

// A read of the directory that comes after the session lost its host, and before the next try,
// gives that try the host's new address; a streaming session is left alone until it loses its host.
TEST_F(LiveViewerEventsTest, AReadBetweenTriesMovesTheNextTry) {
    open("mac-own");
    const auto engine = engines.last;
    const auto setHosts = [&] { return setHostsOf(*engine); };
    struct Step {
        const char* name;
        std::function<void()> happens;
        std::vector<std::string> told;  // every address the engine was given so far
    };
    const Step steps[] = {
        {"streaming, then a read with a new port",
         [&] {
             deliver(*side, "mac-own", streaming());
             macs["mac-own"].port = 47900;
             side->directoryRead();
         },
         {}},
        {"the host lost: the list it has says where",
         [&] {
             deliver(*side, "mac-own",
                     state({E::ViewerState::reconnecting{"connection lost: reset", 500, E::CloseKind::dropped}}));
         },
         {"setHost 192.168.1.20:47900"}},
        {"the host started again while the session waits: the next read",
         [&] {
             macs["mac-own"].port = 47901;
             side->directoryRead();
         },
         {"setHost 192.168.1.20:47900", "setHost 192.168.1.20:47901"}},
        {"a read that says the same",
         [&] { side->directoryRead(); },
         {"setHost 192.168.1.20:47900", "setHost 192.168.1.20:47901"}},
        {"a read that no longer lists it",
         [&] {
             macs.erase("mac-own");
             side->directoryRead();
         },
         {"setHost 192.168.1.20:47900", "setHost 192.168.1.20:47901"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.happens();
        EXPECT_EQ(setHosts(), step.told);
    }
    EXPECT_EQ(refreshes, 0);  // every read here came from the directory's own rounds
    EXPECT_FALSE(engine->stopped);
}

TEST_F(LiveViewerEventsTest, FileProgressInTheBanner) {
    struct Case {
        std::uint64_t sent, size;
        std::optional<std::string> error;
        std::string banner;
        std::optional<std::string> savedAs = std::nullopt;
    };
    const Case cases[] = {
        {250, 1000, std::nullopt, "Sending a.pdf… 25%"},
        {999, 1000, std::nullopt, "Sending a.pdf… 99%"},
        {0, 1000, std::nullopt, "Sending a.pdf… 0%"},
        // All of it sent, but the host has not said it saved it.
        {1000, 1000, std::nullopt, "Sending a.pdf… 100%"},
        {0, 0, std::nullopt, "Sending a.pdf… 100%"},  // nothing to divide
        {1000, 1000, std::nullopt, "a.pdf is in the Downloads folder there", "a (1).pdf"},
        {0, 0, std::nullopt, "a.pdf is in the Downloads folder there", "a.pdf"},
        {UINT64_MAX - 1, UINT64_MAX, std::nullopt, "Sending a.pdf… 99%"},
        {10, 1000, "the disk is full", "a.pdf was not sent: the disk is full"},
    };
    open("mac-own");
    for (const auto& c : cases) {
        logs.clear();
        file("mac-own", "a.pdf", c.sent, c.size, c.error, c.savedAs);
        EXPECT_EQ(lastSnapshot()->banner, c.banner) << c.sent << "/" << c.size << " " << c.savedAs.value_or("-");
        // The log keeps how each file ended, not its progress.
        const std::vector<std::string> ended =
            c.error     ? std::vector<std::string>{"viewer mac-own: file not sent: a.pdf: " + *c.error}
            : c.savedAs ? std::vector<std::string>{"viewer mac-own: file sent: a.pdf"}
                        : std::vector<std::string>{};
        EXPECT_EQ(logs, ended) << c.sent << "/" << c.size;
    }
}

TEST_F(LiveViewerEventsTest, AFinishedFilesBannerClearsAfterFourSecondsUnlessReplaced) {
    open("mac-own");
    saved("mac-own", "a.pdf", 5);
    clock.advance(3'999'000);
    EXPECT_EQ(banner("mac-own"), "a.pdf is in the Downloads folder there");
    clock.advance(1'000);
    EXPECT_FALSE(banner("mac-own").has_value());
    EXPECT_FALSE(lastSnapshot()->banner.has_value());

    saved("mac-own", "b.pdf", 5);
    clock.advance(1'000'000);
    file("mac-own", "c.pdf", 1, 4);
    clock.advance(4'000'000);
    EXPECT_EQ(banner("mac-own"), "Sending c.pdf… 25%");

    // A session ended meanwhile is not found.
    saved("mac-own", "d.pdf", 5);
    side->endViewer("mac-own");
    clock.advance(4'000'000);
}

TEST_F(LiveViewerEventsTest, ControlDerivation) {
    struct Case {
        std::optional<bool> another, viewOnly;
        ControlStatus control;
        bool sends;
    };
    const Case cases[] = {
        {true, true, ControlStatus::denied("Studio lets you view only."), true},
        {true, std::nullopt, ControlStatus::denied("Someone else controls it right now."), true},
        {false, false, ControlStatus::granted(), true},
        {std::nullopt, std::nullopt, ControlStatus::granted(), true},
    };
    open("mac-own");
    for (const auto& c : cases) {
        deliver(*side, "mac-own", {E::ViewerEvent::controlStatus{{c.another, std::nullopt, c.viewOnly}}});
        EXPECT_EQ(lastSnapshot()->control, c.control);
        // Input follows the mode and streaming, whatever the control status says.
        EXPECT_EQ(input("mac-own").hasSend(), c.sends);
    }
}

TEST_F(LiveViewerEventsTest, ModeSwitches) {
    open("mac-own", false);
    side->setViewerMode("mac-own", true);  // not streaming: stays requested, no input
    EXPECT_EQ(lastSnapshot()->control, ControlStatus::requested());
    EXPECT_FALSE(input("mac-own").hasSend());

    deliver(*side, "mac-own", streaming());
    auto& in = input("mac-own");
    in.pictureRect = [] { return std::optional(OrbenvaileMedia::InputGeometry::Rect{0, 0, 100, 100}); };
    in.keyDown({0x04, true, 0});  // "a", held
    in.mouseDown(OrbenvaileMedia::InputView::MouseButton::left, {10, 10, 1, 0});
    const auto before = engines.last->inputs.size();
    side->setViewerMode("mac-own", false);
    EXPECT_EQ(lastSnapshot()->mode, ScreenShareMode::view);
    EXPECT_EQ(lastSnapshot()->control, ControlStatus::off());
    EXPECT_FALSE(in.hasSend());
    EXPECT_GT(engines.last->inputs.size(), before);  // the releases went out before the callback went
    EXPECT_TRUE(in.held().isEmpty());
}

TEST_F(LiveViewerEventsTest, CurtainRequestsAndAnswers) {
    open("mac-team");
    EXPECT_EQ(([&]() -> std::optional<CoreError> {
                  try {
                      side->setCurtainForViewer("mac-team", true);
                  } catch (const CoreError& e) {
                      return e;
                  }
                  return std::nullopt;
              }()),
              CoreError::notAllowed("The curtain is only for your own Macs."));
    // The window where it was pressed says so.
    EXPECT_EQ(banner("mac-team"), "The curtain is only for your own Macs.");
    ASSERT_FALSE(emitted.empty());
    EXPECT_EQ(std::get<events::ViewerUpdated>(emitted.back()).session.banner, banner("mac-team"));

    open("mac-own");
    side->setViewerMode("mac-own", false);
    try {
        side->setCurtainForViewer("mac-own", true);
        ADD_FAILURE() << "no refusal";
    } catch (const CoreError& e) {
        EXPECT_EQ(e, CoreError::notAllowed("The curtain needs control of that Mac."));
    }
    EXPECT_EQ(banner("mac-own"), "The curtain needs control of that Mac.");
    side->setViewerMode("mac-own", true);
    side->setCurtainForViewer("mac-own", true);
    EXPECT_EQ(engines.last->calls.back(), "setCurtain up");
    side->setCurtainForViewer("nobody", true);  // nothing

    deliver(*side, "mac-own", {E::ViewerEvent::curtain{false, "the\nhelper is not running"}});
    EXPECT_EQ(lastSnapshot()->banner, "The curtain did not move: the helper is not running");
    EXPECT_FALSE(lastSnapshot()->curtainUp);
    deliver(*side, "mac-own", {E::ViewerEvent::curtain{true, std::nullopt}});
    EXPECT_FALSE(lastSnapshot()->banner.has_value());
    EXPECT_TRUE(lastSnapshot()->curtainUp);

    // An answer without refusal leaves a file's banner alone.
    file("mac-own", "a.pdf", 1, 2);
    deliver(*side, "mac-own", {E::ViewerEvent::curtain{false, std::nullopt}});
    EXPECT_EQ(lastSnapshot()->banner, "Sending a.pdf… 50%");
}

// Whatever the host does with a curtain request, the window says why nothing moved: a host that
// drops it (it no longer counts this computer as its owner's in control) sends no answer.
TEST_F(LiveViewerEventsTest, ACurtainRequestLeftUnansweredIsSaidInItsWindow) {
    open("mac-own");
    side->setViewerMode("mac-own", true);
    ASSERT_FALSE(banner("mac-own"));
    side->setCurtainForViewer("mac-own", true);
    clock.advance(LiveViewing::curtainAnswerTime - 1);
    EXPECT_FALSE(banner("mac-own"));
    clock.advance(1);
    EXPECT_EQ(banner("mac-own"), "The curtain did not move: no answer from that Mac in 10 s");
    ASSERT_FALSE(emitted.empty());
    EXPECT_EQ(std::get<events::ViewerUpdated>(emitted.back()).session.banner, banner("mac-own"));
    EXPECT_EQ(logs.back(), "viewer mac-own: no answer to the curtain request");

    // Answered in time: nothing more is said.
    side->setCurtainForViewer("mac-own", true);
    deliver(*side, "mac-own", {E::ViewerEvent::curtain{true, std::nullopt}});
    EXPECT_FALSE(banner("mac-own"));
    clock.advance(LiveViewing::curtainAnswerTime);
    EXPECT_FALSE(banner("mac-own"));
}

TEST_F(LiveViewerEventsTest, Passwords) {
    open("mac-team", false);
    deliver(*side, "mac-team", {E::ViewerEvent::passwordNeeded{true}});
    auto s = *lastSnapshot();  // a team member's window shows for the prompt
    EXPECT_TRUE(s.asksPassword && s.passwordWasWrong);
    side->submitViewerPassword("mac-team", std::string("hunter2"));
    s = side->viewers.at("mac-team")->snapshot;  // not shown: it has not streamed and asks nothing now
    EXPECT_FALSE(s.asksPassword || s.passwordWasWrong);
    EXPECT_EQ(s.banner, "Checking the password…");
    EXPECT_EQ(engines.last->calls.back(), "providePassword hunter2");

    for (const std::optional<std::string>& none : {std::optional<std::string>(""), std::optional<std::string>()}) {
        open("mac-own", false);
        deliver(*side, "mac-own", {E::ViewerEvent::passwordNeeded{false}});
        auto engine = engines.last;
        side->submitViewerPassword("mac-own", none);
        EXPECT_EQ(engine->calls, (std::vector<std::string>{"cancelPassword", "stop"}));
        EXPECT_EQ(side->viewers.count("mac-own"), 0u);
        EXPECT_EQ(emitted.back(), CoreEvent(events::ViewerEnded{"mac-own"}));
    }
}

TEST_F(LiveViewerEventsTest, ClipboardTextOnlyFromOwnMacsThatAreNotCallLinks) {
    open("mac-own");
    open("mac-team");
    deliver(*side, "mac-own", {E::ViewerEvent::clipboard{"from my Mac"}});
    deliver(*side, "mac-team", {E::ViewerEvent::clipboard{"from Ann"}});
    side->viewers.at("mac-own")->isCall = true;
    deliver(*side, "mac-own", {E::ViewerEvent::clipboard{"over a call"}});
    EXPECT_EQ(clipboard, std::vector<std::string>{"from my Mac"});
    EXPECT_EQ(logs, (std::vector<std::string>{"viewer mac-team: clipboard text refused (not one of my own Macs)",
                                              "viewer mac-own: clipboard text refused (not one of my own Macs)"}));
}

TEST_F(LiveViewerEventsTest, CopiedTextGoesToStreamingOwnMacsOnly) {
    open("mac-own");
    auto own = engines.last;
    open("mac-team");
    auto team = engines.last;
    side->offerClipboard("copied");
    deliver(*side, "mac-own", state({E::ViewerState::reconnecting{"x", 1, E::CloseKind::dropped}}));
    side->offerClipboard("while reconnecting");
    EXPECT_EQ(own->clipboard, std::vector<std::string>{"copied"});
    EXPECT_TRUE(team->clipboard.empty());
}

TEST_F(LiveViewerEventsTest, PathSetsTheSoundDepthAndLogs) {
    struct Case {
        const char* text;
        OrbenvaileMedia::PathKind kind;
    };
    open("mac-own");
    for (const auto& c : {Case{"tcpTunnel", OrbenvaileMedia::PathKind::tcpTunnel},
                          Case{"udpRelay", OrbenvaileMedia::PathKind::udpRelay},
                          Case{"carrier pigeon", OrbenvaileMedia::PathKind::direct}}) {
        deliver(*side, "mac-own", {E::ViewerEvent::path{c.text}});
        EXPECT_EQ(screens.media.at(0)->path, c.kind);
        EXPECT_EQ(logs.back(), std::string("viewer mac-own: path ") + c.text);
    }
    deliver(*side, "mac-own", {E::ViewerEvent::log{"keyframe asked"}});
    EXPECT_EQ(logs.back(), "viewer mac-own: keyframe asked");
    deliver(*side, "nobody", {E::ViewerEvent::log{"dropped"}});
    EXPECT_EQ(logs.back(), "viewer mac-own: keyframe asked");
}

TEST_F(LiveViewerEventsTest, CallLinksShowOnlyOnceTheirPictureIsUp) {
    auto& link = open("mac-own", false);
    link.isCall = true;
    link.personID = "peer-1";
    deliver(*side, "mac-own", state({E::ViewerState::waitingForApproval{30}}));
    deliver(*side, "mac-own", streaming());
    EXPECT_TRUE(emitted.empty());
    EXPECT_EQ(hooks, (std::vector<std::string>{"publishCall", "linkUpdated mac-own"}));
    hooks.clear();
    deliver(*side, "mac-own", {E::ViewerEvent::stream{{1, 1920, 1080, 1920, 1080, "h264"}}});
    EXPECT_EQ(hooks, (std::vector<std::string>{"setSharer peer-1", "publishCall"}));
    EXPECT_TRUE(lastSnapshot().has_value());
    hooks.clear();
    deliver(*side, "mac-own", {E::ViewerEvent::cameraState{1, true, "ignored"}});
    deliver(*side, "mac-own", {E::ViewerEvent::cameraState{7, false, std::nullopt}});
    EXPECT_EQ(hooks, (std::vector<std::string>{"remoteCameraChanged link|peer-1|1 on Studio",
                                               "remoteCameraChanged link|peer-1|7 off Someone"}));
    hooks.clear();
    deliver(*side, "mac-own", closed("they could not connect to the call", E::CloseKind::unreachable));
    EXPECT_EQ(hooks, (std::vector<std::string>{"linkClosed mac-own they could not connect to the call",
                                               "refreshLinkCameras peer-1"}));
    EXPECT_EQ(linkClosedKinds, std::vector<CloseKind>{CloseKind::unreachable});  // the call decides on the kind
    EXPECT_EQ(emitted.back(), CoreEvent(events::ViewerEnded{"mac-own"}));
}

}  // namespace
}  // namespace Orbenvaile::live
