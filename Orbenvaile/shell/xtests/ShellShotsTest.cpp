// Pictures of the program's windows on a real X server, with a tray host (trayer) or without one,
// for a person to look at: the sign-in screen, the main panel, the settings window, an incoming
// request and the preview of a shared screen. Kept in $ORBENVAILE_SHOTS when set, else beside the
// test.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <filesystem>

#include "../tests/ShellHarness.hpp"
#include "Orbenvaile/LiveRenderer/LocalPreview.hpp"
#include "Orbenvaile/LiveRenderer/VideoGLView.hpp"
#include "XvfbApp.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "testing/media/FakeScreenSource.hpp"
#include "testing/media/Patterns.hpp"
#include "testing/shell/Process.hpp"
#include "testing/shell/WindowChecks.hpp"

// Xlib last: its macros (None, Bool, Status) would rename names above.
#include <X11/Xlib.h>

namespace Orbenvaile::shell {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 800;

class ShotsEnvironment : public ::testing::Environment {
public:
    static inline std::string skipWhy;

    void SetUp() override {
        if (!x_.startServer(kWidth, kHeight, skipWhy)) return;
#if ORBENVAILE_SHOTS_WITH_TRAY
        trayer_ = testing::shell::spawnTrayHost(x_.display());
        if (trayer_ < 0) {
            skipWhy = "trayer is not installed: no tray to picture";
            return;
        }
        if (Display* d = XOpenDisplay(x_.display().c_str())) {
            const Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
            for (int i = 0; i < 500 && XGetSelectionOwner(d, selection) == 0; ++i) ::usleep(10000);
            if (XGetSelectionOwner(d, selection) == 0) skipWhy = "trayer did not take the tray";
            XCloseDisplay(d);
        }
#endif
        x_.startApplication();
    }
    void TearDown() override {
        x_.stopApplication();
        testing::shell::stopChild(trayer_);
        x_.stop();
    }

private:
    XvfbApp x_;
    pid_t trayer_ = -1;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new ShotsEnvironment);

std::string shotPath(const std::string& name) {
    const char* folder = std::getenv("ORBENVAILE_SHOTS");
    const std::string dir = folder != nullptr && *folder != '\0' ? folder : ORBENVAILE_SCREENSHOT_DIR;
    std::filesystem::create_directories(dir);
    return dir + "/" + (ORBENVAILE_SHOTS_WITH_TRAY ? "tray-" : "notray-") + name + ".png";
}

// Keeps a picture of the whole screen; `window`, when given, must show its texts whole and its
// symbols drawn.
void shoot(const std::string& name, const QWidget* window = nullptr) {
    pumpFor(400);
    if (window != nullptr) {
        for (const auto& cut : testing::shell::cutTexts(*window)) ADD_FAILURE() << name << ": text cut off: " << cut;
        for (const auto& symbol : testing::shell::undrawnSymbols(*window))
            ADD_FAILURE() << name << ": symbol not drawn: " << symbol;
    }
    QScreen* s = QGuiApplication::primaryScreen();
    ASSERT_NE(s, nullptr);
    const QString file = QString::fromStdString(shotPath(name));
    ASSERT_TRUE(s->grabWindow(0, 0, 0, kWidth, kHeight).save(file)) << file.toStdString();
}

Person person(const char* id, const char* name, bool online) {
    Person p;
    p.id = id;
    p.name = name;
    p.isOnline = online;
    p.uid = std::string("uid-") + id;
    return p;
}

TEST(ShellShotsTest, SignInMainPanelSettingsAndAnIncomingRequest) {
    if (!ShotsEnvironment::skipWhy.empty()) GTEST_SKIP() << ShotsEnvironment::skipWhy;
    ShellHarness h;
    h.shell->launch();
    pumpFor(500);
    h.shell->showPopover();
    shoot("sign-in", h.shell->popover());

    SessionSnapshot session;
    session.state = SessionState::ready;
    session.connection = ConnectionState::online;
    session.account = Account{"me", "Ann Lee", "ann@example.com", std::nullopt, SignInProvider::apple};
    session.team = Team{"t0", "Design"};
    session.role = TeamRole::admin;
    h.model().session.snapshot.set(session);
    Person studio = person("studio", "Ann Lee", true);
    studio.uid = "me";
    studio.deviceName = "Studio";
    h.model().people.all.set({person("bo", "Bo Berg", true), person("di", "Di Dahl", false), studio});
    h.clock.runPending();
    h.shell->showPopover();
    shoot("main-panel", h.shell->popover());

    for (QAction* a : h.shell->trayMenu()->actions())
        if (a->text() == "Settings…") a->trigger();
    ASSERT_NE(h.shell->settingsWindow(), nullptr);
    shoot("settings", h.shell->settingsWindow());
    h.shell->settingsWindow()->close();

    IncomingCall request;
    request.id = "req-1";
    request.caller.name = "Bo Berg";
    request.caller.email = "bo@example.com";
    request.kind = IncomingKind::screenRequest;
    request.canGrantControl = true;
    request.canRemember = true;
    h.model().call.setRinging(request);
    ASSERT_NE(h.shell->incomingWindows().current(), nullptr);
    shoot("incoming-request", h.shell->incomingWindows().current());

#if !ORBENVAILE_SHOTS_WITH_TRAY
    // A tray host that starts later takes the icon.
    EXPECT_FALSE(h.shell->trayShown());
    const pid_t trayer = testing::shell::spawnTrayHost(std::getenv("DISPLAY"));
    if (trayer < 0) return;
    EXPECT_TRUE(pumpUntil([&] { return h.shell->trayShown(); }, 10000));
    EXPECT_TRUE(pumpUntil([&] {
        const QRect icon = h.shell->tray() ? h.shell->tray()->geometry() : QRect();
        return icon.isValid() && !icon.isEmpty() && icon.top() < 24;
    }, 10000));
    shoot("tray-came-later");
    testing::shell::stopChild(trayer);
#endif
}

// The preview window the program opens while it shares shows the shared display's picture.
TEST(ShellShotsTest, ThePreviewShowsTheSharedDisplay) {
    if (!ShotsEnvironment::skipWhy.empty()) GTEST_SKIP() << ShotsEnvironment::skipWhy;
    dispatch::SystemExecutors executors;
    auto source = OrbenvaileMediaTesting::FakeScreenSource::withDisplay(5, 1920, 1200);
    const bool gl = VideoGLView::glAvailable();
    QPointer<LocalPreview> preview;
    ShellOptions options;
    options.previewSurface = [&]() -> QWidget* { return preview = new LocalPreview(5, *source, executors, gl); };
    ShellHarness h(options);
    h.shell->launch();
    h.shell->hidePopover();
    h.model().presenter.lock()->showLocalPreview();

    ASSERT_TRUE(preview) << "the preview window has no picture of the shared display";
    EXPECT_EQ(preview->window()->objectName(), "previewWindow");
    EXPECT_TRUE(preview->isVisible());
    // Its capture ends before the source and the executors go.
    struct Closes {
        QPointer<QWidget> window;
        ~Closes() { delete window.data(); }
    } closes{preview->window()};
    ASSERT_TRUE(pumpUntil([&] { return !source->streams.empty(); }));
    if (!gl) GTEST_SKIP() << "no OpenGL context on this display: the preview stays black";
    ASSERT_NE(preview->video(), nullptr);
    for (int frame = 0; frame < 100 && preview->video()->drawnCount() == 0; ++frame) {
        source->lastStream()->deliverFrame(OrbenvaileMediaTesting::movingPicture(960, 600, frame), frame * 200000);
        pumpFor(20);
    }
    EXPECT_GT(preview->video()->drawnCount(), 0u);
    shoot("preview", preview->window());
}

}  // namespace
}  // namespace Orbenvaile::shell
