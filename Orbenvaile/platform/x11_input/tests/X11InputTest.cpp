// The X11 back-ends against an Xvfb server each test starts for itself. Local input is faked on
// Xvfb's own devices; injected input is plain XTest.
#include <gtest/gtest.h>

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/shape.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <set>
#include <cstdio>

#include "Orbenvaile/HelperController.hpp"
#include "Orbenvaile/InputInjector.hpp"
#include "Orbenvaile/platform/x11_input/X11Input.hpp"
#include "OrbenvaileHelperAPI/InputModifiers.hpp"
#include "OrbenvaileMedia/CaptureFilter.hpp"
#include "OrbenvaileMedia/platform/x11_capture/X11ScreenSource.hpp"
#include "testing/control/x11/X11TestSupport.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "testing/media/Xvfb.hpp"

namespace Orbenvaile::x11 {
namespace {

using namespace ::testing::control::x11;
using E = OrbenvaileHelperAPI::HelperInputEvent;
using Phase = E::PointerPhase;
namespace M = OrbenvaileHelperAPI::InputModifiers;

constexpr int width = 1280, height = 800;
// X key codes of the default Xvfb keymap (evdev + 8).
constexpr unsigned keyA = 38, keyB = 56, keyReturn = 36, keyShiftL = 50, keyAltL = 64;

// `want` appears in `lines` in this order, other lines between allowed.
bool inOrder(const std::vector<std::string>& lines, const std::vector<std::string>& want) {
    auto it = lines.begin();
    for (const auto& w : want) {
        it = std::find(it, lines.end(), w);
        if (it == lines.end()) return false;
        ++it;
    }
    return true;
}

int count(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// The poster and what the injector needs, on one display.
struct Injection {
    explicit Injection(const std::string& display)
        : poster(display), geometry(display), windows(display), injector(poster, geometry, windows) {}
    X11InputPoster poster;
    X11DisplayGeometry geometry;
    X11WindowQuery windows;
    InputInjector injector;
};

class X11Test : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        xvfb = OrbenvaileMediaTesting::Xvfb::start(width, height, why);
        if (!xvfb) GTEST_SKIP() << why;
        display = xvfb->display();
    }

    std::unique_ptr<OrbenvaileMediaTesting::Xvfb> xvfb;
    std::string display;
};

TEST_F(X11Test, InjectedInputReachesAWindow) {
    TestWindow window(display, 0, 0, width, height);
    Injection in(display);
    auto& [poster, geometry, windows, injector] = in;
    const auto output = firstOutput(window.display());
    ASSERT_EQ(geometry.bounds(output), (OrbenvaileHelperKit::InputGeometry::Rect{0, 0, width, height}));
    auto post = [&](std::initializer_list<E> events) {
        for (const auto& e : events) injector.post(e, output);
        poster.sync();
    };

    post({E::Pointer{Phase::down, E::Button::left, 0.5, 0.5, 1, 0}, E::Pointer{Phase::move, E::Button::left, 0.25, 0.5, 1, 0},
          E::Pointer{Phase::up, E::Button::left, 0.25, 0.5, 1, 0}});
    EXPECT_TRUE(window.waitFor([](auto& l) { return inOrder(l, {"button 1 down 640,400", "motion 320,400 button1",
                                                                "button 1 up 320,400"}); }))
        << ::testing::PrintToString(window.lines());

    window.clear();
    post({E::Scroll{0.5, 0.5, 0, 25, 0}, E::Scroll{0.5, 0.5, 0, 5, 0}, E::Scroll{0.5, 0.5, -10, 0, 0}});
    ASSERT_TRUE(window.waitFor([](auto& l) { return count(l, "button 7 up 640,400") == 1; }));
    EXPECT_EQ(count(window.lines(), "button 4 down 640,400"), 3);  // 25 px is two clicks, 5 carried, 5 more is one
    EXPECT_EQ(count(window.lines(), "button 5 down 640,400"), 0);

    window.clear();
    post({E::Key{0, true, false, 0}, E::Key{0, false, false, 0}, E::Key{11, true, false, M::shift},
          E::Key{11, false, false, 0}, E::text("é€😀")});
    EXPECT_TRUE(window.waitFor([](auto& l) {
        return inOrder(l, {"key a down", "key a up", "key Shift_L down", "key B down", "key Shift_L up", "key b up",
                           "key é down", "key é up", "key € down", "key € up", "key 😀 down", "key 😀 up"});
    })) << ::testing::PrintToString(window.lines());

    post({E::Pointer{Phase::move, std::nullopt, 1, 1, 1, 0}});
    EXPECT_EQ(pointerState(window.display()).x, width - 1);
    EXPECT_EQ(pointerState(window.display()).y, height - 1);

    // An output XRandR does not know: the pointer stays where it is, keys still go.
    window.clear();
    post({E::Pointer{Phase::move, std::nullopt, 0.1, 0.1, 1, 0}});
    injector.post(E::Pointer{Phase::down, std::nullopt, 0.5, 0.5, 1, 0}, output + 1000);
    injector.post(E::Key{0, true, false, 0}, output + 1000);
    injector.post(E::Key{0, false, false, 0}, output + 1000);
    poster.sync();
    EXPECT_TRUE(window.waitFor([](auto& l) { return inOrder(l, {"key a down", "key a up"}); }));
    EXPECT_EQ(pointerState(window.display()).x, 128);
    EXPECT_EQ(count(window.lines(), "button 1 down 640,400"), 0);
}

TEST_F(X11Test, ReleaseAllLetsGo) {
    TestWindow window(display, 0, 0, width, height);
    Injection in(display);
    auto& [poster, geometry, windows, injector] = in;
    const auto output = firstOutput(window.display());
    injector.post(E::Key{0, true, false, 0}, output);
    injector.post(E::Key{56, true, true, M::shift}, output);
    injector.post(E::Pointer{Phase::down, E::Button::right, 0.5, 0.5, 1, 0}, output);
    poster.sync();
    ASSERT_TRUE(anyKeyDown(window.display()));
    ASSERT_NE(pointerState(window.display()).mask & Button3Mask, 0u);
    injector.releaseAll();
    poster.sync();
    EXPECT_FALSE(anyKeyDown(window.display()));
    EXPECT_EQ(pointerState(window.display()).mask & (Button1Mask | Button3Mask | ShiftMask), 0u);
    EXPECT_TRUE(window.waitFor([](auto& l) { return count(l, "button 3 up 640,400") == 1; }));
}

TEST_F(X11Test, TapReportsLocalInputOnly) {
    dispatch::SerialExecutor main(dispatch::QueueName::fromLabel("orbenvaile.test.main"));
    X11LocalInputMonitor monitor(main, display);
    std::atomic<int> seen{0};
    monitor.setOnActivity([&] { ++seen; });
    ASSERT_TRUE(monitor.start());
    ASSERT_TRUE(monitor.start());
    LocalDevices local(display);
    ASSERT_TRUE(local.ok());
    X11InputPoster poster(display);

    struct Row {
        const char* what;
        std::function<void()> act;
        bool reported;
    };
    const Row rows[] = {
        {"local move", [&] { local.move(100, 100); }, true},
        {"local press", [&] { local.button(1, true); }, true},
        {"local release alone", [&] { local.button(1, false); }, false},
        {"local key", [&] { local.key(keyA, true); }, true},
        {"local key release", [&] { local.key(keyA, false); }, false},
        {"lone modifier", [&] { local.tap(keyShiftL); }, false},
        {"injected move, click and key",
         [&] {
             poster.mouse(control::InputPoster::MouseAction::down, control::InputPoster::Button::left, {5, 5}, 1, 0);
             poster.mouse(control::InputPoster::MouseAction::up, control::InputPoster::Button::left, {9, 9}, 1, 0);
             poster.key(0, true, false, 0);
             poster.key(0, false, false, 0);
             poster.sync();
         },
         false},
    };
    for (const auto& row : rows) {
        main.runSync([] {});
        seen = 0;
        row.act();
        if (row.reported) {
            EXPECT_TRUE(eventually([&] { return seen > 0; })) << row.what;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            main.runSync([] {});
            EXPECT_EQ(seen, 0) << row.what;
        }
    }
    monitor.stop();
    EXPECT_FALSE(monitor.running());
    seen = 0;
    local.move(200, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    main.runSync([] {});
    EXPECT_EQ(seen, 0);
    ASSERT_TRUE(monitor.start());
    local.move(300, 300);
    EXPECT_TRUE(eventually([&] { return seen > 0; }));
}

// The whole control service on the X11 platform: the curtain up, local keys reach the password
// box and not the window, injected keys reach the window, the tap stays silent.
TEST_F(X11Test, CurtainShutsLocalInputOutButNotInjectedInput) {
    TestWindow window(display, 0, 0, width, height);
    splitIntoTwoMonitors(window.display(), width, height);
    dispatch::SerialExecutor main(dispatch::QueueName::fromLabel("orbenvaile.test.main"));
    dispatch::SerialExecutor utility(dispatch::QueueName::fromLabel("orbenvaile.test.utility"));
    OrbenvaileEngine::platform::UserDefaults defaults;
    dispatch::RecordingLogSink log;
    X11ControlPlatform x11(main, utility, dispatch::systemClock(), defaults, log, "1.0", display);
    std::shared_ptr<HelperController> controller;
    std::optional<OrbenvaileHelperAPI::HelperStatus> status;
    std::vector<std::string> checked;
    main.runSync([&] {
        controller = std::make_shared<HelperController>(x11.platform());
        controller->onStatus = [&](const auto& s) { status = s; };
        controller->checkCurtainPassword = [&](const std::string& pw, std::function<void(std::optional<bool>)> reply) {
            checked.push_back(pw);
            reply(pw == "ab");
        };
        controller->start();
        ASSERT_EQ(controller->openControl({"1", firstOutput(window.display()), std::nullopt}), std::nullopt);
        ASSERT_EQ(controller->setCurtain(true), std::nullopt);
    });
    auto current = [&] {
        std::optional<OrbenvaileHelperAPI::HelperStatus> s;
        main.runSync([&] { s = status; });
        return *s;
    };
    ASSERT_TRUE(current().curtain.isUp);
    EXPECT_TRUE(current().canPostEvents);
    EXPECT_EQ(current().localActivityTap, OrbenvaileHelperAPI::TapState::on);
    ASSERT_EQ(current().curtain.windowIDs.size(), 2u);  // one cover per monitor

    LocalDevices local(display);
    ASSERT_TRUE(local.ok());
    window.focus();
    window.clear();
    const auto pointerBefore = pointerState(window.display());
    local.key(keyA, true);
    local.key(keyA, true);  // a repeat
    local.key(keyA, false);
    local.move(10, 700);
    local.button(1, true);
    local.button(1, false);
    std::size_t typed = 0;
    EXPECT_TRUE(eventually([&] {
        main.runSync([&] { typed = controller->curtain().model().typed(); });
        return typed == 1;
    })) << typed;
    EXPECT_TRUE(window.settle().empty()) << ::testing::PrintToString(window.lines());
    EXPECT_EQ(pointerState(window.display()).x, pointerBefore.x);

    // Alt is Option: the typed text shows while it is held.
    local.key(keyAltL, true);
    std::string shown;
    EXPECT_TRUE(eventually([&] {
        main.runSync([&] { shown = controller->curtain().model().shown(); });
        return shown == "a";
    }));
    local.key(keyAltL, false);

    // The viewer's input still drives the desktop, clicks pass the covers, and none of it counts
    // as local use.
    main.runSync([&] {
        controller->inject(E::Key{11, true, false, 0}, "1");
        controller->inject(E::Key{11, false, false, 0}, "1");
        controller->inject(E::Pointer{Phase::down, std::nullopt, 0.75, 0.5, 1, 0}, "1");
        controller->inject(E::Pointer{Phase::up, std::nullopt, 0.75, 0.5, 1, 0}, "1");
    });
    EXPECT_TRUE(window.waitFor([](auto& l) {
        return inOrder(l, {"key b down", "key b up", "button 1 down 960,400", "button 1 up 960,400"});
    })) << ::testing::PrintToString(window.lines());
    EXPECT_EQ(current().pausedUntil, std::nullopt);
    EXPECT_FALSE(log.contains("remote input paused"));

    // The password typed locally takes the curtain down.
    local.tap(keyB);
    local.tap(keyReturn);
    EXPECT_TRUE(eventually([&] { return !current().curtain.isUp; }));
    main.runSync([&] { EXPECT_EQ(checked, std::vector<std::string>{"ab"}); });
    EXPECT_TRUE(current().curtain.windowIDs.empty());
    window.clear();
    local.tap(keyA);
    EXPECT_TRUE(window.waitFor([](auto& l) { return inOrder(l, {"key a down", "key a up"}); }));
    main.runSync([&] {
        controller->stop();
        controller.reset();
    });
}

TEST_F(X11Test, CoversOnePerMonitorAboveEverything) {
    TestWindow window(display, 0, 0, width, height);
    splitIntoTwoMonitors(window.display(), width, height);
    dispatch::SerialExecutor main(dispatch::QueueName::fromLabel("orbenvaile.test.main"));
    X11CoverWindows covers(main, display);
    std::atomic<int> changes{0};
    covers.watchScreens([&] { ++changes; });
    const auto ids = covers.cover();
    ASSERT_EQ(ids.size(), 2u);
    Display* d = window.display();
    const int wantX[] = {0, width / 2};
    for (std::size_t i = 0; i < ids.size(); ++i) {
        XWindowAttributes a;
        ASSERT_TRUE(XGetWindowAttributes(d, ids[i], &a));
        EXPECT_TRUE(a.override_redirect);
        EXPECT_EQ(a.map_state, IsViewable);
        EXPECT_EQ(a.x, wantX[i]);
        EXPECT_EQ(a.width, width / 2);
        int rects = -1, ordering;
        XRectangle* r = XShapeGetRectangles(d, ids[i], ShapeInput, &rects, &ordering);
        if (r) XFree(r);
        EXPECT_EQ(rects, 0);  // clicks pass through
    }
    auto topmost = [&] {
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n);
        std::vector<Window> order(children, children + n);
        if (children) XFree(children);
        return order;
    };
    // Another window mapped and raised later goes under the covers again.
    TestWindow later(display, 100, 100, 200, 200);
    EXPECT_TRUE(eventually([&] {
        auto order = topmost();
        return order.size() >= 2 && std::find(order.end() - 2, order.end(), ids[0]) != order.end() &&
               std::find(order.end() - 2, order.end(), ids[1]) != order.end();
    }));
    // A monitor goes away: the watcher hears of it.
    removeMonitor(d, "right");
    EXPECT_TRUE(eventually([&] { return changes > 0; }));
    EXPECT_EQ(covers.cover().size(), 1u);
    covers.uncover();
    XWindowAttributes a;
    XSync(d, False);
    EXPECT_EQ(topmost().back(), later.id());
    (void)a;
}

// On a true-colour screen of another depth the covers show their picture in the screen's own
// pixels; on a colour-mapped screen they are unavailable and the curtain does not rise, saying why.
TEST(X11CoverDepths, CoversDrawOnTrueColourScreensAndRefuseColourMappedOnes) {
    for (const int depth : {16, 8}) {
        SCOPED_TRACE(depth);
        std::string why;
        auto server = OrbenvaileMediaTesting::Xvfb::start(640, 400, why, depth);
        if (!server) GTEST_SKIP() << why;
        const std::string display = server->display();
        dispatch::SerialExecutor main(dispatch::QueueName::fromLabel("orbenvaile.test.main"));
        X11CoverWindows covers(main, display);
        covers.setContent([](int w, int h) {
            return control::CoverPicture{w, h, std::vector<std::uint32_t>(static_cast<std::size_t>(w) * h, 0x00ff8000)};
        });
        if (depth == 8) {
            EXPECT_EQ(covers.unavailable(), std::string(control::coversNeedTrueColour));
            dispatch::SerialExecutor utility(dispatch::QueueName::fromLabel("orbenvaile.test.utility"));
            OrbenvaileEngine::platform::UserDefaults defaults;
            dispatch::RecordingLogSink log;
            X11ControlPlatform x11(main, utility, dispatch::systemClock(), defaults, log, "1.0", display);
            main.runSync([&] {
                auto controller = std::make_shared<HelperController>(x11.platform());
                controller->start();
                EXPECT_EQ(controller->setCurtain(true), std::string(control::coversNeedTrueColour));
                EXPECT_FALSE(controller->curtain().isUp());
                controller->stop();
            });
            continue;
        }
        EXPECT_EQ(covers.unavailable(), std::nullopt);
        const auto ids = covers.cover();
        ASSERT_EQ(ids.size(), 1u);
        Display* d = XOpenDisplay(display.c_str());
        ASSERT_NE(d, nullptr);
        XImage* image = XGetImage(d, ids[0], 320, 200, 1, 1, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        const unsigned long pixel = XGetPixel(image, 0, 0);
        const Visual* v = DefaultVisual(d, DefaultScreen(d));
        const auto level = [&](unsigned long mask) {
            return static_cast<int>(((pixel & mask) >> std::countr_zero(mask)) * 255 / (mask >> std::countr_zero(mask)));
        };
        EXPECT_GE(level(v->red_mask), 240) << "orange, not the black of a cover without its picture";
        EXPECT_NEAR(level(v->green_mask), 128, 10);
        EXPECT_LE(level(v->blue_mask), 10);
        XDestroyImage(image);
        XCloseDisplay(d);
        covers.uncover();
    }
}

// Another client holds the keyboard: the shield holds nothing and the curtain stays down.
TEST_F(X11Test, OneFailedGrabRefusesTheWhole) {
    TestWindow window(display, 0, 0, width, height);
    LocalDevices local(display);
    ASSERT_TRUE(local.ok());
    Display* d = window.display();
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_KeyPress);
    XIEventMask mask{local.keyboardID(), sizeof bits, bits};
    ASSERT_EQ(XIGrabDevice(d, local.keyboardID(), DefaultRootWindow(d), CurrentTime, None, XIGrabModeAsync,
                           XIGrabModeAsync, False, &mask),
              Success);
    XSync(d, False);

    dispatch::SerialExecutor main(dispatch::QueueName::fromLabel("orbenvaile.test.main"));
    dispatch::SerialExecutor utility(dispatch::QueueName::fromLabel("orbenvaile.test.utility"));
    OrbenvaileEngine::platform::UserDefaults defaults;
    dispatch::RecordingLogSink log;
    X11ControlPlatform x11(main, utility, dispatch::systemClock(), defaults, log, "1.0", display);
    main.runSync([&] {
        auto controller = std::make_shared<HelperController>(x11.platform());
        controller->start();
        EXPECT_EQ(controller->setCurtain(true), std::string(Curtain::refusal));
        EXPECT_FALSE(controller->curtain().isUp());
        EXPECT_TRUE(controller->curtain().windowIDs().empty());
        controller->stop();
    });
    // The mouse, which the shield could have held, still moves the pointer.
    local.move(321, 123);
    EXPECT_TRUE(eventually([&] { return pointerState(d).x == 321; }));
}

// Another client puts the keyboard back on the core pair while the shield is up: the shield takes
// it again, and lowering leaves it there.
TEST_F(X11Test, AKeyboardAttachedElsewhereWhileUpIsShutOutAgain) {
    TestWindow window(display, 0, 0, width, height);
    LocalDevices local(display);
    ASSERT_TRUE(local.ok());
    std::atomic<int> typed{0};
    X11InputShield shield(display);
    control::InputShield::Handlers handlers;
    handlers.keyTyped = [&](std::int64_t, std::string) { ++typed; };
    ASSERT_TRUE(shield.raise(handlers));
    Display* d = window.display();
    const auto attachedTo = [&] {
        int count = 0;
        XIDeviceInfo* info = XIQueryDevice(d, local.keyboardID(), &count);
        const int master = count == 1 ? info[0].attachment : -1;
        XIFreeDeviceInfo(info);
        return master;
    };
    ASSERT_NE(attachedTo(), 3);  // on the curtain's keyboard, not the core one
    XIAttachSlaveInfo back{XIAttachSlave, local.keyboardID(), 3};
    XIChangeHierarchy(d, reinterpret_cast<XIAnyHierarchyChangeInfo*>(&back), 1);
    XSync(d, False);
    EXPECT_TRUE(eventually([&] { return attachedTo() != 3; }));
    window.focus();
    window.clear();
    local.tap(keyA);
    EXPECT_TRUE(eventually([&] { return typed == 1; }));
    EXPECT_TRUE(window.settle().empty()) << ::testing::PrintToString(window.lines());
    shield.lower();
    EXPECT_EQ(attachedTo(), 3);
    local.tap(keyB);
    EXPECT_TRUE(window.waitFor([](auto& l) { return inOrder(l, {"key b down", "key b up"}); }));
}

// Screen capture that leaves the covers' windows out shows the desktop beneath them.
TEST_F(X11Test, CaptureWithTheCoversLeftOutShowsTheDesktop) {
    TestWindow window(display, 0, 0, width, height);  // white
    dispatch::SerialExecutor main(dispatch::QueueName::fromLabel("orbenvaile.test.main"));
    X11CoverWindows covers(main, display);
    const auto ids = covers.cover();
    ASSERT_EQ(ids.size(), 1u);
    const auto output = firstOutput(window.display());
    OrbenvaileMedia::x11::X11ScreenSource source({display, nullptr});
    const OrbenvaileMedia::StreamConfiguration configuration{width, height, 30, false, false};
    auto centreLuma = [&](const OrbenvaileMedia::ContentFilter& filter) {
        OrbenvaileMedia::x11::X11FrameGrabber grabber(display, output, filter, configuration);
        auto picture = grabber.grab();
        return picture ? int(picture->luma()[(height / 2) * picture->lumaStride() + width / 2]) : -1;
    };
    const OrbenvaileMedia::ContentFilter everything{output, OrbenvaileMedia::ContentFilter::Mode::excluding, {}, {}};
    EXPECT_LE(centreLuma(everything), 20);  // the black cover
    const auto withoutCovers = OrbenvaileMedia::makeFilter(output, source.content(), {}, {}, ids);
    EXPECT_FALSE(withoutCovers.leavesNothingOut());
    EXPECT_GE(centreLuma(withoutCovers), 230);  // the white window beneath
}

TEST_F(X11Test, AKilledShieldLeavesLocalInputWorking) {
    TestWindow window(display, 0, 0, width, height);
    LocalDevices local(display);
    ASSERT_TRUE(local.ok());
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    const std::string displayVar = "DISPLAY=" + display;
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        char* argv[] = {const_cast<char*>(SHIELD_CHILD), nullptr};
        char* envp[] = {const_cast<char*>(displayVar.c_str()), nullptr};
        execve(SHIELD_CHILD, argv, envp);
        _exit(127);
    }
    close(out[1]);
    char said[16] = {};
    ASSERT_GT(read(out[0], said, sizeof said - 1), 0);
    close(out[0]);
    EXPECT_STREQ(said, "up\n");

    window.focus();
    window.clear();
    local.tap(keyA);
    EXPECT_TRUE(window.settle().empty()) << ::testing::PrintToString(window.lines());

    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    // The devices stay on the curtain's master pair, held by nobody: keys go to the window under
    // its pointer.
    local.move(100, 100);
    local.tap(keyB);
    EXPECT_TRUE(window.waitFor([](auto& l) { return inOrder(l, {"key b down", "key b up"}); }))
        << ::testing::PrintToString(window.lines());
    // The program's next start puts them back on the core pair.
    { X11InputShield next(display); }
    window.clear();
    window.focus();
    local.tap(keyA);
    EXPECT_TRUE(window.waitFor([](auto& l) { return inOrder(l, {"key a down", "key a up"}); }))
        << ::testing::PrintToString(window.lines());
    local.move(321, 123);  // the mouse moves the core pointer again
    EXPECT_TRUE(eventually([&] { return pointerState(window.display()).x == 321; }));
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }

// The clients of the server, each named by the id of the graphics context Xlib makes for every
// connection as it opens (a resource XKillClient can name): asked of the server client by client.
std::set<XID> clientsOf(Display* d) {
    const XID mask = xcb_get_setup(XGetXCBConnection(d))->resource_id_mask;
    const int clientShift = std::popcount(mask);
    const int clients = 1 << (29 - clientShift);
    std::set<XID> out;
    XSync(d, False);
    const auto previous = XSetErrorHandler(ignoreErrors);
    for (int i = 1; i < clients; ++i) {
        const XID base = static_cast<XID>(i) << clientShift;
        for (XID k = 0; k < 4; ++k) {
            if (XFontStruct* f = XQueryFont(d, base + k)) {
                XFreeFontInfo(nullptr, f, 1);
                out.insert(base + k);
                break;
            }
        }
    }
    XSync(d, False);
    XSetErrorHandler(previous);
    return out;
}

// Another client kills the shield's connection (XKillClient): the server drops its grabs, so local
// input works again, and the control service hears that the curtain is down.
TEST_F(X11Test, AShieldWhoseConnectionIsKilledReportsTheCurtainDown) {
    TestWindow window(display, 0, 0, width, height);
    dispatch::SerialExecutor main(dispatch::QueueName::fromLabel("orbenvaile.test.main"));
    dispatch::SerialExecutor utility(dispatch::QueueName::fromLabel("orbenvaile.test.utility"));
    OrbenvaileEngine::platform::UserDefaults defaults;
    dispatch::RecordingLogSink log;
    X11ControlPlatform x11(main, utility, dispatch::systemClock(), defaults, log, "1.0", display);
    LocalDevices local(display);
    ASSERT_TRUE(local.ok());
    std::shared_ptr<HelperController> controller;
    std::optional<OrbenvaileHelperAPI::HelperStatus> status;
    main.runSync([&] {
        controller = std::make_shared<HelperController>(x11.platform());
        controller->onStatus = [&](const auto& s) { status = s; };
        controller->start();
    });
    const auto before = clientsOf(window.display());
    main.runSync([&] { ASSERT_EQ(controller->setCurtain(true), std::nullopt); });
    auto current = [&] {
        OrbenvaileHelperAPI::HelperStatus s;
        main.runSync([&] { s = *status; });
        return s;
    };
    ASSERT_TRUE(current().curtain.isUp);
    EXPECT_EQ(defaults.boolean(HelperController::curtainWasUpKey), true);
    window.focus();
    window.clear();
    local.tap(keyA);
    EXPECT_TRUE(window.settle().empty());

    // The one client that came with the curtain is the shield's.
    std::vector<XID> came;
    for (XID c : clientsOf(window.display()))
        if (!before.contains(c)) came.push_back(c);
    ASSERT_EQ(came.size(), 1u);
    XKillClient(window.display(), came.front());
    XSync(window.display(), False);
    EXPECT_TRUE(eventually([&] { return !current().curtain.isUp; }));
    EXPECT_TRUE(current().curtain.windowIDs.empty());
    EXPECT_EQ(defaults.boolean(HelperController::curtainWasUpKey), false);
    EXPECT_TRUE(log.contains("lowered: its input shield stopped"));
    window.clear();
    local.tap(keyB);
    EXPECT_TRUE(window.waitFor([](auto& l) { return inOrder(l, {"key b down", "key b up"}); }))
        << ::testing::PrintToString(window.lines());

    // It can be raised again, with a shield of its own.
    main.runSync([&] { ASSERT_EQ(controller->setCurtain(true), std::nullopt); });
    EXPECT_TRUE(current().curtain.isUp);
    window.clear();
    local.tap(keyA);
    EXPECT_TRUE(window.settle().empty());
    main.runSync([&] {
        controller->stop();
        controller.reset();
    });
}

TEST_F(X11Test, PermissionsAndWindows) {
    X11Permissions permissions(display);
    EXPECT_TRUE(permissions.canPostEvents());
    EXPECT_TRUE(permissions.requestPostEvents());
    EXPECT_TRUE(permissions.canListenEvents());
    X11Permissions nowhere(":999");
    EXPECT_FALSE(nowhere.canPostEvents());

    TestWindow window(display, 10, 20, 300, 200);
    X11WindowQuery windows(display);
    auto list = windows.onScreenWindows();
    ASSERT_TRUE(list);
    ASSERT_FALSE(list->empty());
    EXPECT_EQ(list->front().id, window.id());
    EXPECT_EQ(list->front().instance, "testwindow");
    EXPECT_EQ(list->front().appClass, "TestWindow");
    EXPECT_EQ(list->front().bounds, (OrbenvaileHelperKit::InputGeometry::Rect{10, 20, 300, 200}));
    EXPECT_EQ(windows.frontmostApp(), "TestWindow");
}

}  // namespace
}  // namespace Orbenvaile::x11
