// The whole curtain on an X server of its own (Xvfb, two monitors; skipped without Xvfb): raised as
// a viewer's request does, with the curtain password in the core's secret store, its covers drawn
// by the view, typed at on the server's own keyboard. Screenshots of the screen go next to the
// view's pictures.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLocale>

#include "Orbenvaile/HelperController.hpp"
#include "Orbenvaile/control_view/CurtainView.hpp"
#include "Orbenvaile/platform/x11_input/X11Input.hpp"
#include "OrbenvaileEngine/CoreObjects.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "testing/media/Xvfb.hpp"

// Xlib last: its macros would rename names above.
#include "testing/control/x11/NestedServer.hpp"
#include "testing/control/x11/X11TestSupport.hpp"
#include <X11/Xutil.h>

namespace Orbenvaile::views {
namespace {

using namespace ::testing::control::x11;

constexpr int width = 1280, height = 800;
// X key codes of Xvfb's default keymap.
constexpr unsigned keyA = 38, keyB = 56, keyReturn = 36;

// The screen as a person sees it, whatever the screen's true-colour depth.
QImage screenshot(Display* d, int width = views::width, int height = views::height) {
    XImage* x = XGetImage(d, DefaultRootWindow(d), 0, 0, width, height, AllPlanes, ZPixmap);
    QImage out(width, height, QImage::Format_RGB32);
    if (!x) return {};
    const Visual* v = DefaultVisual(d, DefaultScreen(d));
    const auto level = [](unsigned long pixel, unsigned long mask) {
        const int shift = __builtin_ctzl(mask);
        return static_cast<int>(((pixel & mask) >> shift) * 255 / (mask >> shift));
    };
    for (int y = 0; y < height; ++y)
        for (int i = 0; i < width; ++i) {
            const unsigned long p = XGetPixel(x, i, y);
            out.setPixel(i, y, qRgb(level(p, v->red_mask), level(p, v->green_mask), level(p, v->blue_mask)));
        }
    XDestroyImage(x);
    return out;
}

int countNear(const QImage& image, const QRect& r, QRgb rgb, int tolerance = 40) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            n += std::abs(qRed(p) - qRed(rgb)) < tolerance && std::abs(qGreen(p) - qGreen(rgb)) < tolerance &&
                 std::abs(qBlue(p) - qBlue(rgb)) < tolerance;
        }
    return n;
}

// The control service on `display` as the program has it, with the view on its covers and the
// curtain password "ab" in the core's secret store.
struct CurtainRig {
    explicit CurtainRig(const std::string& display, const QLocale& locale = QLocale(QLocale::English, QLocale::UnitedKingdom))
        : x11(main, utility, dispatch::systemClock(), defaults, log, "1.0", display), view(locale) {
        OrbenvaileEngine::setCurtainPassword(store, "ab");
        auto platform = x11.platform();
        platform.curtainDrawing = &view;
        main.runSync([&] {
            controller = std::make_shared<HelperController>(platform);
            controller->onStatus = [this](const auto& s) { status = s; };
            controller->checkCurtainPassword = [store = store](const std::string& pw,
                                                               std::function<void(std::optional<bool>)> reply) {
                reply(OrbenvaileEngine::curtainPasswordMatches(store, pw));
            };
            controller->start();
        });
    }
    ~CurtainRig() {
        main.runSync([&] {
            controller->stop();
            controller.reset();
        });
    }
    // `read` of the curtain's model, on the main executor.
    template <class Read>
    auto model(Read read) {
        std::decay_t<decltype(read(controller->curtain().model()))> out{};
        main.runSync([&] { out = read(controller->curtain().model()); });
        return out;
    }
    OrbenvaileHelperAPI::HelperStatus current() {
        OrbenvaileHelperAPI::HelperStatus s;
        main.runSync([&] { s = *status; });
        return s;
    }

    const std::shared_ptr<OrbenvaileEngine::SecretStore> store = OrbenvaileEngine::memorySecretStore();
    dispatch::SerialExecutor main{dispatch::QueueName::fromLabel("orbenvaile.test.main")};
    dispatch::SerialExecutor utility{dispatch::QueueName::fromLabel("orbenvaile.test.utility")};
    OrbenvaileEngine::platform::UserDefaults defaults;
    dispatch::RecordingLogSink log;
    x11::X11ControlPlatform x11;
    CurtainView view;
    std::shared_ptr<HelperController> controller;
    std::optional<OrbenvaileHelperAPI::HelperStatus> status;
};

TEST(CurtainOnXvfbTest, ViewOnEveryCoverWrongPasswordShownRightOneLowers) {
    std::string why;
    auto xvfb = OrbenvaileMediaTesting::Xvfb::start(width, height, why);
    if (!xvfb) GTEST_SKIP() << why;
    const std::string display = xvfb->display();
    TestWindow desktop(display, 0, 0, width, height);  // white, beneath the covers
    splitIntoTwoMonitors(desktop.display(), width, height);
    CurtainRig rig(display);
    auto& main = rig.main;
    auto& controller = rig.controller;
    main.runSync([&] {
        // What the host side does for a viewer's request: control is open, the curtain goes up.
        ASSERT_EQ(controller->openControl({"viewer-1", firstOutput(desktop.display()), std::nullopt}), std::nullopt);
        ASSERT_EQ(controller->setCurtain(true), std::nullopt);
    });
    auto current = [&] { return rig.current(); };
    auto model = [&](auto read) { return rig.model(read); };
    ASSERT_TRUE(current().curtain.isUp);
    ASSERT_EQ(current().curtain.windowIDs.size(), 2u);

    LocalDevices local(display);
    ASSERT_TRUE(local.ok());
    // Three keys, none pressed again at once after its release (that is a held key's repeat).
    for (unsigned key : {keyA, keyB, keyA}) local.tap(key);
    ASSERT_TRUE(eventually([&] { return model([](auto& m) { return m.typed(); }) == 3u; }));
    main.runSync([] {});  // the picture for three characters is on the covers
    const QRect left(0, 0, width / 2, height), right(width / 2, 0, width / 2, height);
    const QImage typed = screenshot(desktop.display());
    QDir().mkpath(ORBENVAILE_SHOTS);
    typed.save(QString(ORBENVAILE_SHOTS) + "/screen-typed.png");
    for (const auto& half : {left, right}) {
        // Black covers over the white desktop, and on each the clock, texts and dots in white.
        EXPECT_GT(countNear(typed, half, qRgb(0, 0, 0), 8), half.width() * half.height() * 8 / 10);
        EXPECT_GT(countNear(typed, half, qRgb(255, 255, 255), 30), 500);
    }

    local.tap(keyReturn);  // "aba" is not the password
    ASSERT_TRUE(eventually([&] { return model([](auto& m) { return m.note(); }) == Curtain::wrongPassword; }, 5000));
    // The covers' own connection repaints them: wait until the server shows the new pictures.
    QImage wrong;
    const auto redOnBoth = [&] {
        wrong = screenshot(desktop.display());
        return countNear(wrong, left, qRgb(255, 69, 58)) > 100 && countNear(wrong, right, qRgb(255, 69, 58)) > 100;
    };
    EXPECT_TRUE(eventually(redOnBoth, 5000)) << "\"Wrong password\" is not drawn on both covers";
    wrong.save(QString(ORBENVAILE_SHOTS) + "/screen-wrong-password.png");
    EXPECT_TRUE(current().curtain.isUp);

    local.tap(keyA);
    local.tap(keyB);
    local.tap(keyReturn);
    EXPECT_TRUE(eventually([&] { return !current().curtain.isUp; }, 5000));
    EXPECT_TRUE(current().curtain.windowIDs.empty());
    XSync(desktop.display(), False);
    const QImage after = screenshot(desktop.display());
    after.save(QString(ORBENVAILE_SHOTS) + "/screen-lowered.png");
    EXPECT_GT(countNear(after, after.rect(), qRgb(255, 255, 255), 8), width * height * 9 / 10);  // the desktop
    EXPECT_TRUE(rig.log.contains("curtain lowered with its password, typed at this Mac"));
}

// A 16-bit screen: the covers still show the clock and the texts, not plain black.
TEST(CurtainOnXvfbTest, ASixteenBitScreenShowsTheView) {
    std::string why;
    auto xvfb = OrbenvaileMediaTesting::Xvfb::start(width, height, why, 16);
    if (!xvfb) GTEST_SKIP() << why;
    const std::string display = xvfb->display();
    TestWindow desktop(display, 0, 0, width, height);
    dispatch::SerialExecutor main(dispatch::QueueName::fromLabel("orbenvaile.test.main"));
    dispatch::SerialExecutor utility(dispatch::QueueName::fromLabel("orbenvaile.test.utility"));
    OrbenvaileEngine::platform::UserDefaults defaults;
    dispatch::RecordingLogSink log;
    x11::X11ControlPlatform x11(main, utility, dispatch::systemClock(), defaults, log, "1.0", display);
    CurtainView view(QLocale(QLocale::English, QLocale::UnitedKingdom));
    auto platform = x11.platform();
    platform.curtainDrawing = &view;
    std::shared_ptr<HelperController> controller;
    main.runSync([&] {
        controller = std::make_shared<HelperController>(platform);
        controller->start();
        ASSERT_EQ(controller->setCurtain(true), std::nullopt);
    });
    QImage shown;
    const auto drawn = [&] {
        shown = screenshot(desktop.display());
        return countNear(shown, shown.rect(), qRgb(255, 255, 255), 30) > 500 &&
               countNear(shown, shown.rect(), qRgb(0, 0, 0), 8) > width * height * 8 / 10;
    };
    EXPECT_TRUE(eventually(drawn, 5000)) << "the covers show no clock or text on a 16-bit screen";
    QDir().mkpath(ORBENVAILE_SHOTS);
    shown.save(QString(ORBENVAILE_SHOTS) + "/screen-16-bit.png");
    main.runSync([&] {
        controller->stop();
        controller.reset();
    });
}

// The covers under C.UTF-8 and under US English, for a person to read their clocks: hour and
// minute in either, as the locale writes them.
TEST(CurtainOnXvfbTest, TheCoversClockUnderCAndUsEnglish) {
    std::string why;
    auto xvfb = OrbenvaileMediaTesting::Xvfb::start(width, height, why);
    if (!xvfb) GTEST_SKIP() << why;
    const std::string display = xvfb->display();
    TestWindow desktop(display, 0, 0, width, height);
    QDir().mkpath(ORBENVAILE_SHOTS);
    for (const char* name : {"C.UTF-8", "en_US.UTF-8"}) {
        SCOPED_TRACE(name);
        CurtainRig rig(display, QLocale(QString::fromLatin1(name)));
        rig.main.runSync([&] { ASSERT_EQ(rig.controller->setCurtain(true), std::nullopt); });
        QImage shown;
        const auto drawn = [&] {
            shown = screenshot(desktop.display());
            return countNear(shown, shown.rect(), qRgb(255, 255, 255), 30) > 500 &&
                   countNear(shown, shown.rect(), qRgb(0, 0, 0), 8) > width * height * 8 / 10;
        };
        EXPECT_TRUE(eventually(drawn, 5000)) << "the cover is not drawn";
        shown.save(QString(ORBENVAILE_SHOTS) + "/screen-clock-" + name + ".png");
        rig.main.runSync([&] { EXPECT_EQ(rig.controller->setCurtain(false), std::nullopt); });
    }
}

// On Xephyr, typed into its window on the outer server: its own keyboard brings the keys, as a
// person's at the computer.
TEST(CurtainOnXephyrTest, AWrongPasswordTypedAtItsKeyboardShowsItsLine) {
    constexpr int w = 1024, h = 768;
    std::string why;
    auto nested = NestedServer::start(w, h, why);
    if (!nested) GTEST_SKIP() << why;
    const std::string display = nested->display();
    TestWindow desktop(display, 0, 0, w, h);
    CurtainRig rig(display);
    rig.main.runSync([&] { ASSERT_EQ(rig.controller->setCurtain(true), std::nullopt); });
    auto note = [&] { return rig.model([](auto& m) { return m.note(); }); };
    for (unsigned key : {keyB, keyA, keyReturn}) nested->tap(key);  // "ba" is not the password
    ASSERT_TRUE(eventually([&] { return note() == Curtain::wrongPassword; }, 5000));
    QImage wrong;
    const auto red = [&] {
        wrong = screenshot(desktop.display(), w, h);
        return countNear(wrong, wrong.rect(), qRgb(255, 69, 58)) > 100;
    };
    EXPECT_TRUE(eventually(red, 5000)) << "\"Wrong password\" is not drawn on the cover";
    QDir().mkpath(ORBENVAILE_SHOTS);
    wrong.save(QString(ORBENVAILE_SHOTS) + "/xephyr-wrong-password.png");
    EXPECT_TRUE(rig.log.contains("a wrong curtain password was typed at this Mac"));

    for (unsigned key : {keyA, keyB, keyReturn}) nested->tap(key);
    EXPECT_TRUE(eventually([&] { return !rig.current().curtain.isUp; }, 5000));
    EXPECT_TRUE(nested->alive());
}

}  // namespace
}  // namespace Orbenvaile::views
