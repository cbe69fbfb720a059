// Consent presses where the program draws on the Wayland compositor itself. The process starts the
// headless seat, then makes its application as the program does: with QT_QPA_PLATFORM unset and no
// X server answering, Qt runs on the compositor and the press source judges by what was posted. The
// shell's popover offers "Give control" to a watcher; a controller's input is posted the way the
// control service posts it (the compositor's virtual keyboard, through the recording poster), and
// the person's keys come from a second virtual keyboard of the seat, which this program did not
// post through: the seat has no device of a person's own, and to the program a virtual keyboard's
// keys look as a real one's do.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPointer>
#include <QPushButton>
#include <QWindow>
#include <sys/stat.h>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "Orbenvaile/platform/PostedPressSource.hpp"
#include "Orbenvaile/platform/wayland_input/WaylandInput.hpp"
#include "Orbenvaile/shell/DisplayCheck.hpp"
#include "ShellHarness.hpp"
#include "testing/shell/Process.hpp"
#include "testing/wayland/WaylandSeat.hpp"

namespace {

std::string skipWhy;
Orbenvaile::shell::PlatformChoice windows;

}  // namespace

namespace Orbenvaile::shell {
namespace {

constexpr std::uint16_t kTab = 48, kSpace = 49;  // the control service's key codes

void tap(control::InputPoster& keyboard, std::uint16_t key) {
    keyboard.key(key, true, false, 0);
    keyboard.key(key, false, false, 0);
}

// Tabs with `keyboard` until the focus is on `target`, at most once round the popover; whether it got there.
bool tabTo(control::InputPoster& keyboard, QWidget* target) {
    for (int i = 0; i < 60 && QApplication::focusWidget() != target; ++i) {
        QWidget* before = QApplication::focusWidget();
        tap(keyboard, kTab);
        pumpUntil([&] { return QApplication::focusWidget() != before; }, 3000);
    }
    return QApplication::focusWidget() == target;
}

bool granted(const ShellHarness& h) {
    const auto& calls = h.core->calls;
    return std::find(calls.begin(), calls.end(), "setMayControl 8") != calls.end();
}

TEST(WaylandConsent, AControllersSpaceOnGiveControlGrantsNothingAndThePersonsOwnDoes) {
    if (!skipWhy.empty()) GTEST_SKIP() << skipWhy;
    ASSERT_EQ(QApplication::platformName().toStdString(), "wayland") << "chosen: " << windows.reason;
    ASSERT_EQ(windows.presses, PressRule::posted);
    const std::string socket = std::getenv("WAYLAND_DISPLAY");
    wayland::WlrootsInputPoster controllerKeyboard(socket), personKeyboard(socket);
    ASSERT_TRUE(controllerKeyboard.usable() && personKeyboard.usable()) << "the seat offers no virtual keyboards";
    auto posted = std::make_shared<PostedPointer>();
    wayland::RecordingPoster controller(controllerKeyboard, posted);
    const auto presses = platform::pressSourceForQt(posted);

    ShellOptions options;
    options.useTray = false;
    ShellHarness h(options, nullptr, presses.get());
    ASSERT_TRUE(h.launchAndSettle()) << "the facade never said who is signed in";
    SessionSnapshot session;
    session.state = SessionState::ready;
    session.connection = ConnectionState::online;
    session.account = Account{"me", "Ann", "ann@example.com", std::nullopt, SignInProvider::apple};
    session.team = Team{"t0", "Design"};
    h.model().session.snapshot.set(session);
    HostingSnapshot hosting;
    hosting.watchers = {{"8", "Eve", false, false, false, false, false}};
    h.model().hosting.helper = ControlServiceState::ready;
    h.model().hosting.setSnapshot(hosting);
    h.shell->popoverView()->refreshNow();
    h.shell->showPopover();
    QWidget* window = h.shell->popover();
    ASSERT_TRUE(pumpUntil([&] { return window->isVisible() && window->isActiveWindow(); }, 10000))
        << "the compositor gave the popover no keyboard focus";
    QPointer<QPushButton> give = h.shell->popoverView()->findChild<QPushButton*>("giveControl");
    ASSERT_TRUE(give && give->isVisible());
    int clicked = 0;
    QObject::connect(give, &QPushButton::clicked, give, [&] { ++clicked; });

    // The controller tabs to "Give control" and taps Space: the button clicks on the release, when
    // the posted key is long up; nothing is granted.
    ASSERT_TRUE(tabTo(controller, give)) << "the controller's Tab never reached \"Give control\"";
    tap(controller, kSpace);
    ASSERT_TRUE(pumpUntil([&] { return clicked == 1; }, 5000)) << "the controller's Space did not reach the button";
    pumpFor(300);
    EXPECT_FALSE(granted(h)) << "the controller's posted Space gave Eve control";
    const QString shots = ORBENVAILE_SCREENSHOTS;
    QDir().mkpath(shots);
    window->grab().save(shots + "/wayland-give-control-controllers-space.png");

    // A space the control service types as text is a posted key too.
    controller.text(" ");
    ASSERT_TRUE(pumpUntil([&] { return clicked == 2; }, 5000)) << "the typed space did not reach the button";
    pumpFor(300);
    EXPECT_FALSE(granted(h)) << "the controller's typed space gave Eve control";

    // Once the controller's keys have arrived, the person moves the focus away and back with their
    // own keyboard and presses Space: Eve is given control.
    pumpFor(static_cast<int>(PostedPointer::onItsWay.count()) + 200);
    tap(personKeyboard, kTab);
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() != give; }, 3000));
    ASSERT_TRUE(tabTo(personKeyboard, give)) << "the person's Tab never came back to \"Give control\"";
    tap(personKeyboard, kSpace);
    ASSERT_TRUE(pumpUntil([&] { return clicked == 3; }, 5000)) << "the person's Space did not reach the button";
    EXPECT_TRUE(pumpUntil([&] { return granted(h); }, 2000)) << "the person's own Space gave Eve nothing";
}

}  // namespace
}  // namespace Orbenvaile::shell

// The seat first, then the application, as the program makes it on that seat.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    auto seat = OrbenvaileWaylandTesting::WaylandSeat::start({1280, 800, "#202020"}, skipWhy);
    if (seat) {
        for (const auto& entry : seat->environment()) {
            const auto eq = entry.find('=');
            if (entry.compare(0, eq, "PATH") != 0 && entry.compare(0, eq, "HOME") != 0)
                ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
        }
        ::setenv("WAYLAND_DISPLAY", seat->waylandSocket().c_str(), 1);
        // The seat's runtime folder belongs to the compositor's user; this process keeps its own.
        static const testing::shell::TempFolder runtime;
        ::chmod(runtime.path.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
        ::unsetenv("DISPLAY");
        ::unsetenv("QT_QPA_PLATFORM");
    } else {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    windows = Orbenvaile::shell::applyPlatformChoice(Orbenvaile::shell::DisplaySession::current());
    int code = 0;
    {
        QApplication app(argc, argv);
        Orbenvaile::shell::forgetPlatformChoice(windows);
        code = RUN_ALL_TESTS();
    }
    seat.reset();
    return code;
}
