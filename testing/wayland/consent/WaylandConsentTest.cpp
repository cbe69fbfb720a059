// Consent presses where the program draws on the Wayland compositor itself. The process starts the
// headless seat, then makes its application as the program does: with QT_QPA_PLATFORM unset and no
// X server answering, Qt runs on the compositor and the press source judges by what was posted. The
// shell's popover offers "Give control" to a watcher; a controller's input is posted the way the
// control service posts it (the compositor's virtual keyboard, through the recording poster), and
// the person's keys come from a second virtual keyboard of the seat, which this program did not
// post through: the seat has no device of a person's own, and to the program a virtual keyboard's
// keys look as a real one's do.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QWindow>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Orbenvaile/main_window/ControlIndicatorView.hpp"
#include "Orbenvaile/platform/PostedPressSource.hpp"
#include "Orbenvaile/platform/wayland_input/WaylandInput.hpp"
#include "Orbenvaile/shell/DisplayCheck.hpp"
#include "Orbenvaile/shell/ShellWindows.hpp"
#include "ShellHarness.hpp"
#include "testing/shell/Process.hpp"
#include "testing/wayland/WaylandSeat.hpp"

namespace {

std::string skipWhy;
Orbenvaile::shell::PlatformChoice windows;
std::unique_ptr<OrbenvaileWaylandTesting::WaylandSeat> seat;
// The display the program takes for an X server's: Qt's X platform cannot open it.
constexpr const char* kNoX = ":orbenvaile-no-x";
// Set in the copy of this program that runs the banner rows with its windows on the seat's
// XWayland (the seat's environment comes from the copy that started the seat).
constexpr const char* kOnXWayland = "ORBENVAILE_CONSENT_ON_XWAYLAND";
bool onXWayland() {
    return std::getenv(kOnXWayland) != nullptr;
}

// The environment of a client of the seat: the seat's own, or, in the copy on XWayland (which has
// no seat object), the one the copy was given by the copy that started the seat.
std::vector<std::string> seatEnvironment() {
    if (seat) return seat->environment();
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) out.emplace_back(*e);
    return out;
}

// Runs swaymsg on the seat; its exit code, with its output in `output`.
int swaymsg(const std::vector<std::string>& arguments, std::string* output = nullptr) {
    if (!seat && !onXWayland()) return -1;
    std::vector<std::string> argv{"swaymsg"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return OrbenvaileWaylandTesting::runProgram(argv, seatEnvironment(), std::chrono::seconds(10), output);
}

}  // namespace

namespace Orbenvaile::shell {
namespace {

constexpr std::uint16_t kTab = 48, kSpace = 49;  // the control service's key codes
constexpr int seatWidth = 1280;

void tap(control::InputPoster& keyboard, std::uint16_t key) {
    keyboard.key(key, true, false, 0);
    keyboard.key(key, false, false, 0);
}

// Pumps Qt until `done`, once the compositor has handled all that was posted through `devices`.
bool arrived(wayland::WlrootsInputPoster& devices, const std::function<bool()>& done) {
    devices.sync();
    return pumpUntil(done, OrbenvaileWaylandTesting::kWorkCeilingMs);
}

// Pumps Qt until the compositor's work on the program's windows, or the program's own on what
// arrived, has `done`.
bool settled(const std::function<bool()>& done) {
    return pumpUntil(done, OrbenvaileWaylandTesting::kWorkCeilingMs);
}

// Tabs with `keyboard` (posting through `devices`) until the focus is on `target`, at most once
// round the popover; whether it got there.
bool tabTo(control::InputPoster& keyboard, wayland::WlrootsInputPoster& devices, QWidget* target) {
    for (int i = 0; i < 60 && QApplication::focusWidget() != target; ++i) {
        QWidget* before = QApplication::focusWidget();
        tap(keyboard, kTab);
        if (!arrived(devices, [&] { return QApplication::focusWidget() != before; })) return false;
    }
    return QApplication::focusWidget() == target;
}

// The seat's devices: a pair a controller's input is posted through (the recording poster, as the
// control service posts), and a pair of the person's; and the press source the program chooses.
class WaylandConsent : public ::testing::Test {
protected:
    void SetUp() override {
        if (!skipWhy.empty()) GTEST_SKIP() << skipWhy;
        ASSERT_EQ(QApplication::platformName().toStdString(), onXWayland() ? "xcb" : "wayland")
            << "chosen: " << windows.reason;
        ASSERT_TRUE(controllerDevices.usable() && personDevices.usable())
            << "the seat offers no virtual pointers and keyboards";
        presses = platform::pressSourceForQt(posted);
    }
    // The shell with its windows on the compositor, launched; null when it never settled.
    std::unique_ptr<ShellHarness> launch(bool waylandSession = false) {
        ShellOptions options;
        options.useTray = false;
        auto h = std::make_unique<ShellHarness>(options, nullptr, presses.get(), std::nullopt, waylandSession);
        // As the harness launches, waiting for the facade's first word as long as that takes.
        SessionSnapshot restoring;
        restoring.state = SessionState::restoring;
        h->model().session.snapshot.set(restoring);
        h->shell->launch();
        return settled([&] { return h->model().session.snapshot.get().state == SessionState::signedOut; })
                   ? std::move(h)
                   : nullptr;
    }
    // A freshly started program whose main window shows a team's invitation, on the seat; null when
    // the facade never said who is signed in.
    std::unique_ptr<ShellHarness> invitedAndShown() {
        // The output's pictures show the pointer too: it waits in a corner, away from the windows.
        personDevices.mouse(control::InputPoster::MouseAction::moved, control::InputPoster::Button::left,
                            {double(seatWidth - 1), 799.0}, 0, 0);
        personDevices.sync();
        auto h = launch(true);
        if (!h) return nullptr;
        SessionSnapshot session;
        session.state = SessionState::noTeam;
        session.connection = ConnectionState::online;
        session.account = Account{"me", "Ann", "ann@example.com", std::nullopt, SignInProvider::apple};
        session.invites = {{"t1", "Acme", std::string("Bo")}};
        h->model().session.snapshot.set(session);
        h->shell->popoverView()->refreshNow();
        h->shell->showPopover();
        return h;
    }
    wayland::WlrootsInputPoster controllerDevices, personDevices;
    std::shared_ptr<PostedPointer> posted = std::make_shared<PostedPointer>();
    wayland::RecordingPoster controller{controllerDevices, posted, true};
    std::unique_ptr<PressSource> presses;
};

// Where an X server answers but Qt's X platform cannot start, Qt goes on to the compositor, and the
// consent buttons judge presses by what was posted, as the platform Qt took needs.
TEST_F(WaylandConsent, WhereQtsXPlatformCannotStartTheProgramRunsOnTheCompositorAndJudgesByWhatWasPosted) {
    EXPECT_EQ(windows.platform, std::optional<std::string>("xcb;wayland")) << windows.reason;
    EXPECT_EQ(pressRuleFor(QApplication::platformName().toStdString()), PressRule::posted);
    EXPECT_NE(dynamic_cast<platform::PostedPressSource*>(presses.get()), nullptr);
}

bool granted(const ShellHarness& h) {
    const auto& calls = h.core->calls;
    return std::find(calls.begin(), calls.end(), "setMayControl 8") != calls.end();
}

// Where the compositor shows the content of this process's window titled as `window`, in the
// desktop's pixels, as sway's tree says; none while sway does not show it at its own size (it is
// still placing a window that just opened). `said`: what the tree says of it.
std::optional<QPoint> shownAt(const QWidget* window, std::string* said = nullptr) {
    std::string tree;
    if (swaymsg({"-t", "get_tree"}, &tree) != 0) return std::nullopt;
    std::optional<QPoint> found;
    const std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& node) {
        if (node.value("pid").toInt() == ::getpid() && node.value("name").toString() == window->windowTitle()) {
            const QJsonObject outer = node.value("rect").toObject(), inner = node.value("window_rect").toObject();
            const QPoint at(outer.value("x").toInt() + inner.value("x").toInt(),
                            outer.value("y").toInt() + inner.value("y").toInt());
            const QSize size(inner.value("width").toInt(), inner.value("height").toInt());
            if (said)
                *said = "sway shows it at (" + std::to_string(at.x()) + ", " + std::to_string(at.y()) + ") " +
                        std::to_string(size.width()) + "x" + std::to_string(size.height()) + ", its own size " +
                        std::to_string(window->width()) + "x" + std::to_string(window->height());
            if (size == window->size()) found = at;
        }
        for (const char* children : {"nodes", "floating_nodes"})
            for (const auto& child : node.value(children).toArray()) walk(child.toObject());
    };
    walk(QJsonDocument::fromJson(QByteArray::fromStdString(tree)).object());
    return found;
}

// Where `window` shows once sway has placed it at its own size, into `at`; a fatal failure, saying
// where sway shows it, where it never does.
void placed(const QWidget* window, QPoint& at) {
    std::optional<QPoint> seen;
    if (settled([&] { return (seen = shownAt(window)).has_value(); })) {
        at = *seen;
        return;
    }
    std::string said;
    shownAt(window, &said);
    FAIL() << "sway does not show the request window at its size; " << said;
}

// Moves `pointer` (posting through `devices`) onto `button` at `at` (the
// desktop's pixels) until Qt has the button under it; a fatal failure, saying why, when the window
// went meanwhile or the ceiling passed. One motion is not always enough: while sway lays out a
// window that just mapped, its hit test may lag the tree and find no surface there, and Qt takes a
// leave and enter on one window together as an enter of the window alone, without the widget under
// the pointer. So the pointer goes on as a hand's does, a pixel to and fro on the button, each step
// once the compositor has handled the last; the last step is the one Qt saw arrive, as a single
// move's would be.
void moveOnto(control::InputPoster& pointer, wayland::WlrootsInputPoster& devices, const QPointer<QPushButton>& button,
              QPoint at, const char* whose) {
    using Action = control::InputPoster::MouseAction;
    QElapsedTimer waited;
    waited.start();
    for (int step = 0; button && !button->underMouse(); ++step) {
        if (waited.elapsed() > OrbenvaileWaylandTesting::kWorkCeilingMs) {
            std::string said;
            shownAt(button->window(), &said);
            FAIL() << whose << " pointer did not come onto the button at (" << at.x() << ", " << at.y() << "); "
                   << said;
        }
        const QPoint now = at + QPoint(step % 2, 0);
        pointer.mouse(Action::moved, control::InputPoster::Button::left, {double(now.x()), double(now.y())}, 0, 0);
        devices.sync();
        pumpUntil([&] { return !button || button->underMouse(); }, 500);
    }
    ASSERT_TRUE(button) << "the request window went (answered, or its answer time ran out) before " << whose
                        << " pointer came onto its button";
}

// A click at `at` (the desktop's pixels) through `pointer`.
void click(control::InputPoster& pointer, QPoint at) {
    using Action = control::InputPoster::MouseAction;
    const control::InputPoster::Point p{double(at.x()), double(at.y())};
    pointer.mouse(Action::moved, control::InputPoster::Button::left, p, 0, 0);
    pointer.mouse(Action::down, control::InputPoster::Button::left, p, 1, 0);
    pointer.mouse(Action::up, control::InputPoster::Button::left, p, 1, 0);
}

// Eve asks to see the screen, and may be given control; her request window once it is on screen
// and takes presses.
QWidget* showRequest(ShellHarness& h, const char* id) {
    QWidget* window = h.showScreenRequest(id, OrbenvaileWaylandTesting::kWorkCeilingMs);
    if (!window) return nullptr;
    pumpFor(300);
    h.clock.advance(promptArmingDelay);
    return window;
}

TEST_F(WaylandConsent, AControllersSpaceOnGiveControlGrantsNothingAndThePersonsOwnDoes) {
    const auto launched = launch();
    ASSERT_TRUE(launched) << "the facade never said who is signed in";
    ShellHarness& h = *launched;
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
    ASSERT_TRUE(settled([&] { return window->isVisible() && window->isActiveWindow(); }))
        << "the compositor gave the popover no keyboard focus";
    QPointer<QPushButton> give = h.shell->popoverView()->findChild<QPushButton*>("giveControl");
    ASSERT_TRUE(give && give->isVisible());
    int clicked = 0;
    QObject::connect(give, &QPushButton::clicked, give, [&] { ++clicked; });

    // The controller tabs to "Give control" and taps Space: the button clicks on the release, when
    // the posted key is long up; nothing is granted.
    ASSERT_TRUE(tabTo(controller, controllerDevices, give)) << "the controller's Tab never reached \"Give control\"";
    tap(controller, kSpace);
    ASSERT_TRUE(arrived(controllerDevices, [&] { return clicked == 1; }))
        << "the controller's Space did not reach the button";
    pumpFor(300);
    EXPECT_FALSE(granted(h)) << "the controller's posted Space gave Eve control";
    const QString shots = ORBENVAILE_SCREENSHOTS;
    QDir().mkpath(shots);
    window->grab().save(shots + "/wayland-give-control-controllers-space.png");

    // A space the control service types as text is a posted key too.
    controller.text(" ");
    ASSERT_TRUE(arrived(controllerDevices, [&] { return clicked == 2; })) << "the typed space did not reach the button";
    pumpFor(300);
    EXPECT_FALSE(granted(h)) << "the controller's typed space gave Eve control";

    // Once the controller's keys have arrived, the person's own Space where the controller's Tab
    // put the focus grants nothing either, and the popover says why.
    pumpFor(static_cast<int>(PostedPointer::onItsWay.count()) + 200);
    tap(personDevices, kSpace);
    ASSERT_TRUE(arrived(personDevices, [&] { return clicked == 3; })) << "the person's Space did not reach the button";
    pumpFor(300);
    EXPECT_FALSE(granted(h)) << "the person's Space where the controller's Tab put the focus gave Eve control";
    QLabel* notice = h.shell->popoverView()->pressNotice();
    EXPECT_TRUE(notice->isVisible() && notice->text() == remoteFocusPressNotice) << notice->text().toStdString();

    // The person moves the focus away and back with their own keyboard and presses Space: Eve is
    // given control.
    tap(personDevices, kTab);
    ASSERT_TRUE(arrived(personDevices, [&] { return QApplication::focusWidget() != give; }));
    ASSERT_TRUE(tabTo(personDevices, personDevices, give)) << "the person's Tab never came back to \"Give control\"";
    tap(personDevices, kSpace);
    ASSERT_TRUE(arrived(personDevices, [&] { return clicked == 4; })) << "the person's Space did not reach the button";
    EXPECT_TRUE(settled([&] { return granted(h); })) << "the person's own Space gave Eve nothing";
}

// A controller's own click on "Allow control" is refused as a controller's press. A request window
// that opens under the pointer where the controller left it is entered without the person moving
// the pointer: their click there, without a look, does not count until they move it.
TEST_F(WaylandConsent, AControllersClickAndThePersonsClickWhereTheControllerLeftThePointerDoNotAllowControl) {
    const auto launched = launch();
    ASSERT_TRUE(launched) << "the facade never said who is signed in";
    ShellHarness& h = *launched;

    QWidget* const firstShown = showRequest(h, "req-1");
    const QPointer<QWidget> first = firstShown;
    ASSERT_TRUE(first) << "no request window showed";
    QPointer<QPushButton> allow = first->findChild<QPushButton*>("allowControl");
    ASSERT_TRUE(allow);
    QPoint origin;
    ASSERT_NO_FATAL_FAILURE(placed(first, origin));
    ASSERT_TRUE(allow) << "the request window went while sway placed it";
    const QPoint target = origin + allow->mapTo(first, allow->rect().center());
    int clicked = 0;
    QObject::connect(allow, &QPushButton::clicked, allow, [&] { ++clicked; });
    ASSERT_NO_FATAL_FAILURE(moveOnto(controller, controllerDevices, allow, target, "the controller's"));
    using Action = control::InputPoster::MouseAction;
    const control::InputPoster::Point p{double(target.x()), double(target.y())};
    controller.mouse(Action::down, control::InputPoster::Button::left, p, 1, 0);
    controller.mouse(Action::up, control::InputPoster::Button::left, p, 1, 0);
    ASSERT_TRUE(arrived(controllerDevices, [&] { return !allow || clicked == 1; }) && allow)
        << "the controller's click did not reach the button";
    pumpFor(300);
    EXPECT_TRUE(h.core->calls.empty()) << "the controller's click allowed control";
    ASSERT_TRUE(first) << "the request window went after the controller's click";
    auto* notice = first->findChild<QLabel*>("injectedPressNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible() && notice->text() == injectedPressNotice) << notice->text().toStdString();
    h.model().call.setRinging(std::nullopt);
    ASSERT_TRUE(settled([&] { return h.shell->incomingWindows().current() != firstShown; }));
    h.core->calls.clear();

    // A while later the next request opens where the first did, under the controller's pointer.
    pumpFor(static_cast<int>(PostedPointer::onItsWay.count()) + 200);
    const QPointer<QWidget> second = showRequest(h, "req-2");
    ASSERT_TRUE(second) << "no request window showed";
    allow = second->findChild<QPushButton*>("allowControl");
    ASSERT_TRUE(allow);
    ASSERT_TRUE(settled([&] { return !allow || allow->underMouse(); }) && allow)
        << "the second request window did not open under the pointer";
    clicked = 0;
    QObject::connect(allow, &QPushButton::clicked, allow, [&] { ++clicked; });
    click(personDevices, target);
    ASSERT_TRUE(arrived(personDevices, [&] { return !allow || clicked == 1; }) && allow)
        << "the person's click did not reach the button";
    pumpFor(300);
    EXPECT_TRUE(h.core->calls.empty()) << "the person's click where the controller left the pointer allowed control";
    ASSERT_TRUE(second) << "the request window went after the person's click";
    notice = second->findChild<QLabel*>("injectedPressNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible() && notice->text() == remotePointerPressNotice) << notice->text().toStdString();
    const QString shots = ORBENVAILE_SCREENSHOTS;
    QDir().mkpath(shots);
    second->grab().save(shots + "/wayland-allow-control-parked-pointer.png");

    // Once the person moves the pointer, their click counts (the notice may have moved the button).
    pumpFor(300);
    QPoint moved;
    ASSERT_NO_FATAL_FAILURE(placed(second, moved));
    ASSERT_TRUE(second && allow) << "the request window went before the person's own click";
    click(personDevices, moved + allow->mapTo(second, allow->rect().center()) + QPoint(3, 2));
    ASSERT_TRUE(arrived(personDevices, [&] { return clicked == 2; })) << "the person's click did not reach the button";
    EXPECT_TRUE(settled([&] { return !h.core->calls.empty(); })) << "the person's own click allowed nothing";
    EXPECT_EQ(h.core->calls, (std::vector<std::string>{"respond req-2 allowControl"}));
}

// Right after a controller's posted moves, before those could all have arrived, the person moves
// the pointer onto "Allow control" themself and clicks: that move is theirs, and so is the click.
TEST_F(WaylandConsent, ThePersonsOwnMoveRightAfterAControllersMovesIsTheirsAndTheirClickAllowsControl) {
    const auto launched = launch();
    ASSERT_TRUE(launched) << "the facade never said who is signed in";
    ShellHarness& h = *launched;
    QWidget* window = showRequest(h, "req-3");
    ASSERT_NE(window, nullptr) << "no request window showed";
    const QPointer<QWidget> shown = window;
    QPointer<QPushButton> allow = window->findChild<QPushButton*>("allowControl");
    ASSERT_TRUE(allow);
    QPoint origin;
    ASSERT_NO_FATAL_FAILURE(placed(window, origin));
    ASSERT_TRUE(shown && allow) << "the request window went while sway placed it";
    const QPoint target = origin + allow->mapTo(window, allow->rect().center());
    int clicked = 0;
    QObject::connect(allow, &QPushButton::clicked, allow, [&] { ++clicked; });

    // The controller's moves end on the button, 8 pixels beside its centre.
    using Action = control::InputPoster::MouseAction;
    for (int step = 40; step > 8; step -= 8)
        controller.mouse(Action::moved, control::InputPoster::Button::left,
                         {double(target.x() - step), double(target.y())}, 0, 0);
    ASSERT_NO_FATAL_FAILURE(moveOnto(controller, controllerDevices, allow, target - QPoint(8, 0), "the controller's"));
    // The person's own move onto its centre, and their click.
    click(personDevices, target);
    ASSERT_TRUE(arrived(personDevices, [&] { return clicked == 1; })) << "the person's click did not reach the button";
    EXPECT_TRUE(settled([&] { return !h.core->calls.empty(); }))
        << "the person's own click right after the controller's moves allowed nothing";
    EXPECT_EQ(h.core->calls, (std::vector<std::string>{"respond req-3 allowControl"}));
    // Answered, the window goes; one that stays says why the click did not count.
    if (auto* notice = shown ? shown->findChild<QLabel*>("injectedPressNotice") : nullptr;
        notice && notice->isVisible())
        ADD_FAILURE() << "it says: " << notice->text().toStdString();
}

// Counts the key presses Qt hands each of the program's windows.
class KeysTo final : public QObject {
public:
    KeysTo() { QApplication::instance()->installEventFilter(this); }
    ~KeysTo() override { QApplication::instance()->removeEventFilter(this); }
    int to(const QWidget* window) const {
        const auto it = presses_.find(window);
        return it == presses_.end() ? 0 : it->second;
    }
    int total() const {
        int sum = 0;
        for (const auto& [window, count] : presses_) sum += count;
        return sum;
    }

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override {
        if (event->type() == QEvent::KeyPress)
            if (auto* widget = qobject_cast<QWidget*>(receiver)) ++presses_[widget->window()];
        return false;
    }

private:
    std::map<const QWidget*, int> presses_;
};

// What the seat's output `output` shows now, by its screencopy (grim): the compositor's pixels, not
// Qt's word; saved under `file` in the screenshots folder when named.
QImage outputShot(const std::string& output, const QString& file = {}) {
    const testing::shell::TempFolder folder;
    const std::string path = (folder.path / "shot.png").string();
    std::string said;
    if ((!seat && !onXWayland()) || OrbenvaileWaylandTesting::runProgram({"grim", "-o", output, path}, seatEnvironment(),
                                                      std::chrono::seconds(20), &said) != 0) {
        ADD_FAILURE() << "no screencopy of " << output << ": " << said;
        return {};
    }
    QImage image(QString::fromStdString(path));
    if (!file.isEmpty()) {
        const QString shots = ORBENVAILE_SCREENSHOTS;
        QDir().mkpath(shots);
        image.save(shots + "/" + file);
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

// Keeps `shot` among the screenshots as `file`, named for the platform the windows use.
void keepShot(const QImage& shot, const QString& file) {
    const QString shots = ORBENVAILE_SCREENSHOTS;
    QDir().mkpath(shots);
    shot.save(shots + (onXWayland() ? "/xwayland-" : "/wayland-") + file);
}

// The banner's red (at its opacity over the desktop's dark background).
bool bannerRed(QRgb c) {
    return std::abs(qRed(c) - 237) <= 14 && std::abs(qGreen(c) - 57) <= 16 && std::abs(qBlue(c) - 47) <= 16;
}

// Where the control banner lies on `output` of `width` pixels, by its pixels: a red capsule 8 pixels
// below the top edge, centred; none when there is no such capsule.
// `scale`: the output's, by which its pixels are more.
std::optional<QRect> bannerOn(const std::string& output, int width, const QString& file = {}, int scale = 1) {
    const QImage image = outputShot(output, file);
    width *= scale;
    if (image.isNull() || image.width() != width) return std::nullopt;
    const int row = 12 * scale;  // through the capsule's padding, above its words
    int bestStart = 0, bestLength = 0;
    for (int x = 0, start = 0; x <= image.width(); ++x) {
        if (x < image.width() && bannerRed(image.pixel(x, row))) continue;
        if (x - start > bestLength) bestStart = start, bestLength = x - start;
        start = x + 1;
    }
    if (bestLength < 100 * scale || std::abs(bestStart + bestLength / 2 - width / 2) > 2 * scale) return std::nullopt;
    const int column = bestStart + 20 * scale;
    int top = row, bottom = row;
    while (top > 0 && bannerRed(image.pixel(column, top - 1))) --top;
    while (bottom + 1 < image.height() && bannerRed(image.pixel(column, bottom + 1))) ++bottom;
    if (top < 6 * scale || top > 10 * scale) return std::nullopt;
    return QRect(QPoint(bestStart, top), QPoint(bestStart + bestLength - 1, bottom));
}

// Waits (a screencopy each time) until the banner is on `output`, or surely not.
std::optional<QRect> waitForBanner(const std::string& output, int width, bool shown, const QString& file = {}) {
    std::optional<QRect> seen;
    settled([&] { return (seen = bannerOn(output, width)).has_value() == shown; });
    if (!file.isEmpty()) bannerOn(output, width, file);
    return seen;
}

// The highest top of the windows sway shows on the focused workspace, in the desktop's pixels.
std::optional<int> highestWindowTop() {
    std::string tree;
    if (swaymsg({"-t", "get_tree"}, &tree) != 0) return std::nullopt;
    std::optional<int> top;
    const std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& node) {
        const QString type = node.value("type").toString();
        if ((type == "con" || type == "floating_con") && node.value("visible").toBool() &&
            node.value("pid").toInt() > 0) {
            const int y = node.value("rect").toObject().value("y").toInt();
            top = top ? std::min(*top, y) : y;
        }
        for (const char* children : {"nodes", "floating_nodes"})
            for (const auto& child : node.value(children).toArray()) walk(child.toObject());
    };
    walk(QJsonDocument::fromJson(QByteArray::fromStdString(tree)).object());
    return top;
}

// The view the layer surfaces draw (never shown itself): where Stop lies in the banner.
QRect stopInBanner() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* view = dynamic_cast<main_window::ControlIndicatorView*>(w))
            if (w->objectName() == "controlIndicatorPicture") return view->stopArea();
    return {};
}

// The control banner window shown (on X; the first on screen where there are several screens); null
// while none is, and on the compositor, where the banner is no window.
QWidget* shownBanner(ShellHarness& h) {
    for (const auto& panel : h.shell->indicatorPanels().panels())
        if (panel && panel->isVisible() && panel->windowHandle() && panel->windowHandle()->isExposed())
            return panel.data();
    return nullptr;
}

// Whether the control banner is on screen: on X its window, on the compositor its pixels.
bool bannerShown(ShellHarness& h) {
    return onXWayland() ? shownBanner(h) != nullptr : bannerOn("HEADLESS-1", seatWidth).has_value();
}

// What the banner says: its window's words on X, those of the view the layer surfaces draw else.
QString bannerWords(ShellHarness& h) {
    const QWidget* view = shownBanner(h);
    if (!view)
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "controlIndicatorPicture") view = w;
    const auto* message = view ? view->findChild<QLabel*>("message") : nullptr;
    return message ? message->text() : QString();
}

bool tookBack(const ShellHarness& h) {
    const auto& calls = h.core->calls;
    return std::find(calls.begin(), calls.end(), "takeBackControl") != calls.end();
}

// Counts the clicks of the banner window's "Stop" (on X; on the compositor the take-backs tell).
int* countStops(QWidget* banner, int& stops) {
    if (QPushButton* stop = banner ? banner->findChild<QPushButton*>("stop") : nullptr)
        QObject::connect(stop, &QPushButton::clicked, stop, [&stops] { ++stops; });
    return &stops;
}

// Control starts while the main window has the keyboard: the banner shows without taking the
// keyboard, so the person's keys still go to the main window, and none presses "Stop".
TEST_F(WaylandConsent, TheControlBannerLeavesTheKeyboardWithTheMainWindow) {
    const auto launched = launch(true);
    ASSERT_TRUE(launched) << "the facade never said who is signed in";
    ShellHarness& h = *launched;
    h.shell->showPopover();
    QPointer<QWidget> main = h.shell->popover();
    ASSERT_TRUE(settled([&] { return main && main->isVisible() && main->isActiveWindow(); }))
        << "the compositor gave the main window no keyboard focus";

    h.controlledByBob();
    ASSERT_TRUE(settled([&] { return bannerShown(h); })) << "no control banner on screen";
    QPointer<QWidget> banner = shownBanner(h);
    int stops = 0;
    countStops(banner, stops);
    // Where the compositor gives the banner the keyboard, it does so as the banner maps.
    EXPECT_FALSE(
        pumpUntil([&] { return !main || !main->isActiveWindow() || (banner && banner->isActiveWindow()); }, 1000))
        << "the banner took the keyboard from the main window";

    KeysTo keys;
    tap(personDevices, kTab);
    ASSERT_TRUE(arrived(personDevices, [&] { return keys.total() > 0; })) << "the person's Tab reached no window";
    EXPECT_GT(keys.to(main), 0) << "the person's Tab did not reach the main window";
    EXPECT_EQ(keys.to(banner), 0) << "the person's Tab went to the banner";
    tap(personDevices, kSpace);
    ASSERT_TRUE(arrived(personDevices, [&] { return keys.to(main) + keys.to(banner) >= 2; }))
        << "the person's Space reached no window";
    EXPECT_EQ(keys.to(banner), 0) << "the person's Space went to the banner";
    pumpFor(200);
    EXPECT_EQ(stops, 0) << "the person's Space pressed \"Stop\"";
    EXPECT_FALSE(tookBack(h)) << "the person's Space took control back";
    EXPECT_TRUE(bannerShown(h)) << "the banner went";
    const QString shots = ORBENVAILE_SCREENSHOTS;
    QDir().mkpath(shots);
    if (banner)
        banner->grab().save(shots + "/wayland-control-banner-over-main-window.png");
    else
        outputShot("HEADLESS-1", "wayland-control-banner-over-main-window.png");
}

// With no window of the program shown, the banner on the compositor still takes no keyboard: the
// person's Space reaches no window of the program and does not press "Stop".
TEST_F(WaylandConsent, WithNoWindowShownTheBannerTakesNoKeyboardAndSpaceDoesNotPressStop) {
    if (onXWayland()) GTEST_SKIP() << "the copy on XWayland runs the banner rows only";
    const auto launched = launch(true);
    ASSERT_TRUE(launched) << "the facade never said who is signed in";
    ShellHarness& h = *launched;
    QWidget* main = h.shell->popover();
    main->hide();
    ASSERT_TRUE(settled([&] { return QGuiApplication::focusWindow() == nullptr; }))
        << "a window of the program kept the keyboard";
    h.controlledByBob();
    ASSERT_TRUE(waitForBanner("HEADLESS-1", seatWidth, true)) << "no control banner";
    EXPECT_FALSE(pumpUntil([&] { return QGuiApplication::focusWindow() != nullptr; }, 1000))
        << "the banner took the keyboard";
    KeysTo keys;
    tap(personDevices, kSpace);
    personDevices.sync();
    pumpFor(300);
    EXPECT_EQ(keys.total(), 0) << "the person's Space reached a window of the program";
    EXPECT_FALSE(tookBack(h)) << "the person's Space took control back";
    EXPECT_TRUE(bannerOn("HEADLESS-1", seatWidth)) << "the banner went";
}

// The control banner takes no keyboard: a request window that opens while control goes on, holding
// the controller's input, keeps the keyboard, the banner says so in place, and the person's Space
// there does not press "Stop".
TEST_F(WaylandConsent, TheControlBannerTakesNoKeyForStopNorTheKeyboardFromARequestWindow) {
    const auto launched = launch(true);
    ASSERT_TRUE(launched) << "the facade never said who is signed in";
    ShellHarness& h = *launched;
    h.controlledByBob();
    ASSERT_TRUE(settled([&] { return bannerShown(h); })) << "no control banner";
    const auto before = onXWayland() ? std::nullopt : bannerOn("HEADLESS-1", seatWidth);
    int stops = 0;
    countStops(shownBanner(h), stops);

    QWidget* request = showRequest(h, "req-6");
    ASSERT_NE(request, nullptr) << "no request window showed";
    ASSERT_TRUE(settled([&] { return request->isActiveWindow(); })) << "the request window never had the keyboard";
    // One banner, on screen, saying the controller's input waits.
    ASSERT_TRUE(settled([&] { return bannerShown(h) && bannerWords(h).contains("wait"); }))
        << "no one banner saying the controller's input waits";
    QPointer<QWidget> banner = shownBanner(h);
    if (onXWayland() && !banner->findChild<QPushButton*>("stop")) ADD_FAILURE() << "the banner has no \"Stop\"";
    // On the compositor the longer words are drawn in place: the capsule on the output widens.
    if (!onXWayland()) {
        EXPECT_TRUE(settled([&] {
            const auto now = bannerOn("HEADLESS-1", seatWidth);
            return now && before && now->width() > before->width() + 50;
        })) << "the banner on the output does not say the input waits";
        outputShot("HEADLESS-1", "wayland-control-banner-input-waits.png");
    }
    countStops(banner, stops);
    EXPECT_FALSE(pumpUntil([&] { return !request->isActiveWindow() || (banner && banner->isActiveWindow()); }, 1000))
        << "the banner took the keyboard from the request window";

    KeysTo keys;
    tap(personDevices, kSpace);
    ASSERT_TRUE(arrived(personDevices, [&] { return keys.total() > 0; })) << "the person's Space reached no window";
    EXPECT_GT(keys.to(request), 0) << "the person's Space did not reach the request window";
    EXPECT_EQ(keys.to(banner), 0) << "the person's Space went to the banner";
    pumpFor(200);
    EXPECT_EQ(stops, 0) << "the person's Space pressed \"Stop\"";
    EXPECT_FALSE(tookBack(h)) << "the person's Space took control back";
    EXPECT_TRUE(bannerShown(h)) << "the banner went";
}

// On the compositor the banner is a layer surface of every output: it is there from control's start,
// whatever window has the keyboard (another client's too) and whatever workspace is shown, on an
// output that comes, with no window under it; the person's Space and Enter reach the window they
// type into, a click on its Stop takes control back, and it is gone once control ends. All by the
// outputs' pixels.
TEST_F(WaylandConsent, OnTheCompositorTheControlBannerStaysOnEveryOutputWhateverHasTheKeyboardOrIsShown) {
    if (onXWayland()) GTEST_SKIP() << "the copy on XWayland runs the banner rows only";
    const auto launched = launch(true);
    ASSERT_TRUE(launched) << "the facade never said who is signed in";
    ShellHarness& h = *launched;
    h.shell->showPopover();
    QPointer<QWidget> main = h.shell->popover();
    ASSERT_TRUE(settled([&] { return main && main->isVisible() && main->isActiveWindow(); }))
        << "the compositor gave the main window no keyboard focus";

    h.controlledByBob();
    const auto started = waitForBanner("HEADLESS-1", seatWidth, true, "wayland-banner-1-control-starts.png");
    ASSERT_TRUE(started) << "no control banner at the top centre once control started";
    // No window lies under it.
    EXPECT_TRUE(settled([&] { return highestWindowTop() > started->bottom(); }))
        << "a window lies under the banner: its top is at " << highestWindowTop().value_or(-1)
        << ", the banner's bottom at " << started->bottom();

    // Another client's window takes the keyboard.
    std::string why;
    const auto probe = seat->startProbe(why);
    ASSERT_TRUE(probe) << why;
    ASSERT_TRUE(probe->waitForLine("keyboard", std::chrono::seconds(10))) << "the test client never had the keyboard";
    ASSERT_TRUE(settled([&] { return QGuiApplication::focusWindow() == nullptr; }))
        << "the main window kept the keyboard";
    EXPECT_TRUE(waitForBanner("HEADLESS-1", seatWidth, true, "wayland-banner-2-another-window-has-the-keyboard.png"))
        << "the banner went once another client's window had the keyboard";
    EXPECT_TRUE(settled([&] { return highestWindowTop() > started->bottom(); })) << "a window lies under the banner";

    // The person's Space and Enter go to that window, not to Stop.
    KeysTo keys;
    tap(personDevices, kSpace);
    tap(personDevices, 36);  // Return
    EXPECT_TRUE(probe->waitForLine("key 57 pressed", std::chrono::seconds(10))) << "Space did not reach the client";
    EXPECT_TRUE(probe->waitForLine("key 28 pressed", std::chrono::seconds(10))) << "Enter did not reach the client";
    pumpFor(200);
    EXPECT_EQ(keys.total(), 0) << "a key reached a window of the program";
    EXPECT_FALSE(tookBack(h)) << "Space or Enter took control back";
    EXPECT_TRUE(bannerOn("HEADLESS-1", seatWidth)) << "the banner went as the person typed";

    // Another workspace, with no window of the program.
    ASSERT_EQ(seat->swaymsg({"workspace", "2"}), 0);
    EXPECT_TRUE(waitForBanner("HEADLESS-1", seatWidth, true, "wayland-banner-3-another-workspace.png"))
        << "no banner on a workspace without the program's windows";

    // A second output.
    ASSERT_EQ(seat->swaymsg({"create_output"}), 0);
    ASSERT_EQ(seat->swaymsg({"output", "HEADLESS-2", "resolution", "1024x768", "position", "1280", "0"}), 0);
    EXPECT_TRUE(waitForBanner("HEADLESS-2", 1024, true, "wayland-banner-4-second-output.png"))
        << "no banner on the second output";
    EXPECT_TRUE(waitForBanner("HEADLESS-1", seatWidth, true, "wayland-banner-4-first-output.png"))
        << "the banner left the first output";

    // On an output of scale 2 the whole capsule is drawn with twice the pixels.
    const auto unscaled = bannerOn("HEADLESS-2", 1024);
    ASSERT_TRUE(unscaled);
    ASSERT_EQ(seat->swaymsg({"output", "HEADLESS-2", "scale", "2"}), 0);
    std::optional<QRect> scaled;
    EXPECT_TRUE(settled([&] { return (scaled = bannerOn("HEADLESS-2", 512, {}, 2)).has_value(); }))
        << "no banner on the output of scale 2";
    if (scaled) {
        EXPECT_NEAR(scaled->width(), 2 * unscaled->width(), 4) << "the banner is not drawn at the output's scale";
    }
    bannerOn("HEADLESS-2", 512, "wayland-banner-4-second-output-scale-2.png", 2);
    ASSERT_EQ(seat->swaymsg({"output", "HEADLESS-2", "scale", "1"}), 0);
    ASSERT_TRUE(waitForBanner("HEADLESS-2", 1024, true));

    // The person's click on Stop (on the second output) takes control back.
    const QRect stop = stopInBanner();
    ASSERT_FALSE(stop.isEmpty()) << "the banner's view has no Stop";
    const auto second = bannerOn("HEADLESS-2", 1024);
    ASSERT_TRUE(second);
    // The person's pointer learns where the second output lies.
    personDevices.sync();
    personDevices.sync();
    click(personDevices, QPoint(1280 + second->left() + stop.center().x(), second->top() + stop.center().y()));
    EXPECT_TRUE(settled([&] { return tookBack(h); })) << "a click on Stop did not take control back";
    EXPECT_EQ(std::count(h.core->calls.begin(), h.core->calls.end(), "takeBackControl"), 1);

    // Control ends: the banner goes from every output.
    h.model().hosting.setSnapshot({});
    EXPECT_TRUE(waitForBanner("HEADLESS-1", seatWidth, false, "wayland-banner-5-control-ended-output-1.png") ==
                std::nullopt)
        << "the banner stayed on the first output once control ended";
    EXPECT_TRUE(waitForBanner("HEADLESS-2", 1024, false, "wayland-banner-5-control-ended-output-2.png") == std::nullopt)
        << "the banner stayed on the second output once control ended";
    ASSERT_EQ(seat->swaymsg({"output", "HEADLESS-2", "disable"}), 0);
    ASSERT_EQ(seat->swaymsg({"workspace", "1"}), 0);
}

// Where the compositor offers no layer shell (GNOME), the banner is a window of its own, not a popup
// of one of the program's: it stays while another client's window has the keyboard.
TEST_F(WaylandConsent, WithoutALayerShellTheBannerIsAWindowOfItsOwn) {
    if (onXWayland()) GTEST_SKIP() << "the copy on XWayland runs the banner rows only";
    WindowRegistry registry;
    QtIndicatorPanels panels(registry, false);
    int stops = 0;
    panels.openOnEveryScreen("Bob", "", false, [&] { ++stops; });
    ASSERT_EQ(panels.panels().size(), 1u);
    QPointer<QWidget> banner = panels.panels().front();
    ASSERT_TRUE(settled([&] { return banner && banner->windowHandle() && banner->windowHandle()->isExposed(); }))
        << "the banner window never showed";
    EXPECT_EQ(banner->windowHandle()->transientParent(), nullptr) << "the banner hangs on another window";
    EXPECT_EQ(panels.layerBanners(), nullptr);
    std::string why;
    const auto probe = seat->startProbe(why);
    ASSERT_TRUE(probe) << why;
    ASSERT_TRUE(probe->waitForLine("keyboard", std::chrono::seconds(10))) << "the test client never had the keyboard";
    pumpFor(300);
    EXPECT_TRUE(banner && banner->isVisible() && banner->windowHandle()->isExposed())
        << "the banner went once another client's window had the keyboard";
    // The capsule's red, on whatever lies under it, in a run as long as the banner somewhere.
    const QImage image = outputShot("HEADLESS-1", "wayland-banner-without-layer-shell.png");
    const auto capsuleRed = [](QRgb c) {
        return qRed(c) >= 220 && qGreen(c) >= 40 && qGreen(c) <= 75 && qBlue(c) >= 35 && qBlue(c) <= 75;
    };
    int longest = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0, run = 0; x < image.width(); ++x) {
            run = capsuleRed(image.pixel(x, y)) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
    EXPECT_GE(longest, banner->width() * 3 / 4) << "no banner on the screen";
    EXPECT_EQ(stops, 0);
    panels.closeAll();
}

// How far apart two colours are, by the channel that differs most.
int apart(QRgb a, QRgb b) {
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Where `part` of `window` lies on the output while the window shows at `origin`.
QRect onOutput(const QWidget* window, const QWidget* part, QPoint origin) {
    return QRect(part->mapTo(window, QPoint(0, 0)) + origin, part->size());
}

// The pixels of `area` of a window (its own pixels; the window shown at `origin`) that `shot`
// shows other than the window draws itself (`drawn`, its own picture): all of them where the area
// lies off the output.
int notAsDrawn(const QImage& shot, const QImage& drawn, const QRect& area, QPoint origin) {
    const QRect there = area.translated(origin);
    if (!shot.rect().contains(there)) return there.width() * there.height();
    int differ = 0;
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            if (apart(shot.pixel(there.topLeft() + QPoint(x, y)), drawn.pixel(area.topLeft() + QPoint(x, y))) > 32)
                ++differ;
    return differ;
}

// Whether `shot` shows `area` of the window as the window draws it: at most one pixel in 50
// otherwise (the compositor's and Qt's smoothing of a text may differ by a shade).
bool shownAsDrawn(const QImage& shot, const QImage& drawn, const QRect& area, QPoint origin) {
    return notAsDrawn(shot, drawn, area, origin) * 50 <= area.width() * area.height();
}

// Where `part` lies in `window`, in the window's pixels.
QRect within(const QWidget* window, const QWidget* part) {
    return QRect(part->mapTo(window, QPoint(0, 0)), part->size());
}

// The pixels of a ring around `control` (the output's pixels) in `shot`: along the line 2 pixels
// outside it, those that stand out from the point 4 pixels further out.
int ringPixelsAround(const QImage& shot, const QRect& control) {
    const QRect line = control.adjusted(-2, -2, 2, 2), beyond = control.adjusted(-6, -6, 6, 6);
    int marked = 0;
    const auto count = [&](QPoint on, QPoint out) {
        if (shot.rect().contains(on) && shot.rect().contains(out) && apart(shot.pixel(on), shot.pixel(out)) > 40)
            ++marked;
    };
    for (int x = line.left(); x <= line.right(); ++x) {
        count({x, line.top()}, {x, beyond.top()});
        count({x, line.bottom()}, {x, beyond.bottom()});
    }
    for (int y = line.top() + 1; y < line.bottom(); ++y) {
        count({line.left(), y}, {beyond.left(), y});
        count({line.right(), y}, {beyond.right(), y});
    }
    return marked;
}

// What sway's tree says of the window of this process titled as `window`: its node.
std::optional<QJsonObject> swayNode(const QWidget* window) {
    std::string tree;
    if (swaymsg({"-t", "get_tree"}, &tree) != 0) return std::nullopt;
    std::optional<QJsonObject> found;
    const std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& node) {
        if (node.value("pid").toInt() == ::getpid() && node.value("name").toString() == window->windowTitle())
            found = node;
        for (const char* children : {"nodes", "floating_nodes"})
            for (const auto& child : node.value(children).toArray()) walk(child.toObject());
    };
    walk(QJsonDocument::fromJson(QByteArray::fromStdString(tree)).object());
    return found;
}

// The three buttons of a screen request's window and its heading.
std::vector<QWidget*> requestParts(QWidget* window) {
    std::vector<QWidget*> parts;
    for (QPushButton* b : window->findChildren<QPushButton*>())
        if (b->isVisible()) parts.push_back(b);
    if (auto* heading = window->findChild<QLabel*>("heading")) parts.push_back(heading);
    return parts;
}

// The main window of `h` once the compositor has given it the keyboard and placed it, into `main`,
// and where the output shows it, into `at`.
void mainPlaced(ShellHarness& h, QPointer<QWidget>& main, QPoint& at) {
    main = h.shell->popover();
    ASSERT_TRUE(settled([&] { return main && main->isVisible() && main->isActiveWindow(); }))
        << "the compositor gave the main window no keyboard focus";
    ASSERT_NO_FATAL_FAILURE(placed(main, at));
}

// Eve's request `id`, once sway has placed it, into `window`; where it shows, into `origin`; its
// buttons and heading, into `parts`.
void requestPlaced(ShellHarness& h, const char* id, QPointer<QWidget>& window, QPoint& origin,
                   std::vector<QWidget*>& parts) {
    QWidget* const shown = showRequest(h, id);
    ASSERT_NE(shown, nullptr) << "no request window showed";
    window = shown;
    ASSERT_NO_FATAL_FAILURE(placed(window, origin));
    ASSERT_TRUE(window) << "the request window went while sway placed it";
    parts = requestParts(window);
    ASSERT_EQ(parts.size(), 4u) << "not the three buttons and the heading of a screen request";
}

// Each of `parts` of `window` (shown at `origin`) that the output does not show as the window
// draws it, said with where it is, as the output showed it the last time it was looked at (until
// all are whole, `ms` pass, or the window goes: it declines on its own after its answer time);
// `shot`: that picture.
std::vector<std::string> notWhole(const QPointer<QWidget>& window, const std::vector<QWidget*>& parts, QPoint origin,
                                  QImage& shot, int ms = OrbenvaileWaylandTesting::kWorkCeilingMs) {
    std::vector<std::string> faults;
    pumpUntil(
        [&] {
            if (!window) return true;
            const QImage drawn = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
            shot = outputShot("HEADLESS-1");
            std::string said;
            shownAt(window, &said);
            faults.clear();
            for (const QWidget* p : parts) {
                if (shownAsDrawn(shot, drawn, within(window, p), origin)) continue;
                const auto* b = qobject_cast<const QAbstractButton*>(p);
                const QRect there = onOutput(window, p, origin);
                faults.push_back((b ? b->text() : p->objectName()).toStdString() + " at (" +
                                 std::to_string(there.x()) + ", " + std::to_string(there.y()) + ") " +
                                 std::to_string(there.width()) + "x" + std::to_string(there.height()) + ": " +
                                 std::to_string(notAsDrawn(shot, drawn, within(window, p), origin)) + " of " +
                                 std::to_string(there.width() * there.height()) +
                                 " pixels not as the window draws them; " + said);
            }
            return faults.empty();
        },
        ms);
    return faults;
}

// On a tiling desktop, with another program's window tiled over the output and the program's main
// window floating over that, a request window floats whole above both: every one of its buttons,
// and its title, shows on the output as the window draws it, by the output's pixels.
TEST_F(WaylandConsent, TheRequestWindowFloatsWholeAboveTheMainWindow) {
    // The copy on XWayland runs under the one the copy that started the seat opened.
    std::string why;
    std::unique_ptr<OrbenvaileWaylandTesting::ChildProcess> other;
    if (seat) {
        other = seat->startProbe(why);
        ASSERT_TRUE(other) << why;
    }
    const auto launched = invitedAndShown();
    ASSERT_TRUE(launched) << "the facade never said who is signed in";
    ShellHarness& h = *launched;
    QPointer<QWidget> main, window;
    QPoint mainAt, origin;
    std::vector<QWidget*> parts;
    ASSERT_NO_FATAL_FAILURE(mainPlaced(h, main, mainAt));
    ASSERT_NO_FATAL_FAILURE(requestPlaced(h, "req-7", window, origin, parts));
    const auto node = swayNode(window);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->value("type").toString().toStdString(), "floating_con") << "sway tiles the request window";
    QImage shot;
    const auto faults = notWhole(window, parts, origin, shot);
    keepShot(shot, "request-window-beside-main-window.png");
    for (const auto& fault : faults) ADD_FAILURE() << "not whole on the output: " << fault;
    // Beside the main window, which stays shown.
    EXPECT_TRUE(main && main->isVisible());
}

// Sway draws a full-screen window's own dialogs above it and no other window: over a main window
// made full screen, a request window shows whole as that window's dialog.
TEST_F(WaylandConsent, TheRequestWindowShowsAboveAFullScreenMainWindowAsItsDialog) {
    const auto launched = invitedAndShown();
    ASSERT_TRUE(launched) << "the facade never said who is signed in";
    ShellHarness& h = *launched;
    QPointer<QWidget> main, window;
    QPoint mainAt, origin;
    std::vector<QWidget*> parts;
    ASSERT_NO_FATAL_FAILURE(mainPlaced(h, main, mainAt));
    const std::string criteria = "[pid=" + std::to_string(::getpid()) + " title=\"^" +
                                 main->windowTitle().toStdString() + "$\"]";
    std::string said;
    ASSERT_EQ(swaymsg({criteria, "fullscreen", "enable"}, &said), 0) << said;
    ASSERT_TRUE(settled([&] {
        const auto node = main ? swayNode(main) : std::nullopt;
        return node && node->value("fullscreen_mode").toInt() == 1;
    })) << "sway did not make the main window full screen";

    ASSERT_NO_FATAL_FAILURE(requestPlaced(h, "req-9", window, origin, parts));
    QImage shot;
    const auto faults = notWhole(window, parts, origin, shot);
    keepShot(shot, "request-window-over-full-screen-main-window.png");
    for (const auto& fault : faults) ADD_FAILURE() << "not whole over the full-screen main window: " << fault;
}

// What the desktop does when the person clicks the main window beside the request window that
// stands over it: each of the request's buttons and its heading shows afterwards either whole or
// as the main window draws it there. Where the desktop keeps the dialog above its window the row
// passes; where it raises the clicked window over its own dialog regardless, it says so and skips.
TEST_F(WaylandConsent, AClickOnTheMainWindowBesideTheRequestWindowLeavesItWholeWhereTheDesktopKeepsADialogAbove) {
    std::unique_ptr<OrbenvaileWaylandTesting::ChildProcess> other;
    if (seat) {
        std::string why;
        other = seat->startProbe(why);
        ASSERT_TRUE(other) << why;
    }
    const auto launched = invitedAndShown();
    ASSERT_TRUE(launched) << "the facade never said who is signed in";
    ShellHarness& h = *launched;
    QPointer<QWidget> main, window;
    QPoint mainAt, origin;
    std::vector<QWidget*> parts;
    ASSERT_NO_FATAL_FAILURE(mainPlaced(h, main, mainAt));
    ASSERT_NO_FATAL_FAILURE(requestPlaced(h, "req-10", window, origin, parts));
    QImage shot;
    for (const auto& fault : notWhole(window, parts, origin, shot)) FAIL() << "not whole as it opened: " << fault;
    ASSERT_TRUE(settled([&] { return !window || window->isActiveWindow(); })) << "the request window had no keyboard";

    // A spot of the main window's margin that the request window leaves free, on its left.
    const QRect mainOnOutput(mainAt, main->size()), request(origin, window->size());
    const QPoint spot(mainOnOutput.left() + 6, mainOnOutput.center().y());
    ASSERT_FALSE(request.contains(spot)) << "the request window covers the main window's left margin";
    click(personDevices, spot);
    personDevices.sync();
    ASSERT_TRUE(settled([&] { return !main || main->isActiveWindow(); }))
        << "the person's click on the main window did not give it the keyboard";
    ASSERT_TRUE(window) << "the click on the main window closed the request window";

    // Each part, once the output shows it whole or as the main window draws it where it lies.
    std::vector<std::string> under;
    const bool told = settled([&] {
        if (!window || !main) return true;
        const QImage drawn = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage mainDrawn = main->grab().toImage().convertToFormat(QImage::Format_RGB32);
        shot = outputShot("HEADLESS-1");
        under.clear();
        for (const QWidget* p : parts) {
            if (shownAsDrawn(shot, drawn, within(window, p), origin)) continue;
            const QRect inMain = onOutput(window, p, origin).intersected(mainOnOutput).translated(-mainAt);
            if (inMain.isEmpty() || !shownAsDrawn(shot, mainDrawn, inMain, mainAt)) return false;
            const auto* b = qobject_cast<const QAbstractButton*>(p);
            under.push_back("\"" + (b ? b->text() : p->objectName()).toStdString() + "\"");
        }
        return true;
    });
    outputShot("HEADLESS-1", QString(onXWayland() ? "xwayland-" : "wayland-") +
                                 "request-window-after-a-click-on-the-main-window.png");
    ASSERT_TRUE(window && main) << "a window went before the output showed the click's outcome";
    ASSERT_TRUE(told) << "the output shows the request window's parts neither whole nor under the main window";
    if (!under.empty()) {
        std::string which;
        for (const auto& u : under) which += (which.empty() ? "" : ", ") + u;
        GTEST_SKIP() << (onXWayland() ? "sway (XWayland's window manager)" : "sway")
                     << " raises the clicked main window over its own dialog: " << which << " under it";
    }
}

// A freshly started program opens its main window with the focus on "Join", and its request window
// with the focus on its first button: the ring around each shows on the output from the opening,
// before any key.
TEST_F(WaylandConsent, TheFocusRingShowsFromTheOpeningOfTheMainAndTheRequestWindow) {
    const auto launched = invitedAndShown();
    ASSERT_TRUE(launched) << "the facade never said who is signed in";
    ShellHarness& h = *launched;
    QPointer<QWidget> main = h.shell->popover();
    QPointer<QPushButton> join = h.shell->popoverView()->findChild<QPushButton*>("join");
    ASSERT_TRUE(join);
    // It opened at the start with the sign-in screen: it is put away and opened again, now with
    // the invitation, as the person opens it.
    main->hide();
    ASSERT_TRUE(settled([&] { return QGuiApplication::focusWindow() == nullptr; }))
        << "a window of the program kept the keyboard";
    h.shell->showPopover();
    ASSERT_TRUE(settled([&] { return main && main->isActiveWindow() && QApplication::focusWidget() == join; }))
        << "the main window did not open with the focus on \"Join\": it is on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "nothing");
    QPoint mainAt;
    ASSERT_NO_FATAL_FAILURE(placed(main, mainAt));

    // Once the output shows the window as drawn, also where a ring would stand around the control
    // with the focus, the ring is in the output's pixels.
    const auto ringOnOutput = [&](QWidget* window, QPoint origin, const QString& file) {
        QImage shot;
        QPointer<QWidget> focused = QApplication::focusWidget();
        settled([&] {
            if (!window || !focused) return true;
            const QImage drawn = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
            shot = outputShot("HEADLESS-1");
            const QRect around = within(window, focused).adjusted(-8, -8, 8, 8) & window->rect();
            return shownAsDrawn(shot, drawn, window->rect(), origin) && shownAsDrawn(shot, drawn, around, origin);
        });
        outputShot("HEADLESS-1", (onXWayland() ? "xwayland-" : "wayland-") + file);
        if (!window || !focused || focused->window() != window) return std::pair{-1, QString("no focus in it")};
        return std::pair{ringPixelsAround(shot, onOutput(window, focused, origin)), focused->objectName()};
    };
    const int onJoin = ringOnOutput(main, mainAt, "focus-ring-on-join-as-opened.png").first;
    EXPECT_GE(onJoin, join->width() + join->height()) << "no focus ring around \"Join\" as the main window opened";

    QWidget* const shown = showRequest(h, "req-8");
    ASSERT_NE(shown, nullptr) << "no request window showed";
    const QPointer<QWidget> window = shown;
    ASSERT_TRUE(settled([&] { return !window || window->isActiveWindow(); })) << "the request window had no keyboard";
    QPoint origin;
    ASSERT_NO_FATAL_FAILURE(placed(window, origin));
    QPointer<QWidget> focused = QApplication::focusWidget();
    ASSERT_TRUE(window && focused && focused->window() == window) << "no button of the request window has the focus";
    const auto [onButton, name] = ringOnOutput(window, origin, "focus-ring-on-request-window-as-opened.png");
    ASSERT_TRUE(focused);
    EXPECT_GE(onButton, focused->width() + focused->height())
        << "no focus ring around " << name.toStdString() << " as the request window opened";
}

// A main window that shows while its screen changes under it gives the focus, with its ring on the
// output, to the new screen's first control as at its opening: a freshly started program that signs
// in from the stored sign-in into the team welcome with an invitation, "Join" focused, with no key;
// and, signed in to a team with the focus on the main screen, a team membership that ends: "Join"
// again. The focus is judged as an assistive technology reads it, the ring by the output's pixels.
TEST_F(WaylandConsent, TheFocusRingFollowsAScreenThatChangesWhileTheMainWindowShows) {
    personDevices.mouse(control::InputPoster::MouseAction::moved, control::InputPoster::Button::left,
                        {double(seatWidth - 1), 799.0}, 0, 0);
    personDevices.sync();
    auto h = launch(true);
    ASSERT_TRUE(h) << "the facade never said who is signed in";
    // The stored sign-in is being restored as the program starts: "Connecting...", no control.
    SessionSnapshot restoring;
    restoring.state = SessionState::restoring;
    h->model().session.snapshot.set(restoring);
    h->shell->popoverView()->refreshNow();
    // Opened by the start, with no tray: nothing opens it again.
    QPointer<QWidget> main = h->shell->popover();
    ASSERT_TRUE(settled([&] { return main && main->isVisible() && main->isActiveWindow(); }))
        << "the compositor gave the main window no keyboard focus";
    QPoint mainAt;
    ASSERT_NO_FATAL_FAILURE(placed(main, mainAt));
    const auto say = [](const QWidget* w) {
        return w ? (w->objectName() + " \"" + w->accessibleName() + "\"").toStdString() : std::string("nothing");
    };
    const auto join = [&]() -> QWidget* { return h->shell->popoverView()->findChild<QPushButton*>("join"); };
    // Focused for an assistive technology too.
    const auto readFocused = [](QWidget* w) {
        QAccessibleInterface* node = w ? QAccessible::queryAccessibleInterface(w) : nullptr;
        return node && node->state().focused;
    };
    const auto onJoinRinged = [&](const QString& file) {
        // The screen is drawn anew on the next turn of the event loop.
        if (!settled([&] { return join() && join()->isVisible(); })) return std::string("no \"Join\" shows");
        QWidget* target = join();
        if (!settled([&] { return QApplication::focusWidget() == join(); }))
            return "the focus is on " + say(QApplication::focusWidget()) + ", not \"Join\"";
        target = join();
        if (!readFocused(target)) return std::string("\"Join\" has the focus, but not for an assistive technology");
        QImage shot;
        settled([&] {
            const QImage drawn = main->grab().toImage().convertToFormat(QImage::Format_RGB32);
            shot = outputShot("HEADLESS-1");
            const QRect around = within(main, target).adjusted(-8, -8, 8, 8) & main->rect();
            return shownAsDrawn(shot, drawn, around, mainAt);
        });
        outputShot("HEADLESS-1", (onXWayland() ? "xwayland-" : "wayland-") + file);
        const int ring = ringPixelsAround(shot, onOutput(main, target, mainAt));
        if (ring < target->width() + target->height())
            return "only " + std::to_string(ring) + " pixels of a ring around \"Join\" on the output";
        return std::string();
    };

    SessionSnapshot invited;
    invited.state = SessionState::noTeam;
    invited.connection = ConnectionState::online;
    invited.account = Account{"me", "Ann", "ann@example.com", std::nullopt, SignInProvider::apple};
    invited.invites = {{"t1", "Acme", std::string("Bo")}};
    h->model().session.snapshot.set(invited);
    EXPECT_EQ(onJoinRinged("focus-ring-on-join-after-the-stored-sign-in.png"), "")
        << "signed in from the stored sign-in";

    // Joined a team, the person's own Tab on the main screen; then the membership ends.
    SessionSnapshot inTeam = invited;
    inTeam.state = SessionState::ready;
    inTeam.team = Team{"t0", "Design"};
    inTeam.invites.clear();
    h->model().session.snapshot.set(inTeam);
    ASSERT_TRUE(settled([&] { return !join() && main->isActiveWindow(); })) << "the main screen does not show";
    QWidget* before = QApplication::focusWidget();
    tap(personDevices, kTab);
    ASSERT_TRUE(arrived(personDevices, [&] {
        return QApplication::focusWidget() && QApplication::focusWidget() != before;
    })) << "the person's Tab put the focus nowhere";
    h->model().session.snapshot.set(invited);
    EXPECT_EQ(onJoinRinged("focus-ring-on-join-after-the-team-ended.png"), "") << "the team membership ended";
}

// Runs the rows `filter` names again with the program's windows on the seat's XWayland, in a copy
// of this program (Qt takes one platform a process): its exit code, with its output in `output`; a
// fatal failure or a skip where it cannot run.
void runOnXWayland(const std::string& filter, int& code, std::string& output) {
    if (!skipWhy.empty()) GTEST_SKIP() << skipWhy;
    if (onXWayland()) GTEST_SKIP() << "this is the copy on XWayland";
    if (!testing::shell::installed("Xwayland")) GTEST_SKIP() << "Xwayland is not installed";
    const std::string display = seat->xwaylandDisplay();
    ASSERT_FALSE(display.empty()) << "the seat has no XWayland";
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        if (!entry.starts_with("DISPLAY=") && !entry.starts_with("QT_QPA_PLATFORM=")) environment.push_back(entry);
    }
    environment.push_back("DISPLAY=" + display);
    environment.push_back(std::string(kOnXWayland) + "=1");
    code = OrbenvaileWaylandTesting::runProgram({"/proc/self/exe", "--gtest_filter=" + filter}, environment,
                                                std::chrono::seconds(280), &output);
}

// The rows `filter` names, on XWayland: each must pass.
void passOnXWayland(const std::string& filter, int rows) {
    int code = -1;
    std::string output;
    runOnXWayland(filter, code, output);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    EXPECT_EQ(code, 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] " + std::to_string(rows) + (rows == 1 ? " test." : " tests.")),
              std::string::npos)
        << output;
}

TEST(WaylandConsentOnXWayland, TheControlBannerRows) {
    passOnXWayland("WaylandConsent.TheControlBanner*", 2);
}

TEST(WaylandConsentOnXWayland, TheRequestWindowAndFocusRingRows) {
    // Another program's window, tiled over the output under the program's.
    std::unique_ptr<OrbenvaileWaylandTesting::ChildProcess> other;
    if (seat) {
        std::string why;
        other = seat->startProbe(why);
        ASSERT_TRUE(other) << why;
    }
    passOnXWayland("WaylandConsent.TheRequestWindow*:WaylandConsent.TheFocusRing*", 4);
}

// The click on the main window on XWayland: it passes, or skips saying what the desktop did.
TEST(WaylandConsentOnXWayland, AClickOnTheMainWindowBesideTheRequestWindow) {
    std::unique_ptr<OrbenvaileWaylandTesting::ChildProcess> other;
    if (seat) {
        std::string why;
        other = seat->startProbe(why);
        ASSERT_TRUE(other) << why;
    }
    int code = -1;
    std::string output;
    runOnXWayland("WaylandConsent.AClickOnTheMainWindow*", code, output);
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(code, 0) << output;
    const auto skipped = output.find("Skipped\n");
    if (output.find("[  SKIPPED ] 1 test") != std::string::npos && skipped != std::string::npos) {
        const auto from = skipped + 8;
        GTEST_SKIP() << output.substr(from, output.find('\n', from) - from);
    }
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

}  // namespace
}  // namespace Orbenvaile::shell

// The seat first, then the application, as the program makes it on that seat.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
    if (onXWayland()) {
        auto session = Orbenvaile::shell::DisplaySession::current();
        windows = Orbenvaile::shell::applyPlatformChoice(session);
        QApplication app(argc, argv);
        Orbenvaile::shell::forgetPlatformChoice(windows);
        return RUN_ALL_TESTS();
    }
    seat = OrbenvaileWaylandTesting::WaylandSeat::start({1280, 800, "#202020", true}, skipWhy);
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
        ::unsetenv("QT_QPA_PLATFORM");
        // An X server seems to answer, but Qt's X platform cannot start on it (as where a library
        // it needs is missing).
        ::setenv("DISPLAY", kNoX, 1);
    } else {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    auto session = Orbenvaile::shell::DisplaySession::current();
    session.xAnswers = [](const std::string& display) { return display == kNoX; };
    windows = Orbenvaile::shell::applyPlatformChoice(session);
    int code = 0;
    {
        QApplication app(argc, argv);
        Orbenvaile::shell::forgetPlatformChoice(windows);
        code = RUN_ALL_TESTS();
    }
    seat.reset();
    return code;
}
