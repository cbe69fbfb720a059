// The "Screen Request" window on a real X server (Xvfb, started here; the tests skip without it),
// pressed the two ways a client can press on X:
// - as the person: Xvfb has a mouse device of its own ("Xvfb mouse"). XTest's device request
//   (XTestFakeDeviceButtonEvent on that device, opened with XOpenDevice) queues the press on that
//   device, so XInput 2 names it as the source, exactly as for a press of the server's own mouse.
//   This is still a synthetic press made by this test; what it shows is that the window's guard
//   goes by the source device, and that a press from a device other than XTest's counts.
// - as injected input: plain XTest presses, which the server posts through its XTEST device.
// The window runs on the harness's manual clock, so "before half a second" does not hang on timing.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QWindow>
#include <cstring>
#include <iterator>
#include <optional>

#include "../tests/ShellHarness.hpp"
#include "Orbenvaile/platform/X11PressSource.hpp"
#include "XvfbApp.hpp"

// Xlib last: its macros (None, Bool, Status) would rename names above.
#include <X11/Xlib.h>
#include <X11/extensions/XInput.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

namespace Orbenvaile::shell {
namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 768;

class XvfbEnvironment : public ::testing::Environment {
public:
    static inline std::string skipWhy;
    static inline std::string display;

    void SetUp() override {
        if (!x_.startServer(kWidth, kHeight, skipWhy)) return;
        display = x_.display();
        x_.startApplication();
    }
    void TearDown() override { x_.stop(); }

private:
    XvfbApp x_;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

// The XInput 2 id of the device whose name is `name`; none when the server has none.
std::optional<int> deviceId(Display* d, const char* name) {
    int n = 0;
    std::optional<int> out;
    if (XIDeviceInfo* info = XIQueryDevice(d, XIAllDevices, &n)) {
        for (int i = 0; i < n; ++i)
            if (info[i].name && std::strcmp(info[i].name, name) == 0) out = info[i].deviceid;
        XIFreeDeviceInfo(info);
    }
    return out;
}

// Presses on a connection of its own, through the server's mouse or through XTest.
class Pointer {
public:
    Pointer() : d_(XOpenDisplay(XvfbEnvironment::display.c_str())) {
        if (!d_) return;
        if (const auto id = deviceId(d_, "Xvfb mouse")) mouse_ = XOpenDevice(d_, static_cast<XID>(*id));
    }
    ~Pointer() {
        if (mouse_) XCloseDevice(d_, mouse_);
        if (d_) XCloseDisplay(d_);
    }
    bool hasMouse() const { return mouse_ != nullptr; }

    void clickWithMouse(QPoint at) {
        int axes[2] = {at.x(), at.y()};
        XTestFakeDeviceMotionEvent(d_, mouse_, False, 0, axes, 2, CurrentTime);
        XTestFakeDeviceButtonEvent(d_, mouse_, 1, True, axes, 2, CurrentTime);
        XTestFakeDeviceButtonEvent(d_, mouse_, 1, False, axes, 2, CurrentTime);
        XSync(d_, False);
    }
    void clickThroughXTest(QPoint at) {
        XTestFakeMotionEvent(d_, -1, at.x(), at.y(), CurrentTime);
        XTestFakeButtonEvent(d_, 1, True, CurrentTime);
        XTestFakeButtonEvent(d_, 1, False, CurrentTime);
        XSync(d_, False);
    }

private:
    Display* d_;
    XDevice* mouse_ = nullptr;
};

// Keys on a connection of its own, through the server's keyboard ("Xvfb keyboard", as the person
// types) or through XTest (as a remote controller's keys are posted).
class Keyboard {
public:
    // X key codes of Xvfb's default keymap.
    static constexpr unsigned shiftL = 50, tab = 23, space = 65;

    Keyboard() : d_(XOpenDisplay(XvfbEnvironment::display.c_str())) {
        if (!d_) return;
        if (const auto id = deviceId(d_, "Xvfb keyboard")) keyboard_ = XOpenDevice(d_, static_cast<XID>(*id));
    }
    ~Keyboard() {
        if (keyboard_) XCloseDevice(d_, keyboard_);
        if (d_) XCloseDisplay(d_);
    }
    bool hasKeyboard() const { return keyboard_ != nullptr; }

    // Presses the keys in order and releases them in reverse.
    void typeHere(std::initializer_list<unsigned> keys) {
        for (unsigned k : keys) XTestFakeDeviceKeyEvent(d_, keyboard_, k, True, nullptr, 0, CurrentTime);
        for (auto k = std::rbegin(keys); k != std::rend(keys); ++k)
            XTestFakeDeviceKeyEvent(d_, keyboard_, *k, False, nullptr, 0, CurrentTime);
        XSync(d_, False);
    }
    void typeThroughXTest(std::initializer_list<unsigned> keys) {
        for (unsigned k : keys) XTestFakeKeyEvent(d_, k, True, CurrentTime);
        for (auto k = std::rbegin(keys); k != std::rend(keys); ++k) XTestFakeKeyEvent(d_, *k, False, CurrentTime);
        XSync(d_, False);
    }

private:
    Display* d_;
    XDevice* keyboard_ = nullptr;
};

QPoint centreOf(QWidget* w) { return w->mapToGlobal(w->rect().center()); }

class ScreenRequestPressTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!XvfbEnvironment::skipWhy.empty()) GTEST_SKIP() << XvfbEnvironment::skipWhy;
        if (!pointer.hasMouse()) GTEST_SKIP() << "this X server has no \"Xvfb mouse\" device";
    }

    // Shows Eve's screen request in a shell on the real press source and waits until its window is
    // on screen; the clock stands at the showing. Presses that reach "Allow viewing", refused or
    // not, are counted in `pressed`.
    void showRequest(bool canGrantControl = false) {
        presses = std::make_unique<platform::X11PressSource>();
        h = std::make_unique<ShellHarness>(ShellOptions{}, nullptr, presses.get());
        h->shell->launch();
        IncomingCall request;
        request.id = "req-9";
        request.caller.name = "Eve";
        request.kind = IncomingKind::screenRequest;
        request.canGrantControl = canGrantControl;
        h->model().call.setRinging(request);
        window = h->shell->incomingWindows().current();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(pumpUntil([&] { return window->isVisible() && window->windowHandle()->isExposed(); }));
        pumpFor(200);  // placed and mapped for good
        allow = window->findChild<QPushButton*>("allowViewing");
        ASSERT_NE(allow, nullptr);
        QObject::connect(allow, &QPushButton::pressed, allow, [this] {
            ++pressed;
            injectedAtPress = presses->currentPressIsInjected();
        });
    }
    void TearDown() override {
        h.reset();
        presses.reset();
    }

    Pointer pointer;
    std::unique_ptr<platform::X11PressSource> presses;
    std::unique_ptr<ShellHarness> h;
    QWidget* window = nullptr;
    QPushButton* allow = nullptr;
    int pressed = 0;
    // The source's verdict while the last press was being handled.
    bool injectedAtPress = false;
};

TEST_F(ScreenRequestPressTest, TheXvfbMouseIsTheSourceOfItsPressesAndXTestOfItsOwn) {
    Display* d = XOpenDisplay(XvfbEnvironment::display.c_str());
    ASSERT_NE(d, nullptr);
    int opcode = 0, event = 0, error = 0;
    ASSERT_TRUE(XQueryExtension(d, "XInputExtension", &opcode, &event, &error));
    int major = 2, minor = 0;
    ASSERT_EQ(XIQueryVersion(d, &major, &minor), Success);
    const auto mouse = deviceId(d, "Xvfb mouse");
    const auto xtest = deviceId(d, "Virtual core XTEST pointer");
    ASSERT_TRUE(mouse && xtest);

    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, kWidth, kHeight, 0, 0, 0);
    unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(bits, XI_ButtonPress);
    XIEventMask mask{XIAllMasterDevices, sizeof bits, bits};
    XISelectEvents(d, w, &mask, 1);
    XMapRaised(d, w);
    XSync(d, False);
    pumpFor(100);

    // Each press: where it should land, and the source XInput 2 must name.
    struct Press {
        QPoint at;
        bool throughMouse;
        int source;
    };
    const Press presses[] = {{{700, 500}, true, *mouse}, {{40, 30}, false, *xtest}, {{321, 123}, true, *mouse}};
    for (const auto& p : presses) {
        if (p.throughMouse) {
            pointer.clickWithMouse(p.at);
        } else {
            pointer.clickThroughXTest(p.at);
        }
        std::optional<XIDeviceEvent> got;
        for (int i = 0; i < 200 && !got; ++i) {
            while (!got && XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                if (e.xcookie.type == GenericEvent && e.xcookie.extension == opcode && XGetEventData(d, &e.xcookie)) {
                    got = *static_cast<XIDeviceEvent*>(e.xcookie.data);
                    XFreeEventData(d, &e.xcookie);
                }
            }
            if (!got) pumpFor(10);
        }
        ASSERT_TRUE(got) << p.at.x() << "," << p.at.y();
        EXPECT_EQ(got->sourceid, p.source);
        EXPECT_EQ(got->root_x, p.at.x());
        EXPECT_EQ(got->root_y, p.at.y());
    }
    XDestroyWindow(d, w);
    XCloseDisplay(d);
}

TEST_F(ScreenRequestPressTest, AllowViewingByTheMouseAnswersAtHalfASecondNotBefore) {
    ASSERT_NO_FATAL_FAILURE(showRequest());
    h->clock.advance(400'000);
    pointer.clickWithMouse(centreOf(allow));
    ASSERT_TRUE(pumpUntil([&] { return pressed == 1; }));
    pumpFor(300);
    EXPECT_FALSE(injectedAtPress);
    EXPECT_TRUE(h->core->calls.empty());
    EXPECT_TRUE(window->isVisible());

    h->clock.advance(100'000);
    pointer.clickWithMouse(centreOf(allow));
    ASSERT_TRUE(pumpUntil([&] { return !h->core->calls.empty(); }));
    EXPECT_EQ(pressed, 2);
    EXPECT_EQ(h->core->calls, (std::vector<std::string>{"respond req-9 allowView"}));
}

TEST_F(ScreenRequestPressTest, ThroughXTestAllowViewingDoesNothingAndDeclineDeclines) {
    ASSERT_NO_FATAL_FAILURE(showRequest());
    auto* decline = window->findChild<QPushButton*>("decline");
    ASSERT_NE(decline, nullptr);
    h->clock.advance(promptArmingDelay);
    pointer.clickThroughXTest(centreOf(allow));
    ASSERT_TRUE(pumpUntil([&] { return pressed == 1; }));
    pumpFor(300);
    EXPECT_TRUE(injectedAtPress);
    EXPECT_TRUE(h->core->calls.empty());
    EXPECT_TRUE(window->isVisible());

    pointer.clickThroughXTest(centreOf(decline));
    ASSERT_TRUE(pumpUntil([&] { return !h->core->calls.empty(); }));
    EXPECT_EQ(h->core->calls, (std::vector<std::string>{"respond req-9 decline"}));
}

// A consent press refused for being injected says so in the window, so the person knows to press
// again; a press too early says nothing, and the person's own press after the notice answers.
TEST_F(ScreenRequestPressTest, AnInjectedConsentPressSaysSoInTheWindow) {
    ASSERT_NO_FATAL_FAILURE(showRequest());
    auto* notice = window->findChild<QLabel*>("injectedPressNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_FALSE(notice->isVisible());

    pointer.clickWithMouse(centreOf(allow));  // too early: dropped without a word
    ASSERT_TRUE(pumpUntil([&] { return pressed == 1; }));
    pumpFor(200);
    EXPECT_FALSE(notice->isVisible());

    h->clock.advance(promptArmingDelay);
    pointer.clickThroughXTest(centreOf(allow));
    ASSERT_TRUE(pumpUntil([&] { return pressed == 2; }));
    ASSERT_TRUE(pumpUntil([&] { return notice->isVisible(); }));
    EXPECT_EQ(notice->text(), injectedPressNotice);
    EXPECT_TRUE(h->core->calls.empty());
    // Laid out in full inside the window, under the buttons.
    pumpFor(200);
    const QRect inWindow(notice->mapTo(window, QPoint(0, 0)), notice->size());
    EXPECT_TRUE(window->rect().contains(inWindow));
    EXPECT_GE(notice->height(), notice->heightForWidth(notice->width()));
    EXPECT_GT(inWindow.top(), allow->mapTo(window, QPoint(0, allow->height())).y());
    const QImage shot = window->grab().toImage();
    EXPECT_TRUE(shot.save(QString(ORBENVAILE_SCREENSHOT_DIR) + "/screen-request-injected-press.png"));

    pointer.clickWithMouse(centreOf(allow));
    ASSERT_TRUE(pumpUntil([&] { return !h->core->calls.empty(); }));
    EXPECT_EQ(h->core->calls, (std::vector<std::string>{"respond req-9 allowView"}));
}

// Keys a remote controller's input posts (XTest) can move the focus and press buttons, but they
// never grant: Shift+Tab onto "Allow control" and Space do nothing. Nor does the person's own Space
// where the controller's Tab put the focus; once the person's own Tab has moved it away and back,
// their Space grants.
TEST_F(ScreenRequestPressTest, InjectedKeysNeverAllowControlKeysTypedHereDo) {
    Keyboard keys;
    if (!keys.hasKeyboard()) GTEST_SKIP() << "this X server has no \"Xvfb keyboard\" device";
    ASSERT_NO_FATAL_FAILURE(showRequest(true));
    auto* control = window->findChild<QPushButton*>("allowControl");
    auto* decline = window->findChild<QPushButton*>("decline");
    ASSERT_TRUE(control && decline);
    int controlPressed = 0;
    bool keyInjected = false;
    QObject::connect(control, &QPushButton::pressed, control, [&] {
        ++controlPressed;
        keyInjected = presses->currentPressIsInjected();
    });
    h->clock.advance(promptArmingDelay);
    window->activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return window->isActiveWindow(); }));
    decline->setFocus();

    keys.typeThroughXTest({Keyboard::shiftL, Keyboard::tab});
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == control; }));
    keys.typeThroughXTest({Keyboard::space});
    ASSERT_TRUE(pumpUntil([&] { return controlPressed == 1; }));
    pumpFor(300);
    EXPECT_TRUE(keyInjected);
    EXPECT_TRUE(h->core->calls.empty());
    EXPECT_TRUE(window->isVisible());

    keys.typeHere({Keyboard::space});
    ASSERT_TRUE(pumpUntil([&] { return controlPressed == 2; }));
    pumpFor(300);
    EXPECT_FALSE(keyInjected);
    EXPECT_TRUE(h->core->calls.empty()) << "the person's Space where the controller's Tab put the focus";
    auto* notice = window->findChild<QLabel*>("injectedPressNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    EXPECT_EQ(notice->text().toStdString(), remoteFocusPressNotice);

    keys.typeHere({Keyboard::tab});
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() != control; }));
    keys.typeHere({Keyboard::shiftL, Keyboard::tab});
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == control; }));
    keys.typeHere({Keyboard::space});
    ASSERT_TRUE(pumpUntil([&] { return !h->core->calls.empty(); }));
    EXPECT_EQ(controlPressed, 3);
    EXPECT_EQ(h->core->calls, (std::vector<std::string>{"respond req-9 allowControl"}));
}

}  // namespace
}  // namespace Orbenvaile::shell
