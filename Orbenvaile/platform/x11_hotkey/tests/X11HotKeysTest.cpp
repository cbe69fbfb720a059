// Ours and gtest before Xlib, whose macros (None, Bool, Status) would rename their names.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Orbenvaile/platform/X11HotKeys.hpp"
#include "testing/media/Xvfb.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace Orbenvaile::platform {
namespace {

class X11HotKeysTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        xvfb = OrbenvaileMediaTesting::Xvfb::start(640, 480, why);
        if (!xvfb) GTEST_SKIP() << "no X server for the shortcut: " << why;
        poster = XOpenDisplay(xvfb->display().c_str());
        ASSERT_NE(poster, nullptr);
    }
    void TearDown() override {
        if (poster) XCloseDisplay(poster);
    }
    // Presses the keys down in order and lets them go in reverse, through XTest.
    void chord(std::initializer_list<KeySym> keys) {
        for (KeySym k : keys) XTestFakeKeyEvent(poster, XKeysymToKeycode(poster, k), True, CurrentTime);
        for (auto it = std::rbegin(keys); it != std::rend(keys); ++it)
            XTestFakeKeyEvent(poster, XKeysymToKeycode(poster, *it), False, CurrentTime);
        XSync(poster, False);
    }
    static bool waitFor(const std::atomic<int>& n, int want) {
        for (int i = 0; i < 200 && n.load() < want; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return n.load() >= want;
    }

    std::unique_ptr<OrbenvaileMediaTesting::Xvfb> xvfb;
    Display* poster = nullptr;
    dispatch::RecordingLogSink log;
};

TEST_F(X11HotKeysTest, ControlAltSuperPeriodFiresWithOrWithoutLockKeys) {
    X11HotKeys keys(xvfb->display(), log);
    std::atomic<int> pressed{0};
    ASSERT_EQ(keys.registerTakeBack([&] { ++pressed; }), 0);
    chord({XK_Control_L, XK_Alt_L, XK_Super_L, XK_period});
    EXPECT_TRUE(waitFor(pressed, 1));
    chord({XK_Num_Lock});  // Num Lock on
    chord({XK_Control_L, XK_Alt_L, XK_Super_L, XK_period});
    EXPECT_TRUE(waitFor(pressed, 2));
    chord({XK_Num_Lock});
    // Without Super it is another shortcut.
    chord({XK_Control_L, XK_Alt_L, XK_period});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(pressed.load(), 2);
}

TEST_F(X11HotKeysTest, AGrabAnotherClientHoldsIsReportedAndLogged) {
    X11HotKeys first(xvfb->display(), log);
    ASSERT_EQ(first.registerTakeBack([] {}), 0);
    X11HotKeys second(xvfb->display(), log);
    EXPECT_EQ(second.registerTakeBack([] {}), BadAccess);
    EXPECT_TRUE(log.contains("The take-back shortcut could not be grabbed"));
}

TEST(X11HotKeysNoDisplayTest, NoDisplayIsAnError) {
    dispatch::RecordingLogSink log;
    X11HotKeys keys(":9999", log);
    EXPECT_EQ(keys.registerTakeBack([] {}), -1);
}

}  // namespace
}  // namespace Orbenvaile::platform
