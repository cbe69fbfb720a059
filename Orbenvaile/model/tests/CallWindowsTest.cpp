#include <set>
#include <thread>
#include <tuple>

#include "ModelFixture.hpp"
#include "Orbenvaile/model/CallWindows.hpp"

namespace Orbenvaile::testing {
namespace {

using Calls = std::vector<std::string>;

struct FakeViews : IncomingWindows, Sounds, ScreenWindows, PreviewWindow, IndicatorPanels, HotKeys, BubblePanels {
    std::vector<std::string> calls;
    std::set<std::string> soundsThere{"Submarine", "Glass"};
    IncomingActions actions;
    std::function<void()> hotKey;
    int hotKeyStatus = 0;
    std::function<void()> stop;
    std::optional<Rect> visible = Rect{0, 0, 1920, 1080};
    std::map<std::string, Rect> frames;  // where each bubble is now

    struct Window : IncomingWindow {
        Window(FakeViews& v, std::string id) : v(v), id(std::move(id)) {}
        ~Window() override { v.calls.push_back("closeWindow(" + id + ")"); }
        FakeViews& v;
        std::string id;
    };
    struct Tone : PlayingSound {
        Tone(FakeViews& v, std::string n) : v(v), name(std::move(n)) {}
        ~Tone() override { v.calls.push_back("stop(" + name + ")"); }
        FakeViews& v;
        std::string name;
    };
    struct Bubble : BubblePanel {
        Bubble(FakeViews& v, std::string id) : v(v), id(std::move(id)) {}
        ~Bubble() override {
            v.calls.push_back("closeBubble(" + id + ")");
            v.frames.erase(id);
        }
        Rect frame() const override { return v.frames.at(id); }
        FakeViews& v;
        std::string id;
    };

    std::unique_ptr<IncomingWindow> open(const IncomingCall& r, const std::string& title, IncomingActions a) override {
        calls.push_back("open(" + r.id + "," + title + ")");
        actions = std::move(a);
        return std::make_unique<Window>(*this, r.id);
    }
    std::unique_ptr<PlayingSound> playLooping(const std::string& name) override {
        if (!soundsThere.count(name)) return nullptr;
        calls.push_back("loop(" + name + ")");
        return std::make_unique<Tone>(*this, name);
    }
    void show(const std::string& id) override { calls.push_back("showScreen(" + id + ")"); }
    void close(const std::string& id) override { calls.push_back("closeScreen(" + id + ")"); }
    void show() override { calls.push_back("showPreview()"); }
    void close() override { calls.push_back("closePreview()"); }
    void closeAll() override { calls.push_back("closeIndicators()"); }
    void openOnEveryScreen(const std::string& name, const std::string& shortcut, bool inputHeld,
                           std::function<void()> onStop) override {
        calls.push_back("indicators(" + name + "," + shortcut + (inputHeld ? ",held" : "") + ")");
        stop = std::move(onStop);
    }
    int registerTakeBack(std::function<void()> pressed) override {
        hotKey = std::move(pressed);
        return hotKeyStatus;
    }
    std::optional<Rect> mainVisibleFrame() override { return visible; }
    std::unique_ptr<BubblePanel> make(const CallCamera& c, Point origin) override {
        calls.push_back("bubble(" + c.id + "," + std::to_string(int(origin.x)) + "," + std::to_string(int(origin.y)) + ")");
        frames[c.id] = {origin.x, origin.y, bubbleSize, bubbleSize};
        return std::make_unique<Bubble>(*this, c.id);
    }
};

class WindowsTest : public ModelTest {
protected:
    void SetUp() override {
        started();
        coordinator = std::make_shared<WindowCoordinator>(
            *app, WindowViews{views, views, views, views, views, views, views}, log);
        app->presenter = coordinator;
    }
    void TearDown() override {
        coordinator.reset();
        ModelTest::TearDown();
    }
    IncomingCall request(std::string id, IncomingKind kind = IncomingKind::call) {
        return {std::move(id), person("p1", "Ann"), kind};
    }
    FakeViews views;
    std::shared_ptr<WindowCoordinator> coordinator;
};

TEST_F(WindowsTest, AnUnansweredCallIsDeclinedAfter30sButOneAnsweredAt29sIsNot) {
    app->call.setRinging(request("r1"));
    EXPECT_EQ(views.calls, (Calls{"open(r1,Incoming Call)", "loop(Submarine)"}));
    views.calls.clear();
    clock.advance(answerTimeout - 1);
    EXPECT_TRUE(views.calls.empty());
    clock.advance(1);
    EXPECT_TRUE(log.contains("No answer in time: declining"));
    EXPECT_EQ(views.calls, (Calls{"stop(Submarine)", "closeWindow(r1)"}));
    EXPECT_FALSE(app->call.ringing().get());
    ASSERT_EQ(app->call.missedCalls().get().size(), 1u);
    run();
    EXPECT_EQ(core->calls, (Calls{"answerJoinRequest(r1,false)"}));

    core->clear();
    log.clear();
    app->call.setRinging(request("r2"));
    clock.advance(29'000'000);
    views.actions.accept();
    clock.advance(2'000'000);
    EXPECT_FALSE(log.contains("No answer in time"));
    run();
    EXPECT_EQ(core->calls, (Calls{"answerJoinRequest(r2,true)"}));
}

// The window's time-out and the core's end of the same ring both report it missed: one entry,
// under the stored id, whichever lands first; other rings keep their own entries.
TEST_F(WindowsTest, AnUnansweredRingIsListedOnceWhicheverSideEndsItFirst) {
    using std::chrono::seconds;
    const auto at = [&](int offset) {
        return WallTime(std::chrono::milliseconds(clock.wallMs())) + seconds(offset);
    };
    struct Case {
        const char* what;
        bool coreFirst;
        const char* coreCaller;
        int coreOffsetSeconds;
        std::vector<std::string> ids;  // the list afterwards
    };
    const Case cases[] = {
        {"window first", false, "p1", 0, {"stored"}},
        {"core first", true, "p1", 0, {"stored"}},
        {"window first, core a little later", false, "p1", 2, {"stored"}},
        {"another caller", false, "p2", 0, {"r1", "stored"}},
        {"the same caller, a minute apart", false, "p1", 60, {"r1", "stored"}},
    };
    for (const auto& c : cases) {
        app->call.clearMissedCalls();
        app->call.setRinging(request("r1"));
        clock.advance(answerTimeout - 1'000'000);
        // Either side's end of the ring lands at the window's time-out.
        const MissedCall stored{"stored", c.coreCaller, "Ann", at(1 + c.coreOffsetSeconds), false};
        const auto coreReports = [&] {
            app->listener()->post(events::MissedCallEvent{stored});
            run();
        };
        if (c.coreFirst) coreReports();
        clock.advance(1'000'000);
        if (!c.coreFirst) coreReports();
        std::vector<std::string> ids;
        for (const auto& m : app->call.missedCalls().get()) ids.push_back(m.id);
        EXPECT_EQ(ids, c.ids) << c.what;
        EXPECT_EQ(app->call.unseenMissedCalls().size(), c.ids.size()) << c.what;
        core->clear();
    }
    // A second report of the stored entry (a load of the history) adds nothing.
    app->listener()->post(events::MissedCallEvent{{"stored", "p1", "Ann", at(0), false}});
    run();
    EXPECT_EQ(app->call.missedCalls().get().size(), 2u);
}

TEST_F(WindowsTest, ASecondRequestReplacesTheFirstWithItsOwnTimeout) {
    views.soundsThere = {"Glass"};  // no Submarine: Glass
    app->call.setRinging(request("r1"));
    clock.advance(20'000'000);
    views.calls.clear();
    app->call.setRinging(request("r2", IncomingKind::guest));
    EXPECT_EQ(views.calls, (Calls{"stop(Glass)", "closeWindow(r1)", "open(r2,Guest)", "loop(Glass)"}));
    clock.advance(20'000'000);  // 40 s after the first: the second still rings
    EXPECT_EQ(app->call.ringing().get()->id, "r2");
    clock.advance(10'000'000);
    EXPECT_FALSE(app->call.ringing().get());

    views.soundsThere.clear();  // no tone at all: the window opens silently
    views.calls.clear();
    app->call.setRinging(request("r3", IncomingKind::screenRequest));
    EXPECT_EQ(views.calls, (Calls{"open(r3,Screen Request)"}));
}

TEST_F(WindowsTest, UserCloseDeclinesButDismissDoesNot) {
    app->call.setRinging(request("r1"));
    coordinator->dismissIncoming("other");
    EXPECT_TRUE(coordinator->incoming.hasWindow());
    views.actions.userClosed();
    EXPECT_FALSE(coordinator->incoming.hasWindow());
    run();
    EXPECT_EQ(core->calls, (Calls{"answerJoinRequest(r1,false)"}));
    EXPECT_EQ(app->call.missedCalls().get().size(), 1u);

    core->clear();
    app->call.setRinging(request("r2"));
    app->listener()->post(events::IncomingCallEnded{"r2"});
    run();
    EXPECT_FALSE(coordinator->incoming.hasWindow());
    EXPECT_FALSE(coordinator->incoming.isRinging());
    EXPECT_TRUE(core->calls.empty()) << "no answer";
    EXPECT_EQ(app->call.missedCalls().get().size(), 1u);
}

TEST_F(WindowsTest, RespondClosesThenAnswersTheApproval) {
    app->call.setRinging(request("r1", IncomingKind::screenRequest));
    views.actions.respond(ConsentAnswer::allowView, true);
    run();
    EXPECT_EQ(core->calls, (Calls{"respondToApproval(r1,allowView,true)"}));
    EXPECT_FALSE(app->call.ringing().get());
}

TEST_F(WindowsTest, IndicatorsAndTheTakeBackShortcut) {
    std::vector<std::optional<std::string>> told;
    coordinator->onControlled = [&](const std::optional<std::string>& n) { told.push_back(n); };
    views.hotKey();  // nobody watches: nothing
    run();
    EXPECT_TRUE(core->calls.empty());

    HostingSnapshot s;
    s.watchers = {{"1", "Ann", false, true}};
    app->hosting.setSnapshot(s);
    s.watchers = {{"2", "Bo", false, true}};
    app->hosting.setSnapshot(s);
    EXPECT_EQ(views.calls, (Calls{"closeIndicators()", "indicators(Ann,Ctrl+Alt+Super+.)", "closeIndicators()",
                                  "indicators(Bo,Ctrl+Alt+Super+.)"}));
    EXPECT_EQ(told, (std::vector<std::optional<std::string>>{"Ann", "Bo"}));
    std::thread([&] { views.hotKey(); }).join();  // from the X connection's thread
    EXPECT_TRUE(core->calls.empty());
    run();
    EXPECT_TRUE(log.contains("Revoke shortcut: control taken back"));
    views.stop();
    run();
    EXPECT_EQ(core->calls, (Calls{"takeBackControl()", "takeBackControl()"}));
    views.calls.clear();
    app->hosting.setSnapshot({});
    EXPECT_EQ(views.calls, (Calls{"closeIndicators()", "closePreview()"}));

    EXPECT_EQ(indicatorFrame({0, 0, 1920, 1050}, 300, 40), (Rect{810, 8, 300, 40}));
    EXPECT_EQ(indicatorFrame({1920, 30, 1280, 1000}, 300, 40), (Rect{2410, 38, 300, 40}));
}

// On Wayland, while a request window asks the person, remote input is held back at once (not
// behind queued jobs) and the banner says so: nothing there tells a controller's press on a
// button that grants from the person's. On X11 the press source tells them apart, so nothing is
// held and a controller may press "Decline", but what it holds down (a drag keeps the pointer's
// grab) is let go as the window opens. Only a Wayland session goes without the shortcut.
TEST_F(WindowsTest, ARequestWindowHoldsRemoteInputOnlyOnWaylandWhichNamesNoShortcut) {
    for (const bool waylandSession : {true, false}) {
        SCOPED_TRACE(waylandSession ? "Wayland" : "X11");
        coordinator.reset();
        app->hosting.setSnapshot({});
        views.hotKey = nullptr;
        log.clear();
        WindowViews session{views, views, views, views, views, views, views};
        session.waylandSession = waylandSession;
        coordinator = std::make_shared<WindowCoordinator>(*app, session, log);
        app->presenter = coordinator;
        const std::string shortcut = waylandSession ? "" : takeBackShortcutText;
        EXPECT_EQ(bool(views.hotKey), !waylandSession) << "a key grab a Wayland desktop does not deliver";
        EXPECT_EQ(log.contains("No take-back shortcut on a Wayland session"), waylandSession);
        EXPECT_EQ(coordinator->indicator.shortcut(), shortcut);

        HostingSnapshot s;
        s.watchers = {{"1", "Ann", false, true}};
        app->hosting.setSnapshot(s);
        views.calls.clear();
        const struct {
            const char* name;
            std::function<void()> end;
        } ends[] = {
            {"answered", [&] { views.actions.respond(ConsentAnswer::decline, false); }},
            {"closed by the person", [&] { views.actions.userClosed(); }},
            {"timed out", [&] { clock.advance(answerTimeout); }},
        };
        for (const auto& e : ends) {
            SCOPED_TRACE(e.name);
            core->clear();
            views.calls.clear();
            app->call.setRinging(request("r1", IncomingKind::screenRequest));
            if (waylandSession) {
                EXPECT_EQ(core->calls, (Calls{"holdRemoteInput(on)"})) << "before any queued job runs";
                // Said in place: a banner opened again would take the keyboard from the question.
                EXPECT_EQ(views.calls, (Calls{"open(r1,Screen Request)", "indicators(Ann," + shortcut + ",held)",
                                              "loop(Submarine)"}));
            } else {
                EXPECT_TRUE(core->calls.empty());
                EXPECT_EQ(core->releasedHeld, 1) << "before any queued job runs";
                EXPECT_EQ(views.calls, (Calls{"open(r1,Screen Request)", "loop(Submarine)"}))
                    << "the banner stays as it was";
            }
            views.calls.clear();
            e.end();
            if (waylandSession) {
                ASSERT_GE(core->calls.size(), 2u);
                EXPECT_EQ(core->calls[1], "holdRemoteInput(off)");
                EXPECT_EQ(views.calls.back(), "indicators(Ann," + shortcut + ")");
            }
            run();
            if (!waylandSession) {
                for (const auto& c : core->calls) EXPECT_NE(c.rfind("holdRemoteInput", 0), 0u) << c;
            }
        }
    }
}

TEST_F(WindowsTest, AFailedShortcutRegistrationIsLogged) {
    views.hotKeyStatus = 10;
    ControlIndicatorManager m(*app, views, views, log);
    EXPECT_TRUE(log.contains("Revoke shortcut not registered: 10"));
}

TEST_F(WindowsTest, ScreenAndPreviewWindowsFollowTheModels) {
    ViewerSession v;
    v.id = "s1";
    app->viewing.upsert(v);
    app->viewing.removeSession("s1");
    coordinator->showLocalPreview();
    EXPECT_EQ(views.calls, (Calls{"showScreen(s1)", "closeScreen(s1)", "showPreview()"}));
}

TEST_F(WindowsTest, CameraBubbleSlots) {
    auto cams = [](std::vector<std::string> ids) {
        std::vector<CallCamera> list;
        for (auto& id : ids) list.push_back({id, "Cam " + id, false});
        return list;
    };
    // Two cameras on an empty screen: left edges 140 and 280 from the right, 24 above the bottom.
    coordinator->showCameras(cams({"a", "b"}));
    EXPECT_EQ(views.calls, (Calls{"bubble(a,1780,928)", "bubble(b,1640,928)"}));
    views.calls.clear();
    coordinator->showCameras(cams({"a", "b"}));  // the same list: nothing closes or opens
    EXPECT_TRUE(views.calls.empty());

    views.frames["a"] = {200, 200, bubbleSize, bubbleSize};  // dragged away
    coordinator->showCameras(cams({"a", "b", "c"}));
    EXPECT_EQ(views.calls, (Calls{"bubble(c,1780,928)"}));  // slot 0 is free again
    views.calls.clear();
    coordinator->showCameras(cams({"a", "c"}));  // b from the middle: only it closes
    EXPECT_EQ(views.calls, (Calls{"closeBubble(b)"}));
    views.calls.clear();
    std::vector<CallCamera> renamed = cams({"a", "c"});
    renamed[0].name = "New name";
    coordinator->showCameras(renamed);  // same ids: kept with their old captions
    EXPECT_TRUE(views.calls.empty());
    coordinator->showCameras({});
    EXPECT_EQ(coordinator->bubbles.panels().size(), 0u);

    // All twelve slots covered: the number of open bubbles.
    views.calls.clear();
    std::vector<std::string> twelve;
    for (int i = 0; i < 12; ++i) twelve.push_back("k" + std::to_string(10 + i));
    coordinator->showCameras(cams(twelve));
    EXPECT_EQ(coordinator->bubbles.nextSlot(), 12);
    // Without a main screen, new bubbles open at (40, 40).
    views.visible.reset();
    views.calls.clear();
    twelve.push_back("z");
    coordinator->showCameras(cams(twelve));
    EXPECT_EQ(views.calls, (Calls{"bubble(z,40,40)"}));
}

TEST(CameraBubbles, LabelsHitsAndPersonColours) {
    EXPECT_EQ(bubbleAccessibilityLabel({"me", "My camera", true}), "Your camera");
    EXPECT_EQ(bubbleAccessibilityLabel({"x", "Anna", false}), "Anna's camera");
    const Rect b{0, 0, 128, 128};
    EXPECT_TRUE(bubbleHit({64, 64}, b));
    EXPECT_TRUE(bubbleHit({64, 0}, b));
    EXPECT_FALSE(bubbleHit({2, 2}, b));  // a corner, outside the circle

    const std::tuple<std::string, std::uint32_t, AvatarColor> cases[] = {
        {"", 5381u, AvatarColor::green},
        {"abc", 193485963u, AvatarColor::purple},
    };
    for (const auto& [name, hash, colour] : cases) {
        EXPECT_EQ(stableNameHash(name), hash) << name;
        EXPECT_EQ(avatarColor(name), colour) << name;
    }
    EXPECT_EQ(avatarColor("Zoë"), avatarColor("Zoë"));
}

}  // namespace
}  // namespace Orbenvaile::testing
