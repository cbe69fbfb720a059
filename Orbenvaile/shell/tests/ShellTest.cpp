#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QWindow>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <thread>

#include "Orbenvaile/LiveCore/LiveConfig.hpp"
#include "Orbenvaile/LiveCore/LiveSignInSheets.hpp"
#include "Orbenvaile/shell/SingleInstance.hpp"
#include "Orbenvaile/views/IncomingView.hpp"
#include "ShellHarness.hpp"
#include "testing/shell/Process.hpp"
#include "testing/shell/WindowShots.hpp"

namespace Orbenvaile::shell {
namespace {

namespace fs = std::filesystem;

class OffscreenApplication : public ::testing::Environment {
public:
    void SetUp() override {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        app_ = std::make_unique<QApplication>(testing::shell::applicationArgc(), testing::shell::applicationArgv());
        QApplication::setQuitOnLastWindowClosed(false);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};
const auto* const environment = ::testing::AddGlobalTestEnvironment(new OffscreenApplication);

using testing::shell::TempFolder;

// --- Rules ---------------------------------------------------------------------------------------

TEST(ShellRulesTest, PopoverPlacement) {
    const QRect screen(0, 0, 1280, 800);
    const QRect right(1280, 0, 1024, 768);
    struct Row {
        const char* what;
        std::optional<QRect> icon;
        std::optional<QPoint> pointer;
        QRect screen;
        QPoint want;
    };
    const Row rows[] = {
        {"below an icon at the top, centred on it", QRect(600, 0, 24, 24), {}, screen, QPoint(611 - 235, 24)},
        {"kept inside at the right edge", QRect(1256, 0, 24, 24), {}, screen, QPoint(1280 - 470, 24)},
        {"above an icon at the bottom", QRect(600, 776, 24, 24), {}, screen, QPoint(376, 776 - 540)},
        {"at the pointer without icon geometry", {}, QPoint(100, 10), screen, QPoint(0, 11)},
        {"no tray: top right of the work area", {}, {}, screen, QPoint(810, 0)},
        {"no tray on a second screen", {}, {}, right, QPoint(1280 + 1024 - 470, 0)},
    };
    for (const auto& r : rows) EXPECT_EQ(popoverOrigin(r.icon, r.pointer, r.screen), r.want) << r.what;
}

TEST(ShellRulesTest, OnlyOurSchemeExactly) {
    struct Row {
        const char* url;
        bool ours;
    };
    const Row rows[] = {{"orbenvaile://mac?name=x", true}, {"orbenvaile:x", true},      {"Orbenvaile://mac", false},
                        {"orbenvailex://mac", false},      {"https://orbenvaile", false}, {"orbenvaile", false},
                        {"", false}};
    for (const auto& r : rows) EXPECT_EQ(isOurLink(r.url), r.ours) << r.url;
}

TEST(ShellRulesTest, PromptsArmHalfASecondAfterShowing) {
    EXPECT_FALSE(promptArmed(1'000'000, 1'000'000));
    EXPECT_FALSE(promptArmed(1'000'000, 1'499'999));
    EXPECT_TRUE(promptArmed(1'000'000, 1'500'000));
    EXPECT_FALSE(promptArmed(2'000'000, 1'000'000));  // a clock that went back
}

TEST(SingleInstanceTest, MessagesAreReadLineByLineWithinLimits) {
    struct Row {
        const char* what;
        std::vector<std::string> chunks;
        ForwardReader::State state;
        std::vector<std::string> urls;
        int dropped;
    };
    const std::string big(maxForwardedBytes, 'a');
    const Row rows[] = {
        {"two links", {"orbenvaile://mac?name=x\norbenvaile://call?who=y\n\n"}, ForwardReader::State::complete,
         {"orbenvaile://mac?name=x", "orbenvaile://call?who=y"}, 0},
        {"split anywhere", {"orbenv", "aile://mac\n", "\n"}, ForwardReader::State::complete, {"orbenvaile://mac"}, 0},
        {"not ended yet", {"orbenvaile://mac\n"}, ForwardReader::State::reading, {"orbenvaile://mac"}, 0},
        {"no arguments", {"\n"}, ForwardReader::State::complete, {}, 0},
        {"options and words are no URLs", {"-openPopover\nhello world\n://x\n\n"}, ForwardReader::State::complete, {}, 3},
        {"bad UTF-8 dropped", {"orbenvaile://mac?name=\xff\norbenvaile://mac?name=\xc3\xa9\n\n"},
         ForwardReader::State::complete, {"orbenvaile://mac?name=\xc3\xa9"}, 1},
        {"overlong and surrogate forms dropped", {"a:\xc0\xaf\na:\xed\xa0\x80\n\n"}, ForwardReader::State::complete, {}, 2},
        {"controls dropped", {"a:b\x01\n\n"}, ForwardReader::State::complete, {}, 1},
        {"after the end ignored", {"a:b\n\nc:d\n"}, ForwardReader::State::complete, {"a:b"}, 0},
        {"more than 64 KiB refused", {big, "\n"}, ForwardReader::State::refused, {}, 0},
    };
    for (const auto& r : rows) {
        ForwardReader reader;
        for (const auto& c : r.chunks) reader.feed(c);
        EXPECT_EQ(reader.state(), r.state) << r.what;
        if (r.state != ForwardReader::State::refused) {
            EXPECT_EQ(reader.urls(), r.urls) << r.what;
            EXPECT_EQ(reader.dropped(), r.dropped) << r.what;
        }
    }
    EXPECT_EQ(encodeArguments({"orbenvaile://a", "bad\nline", "", "x:y"}), "orbenvaile://a\nx:y\n\n");
}

TEST(SingleInstanceTest, TheFolderMustBeOursAndClosed) {
    TempFolder t;
    std::string why;
    auto made = instanceFolder(t.path.c_str(), ::getuid(), why);
    ASSERT_TRUE(made) << why;
    EXPECT_EQ(*made, t.path / "orbenvaile");
    struct stat st {};
    ASSERT_EQ(::stat(made->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(instanceFolder(t.path.c_str(), ::getuid(), why));  // again: the same folder

    ::chmod(made->c_str(), 0755);
    EXPECT_FALSE(instanceFolder(t.path.c_str(), ::getuid(), why));
    EXPECT_NE(why.find("open to others"), std::string::npos);
    ::chmod(made->c_str(), 0700);
    EXPECT_FALSE(instanceFolder(t.path.c_str(), ::getuid() + 1, why));
    EXPECT_NE(why.find("someone else"), std::string::npos);

    TempFolder u;
    fs::create_directory_symlink(t.path / "orbenvaile", u.path / "orbenvaile");
    EXPECT_FALSE(instanceFolder(u.path.c_str(), ::getuid(), why));
    EXPECT_NE(why.find("not a folder"), std::string::npos);
}

// Without a runtime folder the lock lives where only this user can make it: never in a shared /tmp,
// where another user's folder of the same name would take the single-instance rule away.
TEST(SingleInstanceTest, WithoutARuntimeFolderTheLockLivesInTheUsersCache) {
    TempFolder t;
    std::string why;
    const std::string cache = (t.path / "cache").string(), home = (t.path / "home").string();
    fs::create_directory(t.path / "home");
    struct Case {
        const char* runtime;
        const char* cacheHome;
        const char* home;
        std::optional<fs::path> folder;
    } cases[] = {
        {nullptr, cache.c_str(), home.c_str(), t.path / "cache" / "orbenvaile-instance"},
        {"", nullptr, home.c_str(), t.path / "home" / ".cache" / "orbenvaile-instance"},
        {"relative", "also-relative", home.c_str(), t.path / "home" / ".cache" / "orbenvaile-instance"},
        {nullptr, nullptr, nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto folder = instanceFolder(c.runtime, c.cacheHome, c.home, ::getuid(), why);
        EXPECT_EQ(folder, c.folder) << why;
        if (!folder) continue;
        struct stat st {};
        ASSERT_EQ(::stat(folder->c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    // A fallback folder someone else made (or opened up) is refused, never used.
    ::chmod((t.path / "cache" / "orbenvaile-instance").c_str(), 0777);
    EXPECT_FALSE(instanceFolder(nullptr, cache.c_str(), home.c_str(), ::getuid(), why));
    EXPECT_NE(why.find("open to others"), std::string::npos);
    ::chmod((t.path / "cache" / "orbenvaile-instance").c_str(), 0700);
    EXPECT_FALSE(instanceFolder(nullptr, cache.c_str(), home.c_str(), ::getuid() + 1, why));
    EXPECT_NE(why.find("someone else"), std::string::npos);
}

TEST(SingleInstanceTest, OneLockAtATime) {
    TempFolder t;
    std::string why;
    auto first = InstanceLock::acquire(t.path, why);
    ASSERT_TRUE(first) << why;
    EXPECT_FALSE(InstanceLock::acquire(t.path, why));
    EXPECT_TRUE(why.empty());  // held by another: no error
    first.reset();
    EXPECT_TRUE(InstanceLock::acquire(t.path, why));
    EXPECT_FALSE(InstanceLock::acquire("/nonexistent/folder", why));
    EXPECT_FALSE(why.empty());
}

TEST(SingleInstanceTest, NobodyListeningFailsWithinTheTimeout) {
    TempFolder t;
    std::string why;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(forwardToRunning(t.path, {"orbenvaile://x"}, std::chrono::milliseconds(200), why));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_NE(why.find("no running copy"), std::string::npos);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_EQ(peerUid(fds[0]), std::optional<uid_t>(::getuid()));
    ::close(fds[0]);
    ::close(fds[1]);
}

// --- The shell on the offscreen platform --------------------------------------------------------

// Forwards from a thread while the loop runs; gives whether the running copy read it.
bool forwardWhilePumping(const fs::path& folder, std::vector<std::string> args) {
    std::atomic<int> result{-1};
    std::thread t([&] {
        std::string why;
        result = forwardToRunning(folder, args, std::chrono::seconds(5), why) ? 1 : 0;
    });
    pumpUntil([&] { return result.load() >= 0; }, 8000);
    t.join();
    return result == 1;
}

TEST(ShellTest, ALaterCopysLinkReachesTheModelAndNoLinkReopens) {
    TempFolder t;
    ShellHarness h(ShellOptions{{}, t.path, false});
    h.shell->launch();
    EXPECT_TRUE(h.shell->popover()->isVisible());  // no tray: the main window opens at start
    h.shell->hidePopover();
    ASSERT_TRUE(forwardWhilePumping(t.path, {"--flag", "orbenvaile://mac?name=x"}));
    EXPECT_TRUE(pumpUntil([&] { return h.failure().has_value(); }));
    EXPECT_EQ(h.failure(), std::optional<std::string>("That link names nobody in your lists."));
    EXPECT_FALSE(h.shell->popover()->isVisible());

    ASSERT_TRUE(forwardWhilePumping(t.path, {"-openPopover", "https://elsewhere"}));
    EXPECT_TRUE(pumpUntil([&] { return h.shell->popover()->isVisible(); }));
    EXPECT_EQ(h.model().directoryVisibility.shownViews, 1);
    // No tray here: an ordinary window, centred, its menu bar above the popover's screens.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_LE((h.shell->popover()->geometry().center() - area.center()).manhattanLength(), 4);
    EXPECT_EQ(h.shell->popover()->width(), popoverWidth);
    EXPECT_EQ(h.shell->popoverView()->size(), QSize(popoverWidth, popoverHeight));
    EXPECT_EQ(h.shell->popoverView()->y(), h.shell->menuBar()->height());
}

TEST(ShellTest, SettingsThatCouldNotBeReadAreToldOnceWithWhereTheOldFileIs) {
    TempFolder t;
    const fs::path file = t.path / "defaults.json";
    std::ofstream(file) << "{not json";
    {
        ShellHarness h(ShellOptions{{}, std::nullopt, false}, nullptr, nullptr, file);
        h.shell->launch();
        QMessageBox* box = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            for (auto* w : QApplication::topLevelWidgets())
                if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
            return box != nullptr;
        }));
        const std::string said = box->text().toStdString();
        const std::string lead = "Your settings could not be read, so they were reset. The old file was kept at " +
                                 file.string() + ".corrupt-";
        ASSERT_EQ(said.rfind(lead, 0), 0u) << said;
        ASSERT_EQ(said.back(), '.');
        std::ifstream kept(said.substr(0, said.size() - 1).substr(said.find(" at ") + 4));
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "{not json");
        box->close();
    }
    // Told: the next start has nothing to tell.
    EXPECT_EQ(OrbenvaileEngine::platform::UserDefaults(file).takeResetNotice(), std::nullopt);
}

// A question closed with its window's close button or with Escape is no answer: it goes, nothing is
// done, and the next link is asked about again (its buttons all act, and such a box refused both).
TEST(ShellTest, AQuestionClosedOrEscapedIsNoAnswer) {
    ShellHarness h(ShellOptions{{}, std::nullopt, false});
    h.shell->launch();
    Person bo;
    bo.id = "bo";
    bo.name = "Bo";
    bo.isOnline = true;
    h.core->linkAnswer = LinkProposal{bo, true};
    const auto question = [] {
        for (auto* w : QApplication::topLevelWidgets())
            if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible() && b->text() == "Call Bo?") return b;
        return static_cast<QMessageBox*>(nullptr);
    };
    const struct {
        const char* how;
        std::function<void(QMessageBox*)> dismiss;
    } ways[] = {
        {"closed", [](QMessageBox* box) { box->close(); }},
        {"Escape",
         [](QMessageBox* box) {
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(box, &escape);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        h.shell->openLinks({"orbenvaile://call?who=bo"});
        QMessageBox* box = nullptr;
        ASSERT_TRUE(pumpUntil([&] { return (box = question()) != nullptr; })) << "no question";
        way.dismiss(box);
        EXPECT_TRUE(pumpUntil([&] { return question() == nullptr && !h.model().linkPromptPending; }))
            << "the question stays up";
    }
    EXPECT_EQ(h.model().call.snapshot().get().phase, CallPhase::idle) << "nobody was called";
}

TEST(ShellTest, ASignInCallbackIsTheSignInsNotALinkNorAReopen) {
    ShellOptions options{{}, std::nullopt, false};
    std::vector<std::string> taken;
    options.webCallback = [&](const std::string& url) {
        if (url.rfind("orbenvaile-signin:", 0) != 0) return false;
        taken.push_back(url);
        return true;
    };
    ShellHarness h(options);
    h.shell->launch();
    h.shell->hidePopover();
    h.shell->forwarded({"orbenvaile-signin://apple?state=s&id_token=t"});
    EXPECT_EQ(taken, std::vector<std::string>{"orbenvaile-signin://apple?state=s&id_token=t"});
    EXPECT_FALSE(h.shell->popover()->isVisible());  // no reopen
    EXPECT_FALSE(h.failure().has_value());          // and no link
}

TEST(ShellTest, ReopenRaisesScreenWindowsElseThePreviewElseThePopover) {
    ShellHarness h;
    h.shell->launch();
    h.shell->hidePopover();
    h.model().presenter.lock()->showScreen("s1");
    EXPECT_EQ(h.shell->screenWindows().count(), 1u);
    h.shell->forwarded({});
    EXPECT_FALSE(h.shell->popover()->isVisible());
    h.model().presenter.lock()->closeScreen("s1");
    EXPECT_EQ(h.shell->screenWindows().count(), 0u);
    CallSnapshot sharing = CallSnapshot::idle();
    sharing.phase = CallPhase::connected;
    sharing.isSharingScreen = true;
    h.model().call.setSnapshot(sharing);
    h.shell->reopen();
    EXPECT_FALSE(h.shell->popover()->isVisible());
    bool preview = false;
    for (const auto& w : h.shell->registry().windows()) preview |= w.identifier == "preview" && w.visible;
    EXPECT_TRUE(preview);
    h.model().call.setSnapshot(CallSnapshot::idle());
    h.shell->reopen();
    EXPECT_TRUE(h.shell->popover()->isVisible());
    h.shell->reopen();  // shown already: stays
    EXPECT_TRUE(h.shell->popover()->isVisible());
}

TEST(ShellTest, TooLongMessagesAndOtherUsersAreRefused) {
    TempFolder t;
    ShellHarness h(ShellOptions{{}, t.path, false});
    h.shell->launch();
    // One line past the limit: the copy is cut off and nothing opens.
    std::vector<std::string> many(maxForwardedBytes / 30 + 10, "orbenvaile://mac?name=someone-x");
    std::string message;
    for (const auto& m : many) message += m + "\n";
    std::atomic<bool> done{false};
    std::thread sender([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, socketPath(t.path).c_str(), sizeof addr.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            [[maybe_unused]] auto n = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL);
        ::close(fd);
        done = true;
    });
    pumpUntil([&] { return done.load(); });
    sender.join();
    pumpFor(200);
    EXPECT_FALSE(h.failure());
    EXPECT_TRUE(h.log.contains("more than 64 KiB"));

    if (::getuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    // Another user: let them reach the socket, so only the peer check stands in the way.
    ::chmod(t.path.c_str(), 0755);
    ::chmod(socketPath(t.path).c_str(), 0777);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        std::string why;
        ::_exit(forwardToRunning(t.path, {"orbenvaile://mac?name=x"}, std::chrono::seconds(3), why) ? 0 : 1);
    }
    int status = 0;
    pumpUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 8000);
    // The child may be gone before the first instance has read its connection.
    pumpUntil([&] { return h.log.contains("from another user was refused"); }, 3000);
    EXPECT_TRUE(h.log.contains("from another user was refused"));
    pumpFor(200);
    EXPECT_FALSE(h.failure());
}

TEST(ShellTest, QuitAtOnceWhileIdleAndAfterTheCallOtherwise) {
    {
        ShellHarness h;
        h.shell->launch();
        // Quit sits in the main window's sidebar.
        SessionSnapshot ready = SessionSnapshot::initial();
        ready.state = SessionState::ready;
        h.model().session.snapshot.set(ready);
        h.shell->popoverView()->refreshNow();
        auto* quit = h.shell->popoverView()->findChild<QToolButton*>("power");
        ASSERT_NE(quit, nullptr);
        EXPECT_EQ(quit->accessibleName(), "Quit Orbenvaile");
        quit->click();
        EXPECT_EQ(h.finished, 0);
        EXPECT_EQ(h.stops, 1);
        h.shell->requestQuit();  // a second signal changes nothing
        EXPECT_EQ(h.stops, 1);
    }
    {
        ShellHarness h;
        h.shell->launch();
        CallSnapshot call = CallSnapshot::idle();
        call.phase = CallPhase::connected;
        h.model().call.setSnapshot(call);
        h.shell->requestQuit();
        EXPECT_EQ(h.finished, -1);  // waits for the hang-up
        EXPECT_TRUE(pumpUntil([&] { return h.finished == 0; }));
        EXPECT_EQ(h.core->calls, (std::vector<std::string>{"hangUp"}));
        EXPECT_EQ(h.stops, 1);
    }
}

// Without a backend, neither sign-in button opens a page: "Sign in with Apple" says sign-in is
// not set up, as the screen already does; Google says its sign-in is not available.
TEST(ShellTest, WithoutABackendNeitherSignInButtonOpensAPage) {
    struct Opener final : OrbenvaileEngine::platform::UrlOpener {
        std::vector<std::string> opened;
        void open(const std::string& url, std::function<void(bool)>) override { opened.push_back(url); }
    } opener;
    OrbenvaileEngine::platform::BrowserWebAuthenticator web(opener);
    ShellOptions options{{"-openPopover"}, std::nullopt, true};
    options.trayPresence = std::make_shared<FakeTrayPresence>(true);
    ShellHarness h(options, nullptr, nullptr, {}, false, {},
                   std::make_shared<LiveSignInSheets>(web, [] { return LiveSignInSheets::GoogleStart{}; },
                                                      LiveSignInSheets::Providers::of(LiveConfig{})));
    h.shell->launch();
    ASSERT_TRUE(pumpUntil([&] { return h.shell->popover()->isVisible(); }, 3000));
    const struct {
        const char* button;
        std::string refusal;
    } presses[] = {{"apple.logo", "Sign-in is not set up in this build of Orbenvaile yet."},
                   {"g.circle.fill", "Google sign-in is not available in this build yet."}};
    for (const auto& p : presses) {
        const std::string& refusal = p.refusal;
        SCOPED_TRACE(p.button);
        h.model().call.failureMessage.set(std::nullopt);
        QPushButton* press = nullptr;
        ASSERT_TRUE(pumpUntil([&] {
            press = h.shell->popoverView()->findChild<QPushButton*>(p.button);
            return press != nullptr;
        }));
        press->click();
        EXPECT_TRUE(pumpUntil([&] { return h.model().call.failureMessage.get() == std::optional<std::string>(refusal); }))
            << h.model().call.failureMessage.get().value_or("no failure");
        EXPECT_TRUE(opener.opened.empty());
    }
    pumpFor(100);
    ::testing::shell::screenshot(*h.shell->popoverView(), ORBENVAILE_SCREENSHOTS, "sign-in-no-backend-google-pressed");
}

TEST(ShellTest, LaunchStepsAndTheOpenPopoverArgument) {
    ShellOptions options{{"-openPopover"}, std::nullopt, true};
    options.trayPresence = std::make_shared<FakeTrayPresence>(true);
    ShellHarness h(options);
    h.permissions.audio = AuthorizationStatus::notDetermined;
    h.shell->launch();
    EXPECT_EQ(h.permissions.requests, 1);
    EXPECT_TRUE(h.log.contains("Microphone permission granted: 0"));
    EXPECT_TRUE(h.shell->popoverPinned());
    EXPECT_TRUE(h.log.contains("no update feed or key in this build: updates are off"));
    EXPECT_EQ(h.power.calls.front(), "system Orbenvaile keeps this Mac reachable");
    ASSERT_TRUE(h.fakeHotKeys.pressed);  // the coordinator registered the shortcut
    pumpFor(100);
    EXPECT_FALSE(h.shell->popover()->isVisible());  // not before half a second
    EXPECT_TRUE(pumpUntil([&] { return h.shell->popover()->isVisible(); }, 3000));
    // The session the facade published is what the popover shows.
    EXPECT_TRUE(pumpUntil([&] {
        const auto* notice = h.shell->popoverView()->findChild<QLabel*>("notice");
        return notice && notice->text() == "Sign-in is not set up in this build of Orbenvaile yet.";
    }));
    EXPECT_EQ(h.model().session.snapshot.get().state, SessionState::signedOut);
    EXPECT_EQ(h.shell->popoverView()->screen(), main_window::PopoverScreen::login);
    EXPECT_TRUE(h.shell->popoverView()->findChild<QPushButton*>("apple.logo"));
    // The tray menu's commands; settings opens its window.
    QStringList commands;
    for (QAction* a : h.shell->trayMenu()->actions())
        if (!a->isSeparator()) commands << a->text();
    EXPECT_EQ(commands, (QStringList{"Open Orbenvaile", "Settings…", "Send Feedback…", "Quit Orbenvaile"}));
    h.shell->trayMenu()->actions().at(1)->trigger();
    ASSERT_NE(h.shell->settingsWindow(), nullptr);
    EXPECT_TRUE(h.shell->settingsWindow()->isVisible());
    // Our windows are registered.
    const auto windows = h.shell->registry().windows();
    ASSERT_FALSE(windows.empty());
    EXPECT_EQ(windows.front().identifier, "popover");
    EXPECT_TRUE(windows.front().visible);
    EXPECT_EQ(windows.front().level, floatingLevel);
}

TEST(ShellTest, WithoutATrayTheMainWindowOpensAtStartHoldsTheMenuAndClosingItQuits) {
    ShellHarness h;
    h.shell->launch();
    QWidget* window = h.shell->popover();
    EXPECT_FALSE(h.shell->trayShown());
    EXPECT_TRUE(h.log.contains("No system tray: the main window opens as an ordinary window"));
    ASSERT_TRUE(window->isVisible());
    EXPECT_FALSE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_EQ(window->windowFlags() & Qt::WindowType_Mask, Qt::Window);
    EXPECT_EQ(window->windowTitle(), "Orbenvaile");
    // The tray menu's commands are in the window's menu bar, whatever screen it shows.
    ASSERT_TRUE(h.shell->menuBar()->isVisible());
    QStringList commands;
    for (QAction* menu : h.shell->menuBar()->actions())
        for (QAction* a : menu->menu()->actions())
            if (!a->isSeparator()) commands << a->text();
    EXPECT_EQ(commands, (QStringList{"Settings…", "Send Feedback…", "Quit Orbenvaile"}));
    EXPECT_EQ(h.shell->popoverView()->screen(), main_window::PopoverScreen::login);
    h.shell->menuBar()->actions().front()->menu()->actions().front()->trigger();
    ASSERT_NE(h.shell->settingsWindow(), nullptr);
    EXPECT_TRUE(h.shell->settingsWindow()->isVisible());
    // Focus elsewhere leaves an ordinary window where it is.
    h.shell->settingsWindow()->activateWindow();
    pumpFor(50);
    EXPECT_TRUE(window->isVisible());
    // Closing it ends the program: nothing else would be left to reach it by.
    window->close();
    EXPECT_EQ(h.finished, 0);
    EXPECT_EQ(h.stops, 1);
}

TEST(ShellTest, ATrayThatComesLaterTakesTheIconAndTheWindowThenOnlyHides) {
    auto tray = std::make_shared<FakeTrayPresence>(false);
    ShellOptions options;
    options.trayPresence = tray;
    ShellHarness h(options);
    h.shell->launch();
    QWidget* window = h.shell->popover();
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(h.shell->tray(), nullptr);
    // Asked once at launch, then never again while nothing is told: no poll.
    EXPECT_EQ(tray->asks, 1);
    pumpFor(50);
    EXPECT_EQ(tray->asks, 1);
    tray->set(true);
    EXPECT_EQ(tray->asks, 2);
    ASSERT_TRUE(h.shell->trayShown());
    ASSERT_NE(h.shell->tray(), nullptr);
    EXPECT_TRUE(h.shell->tray()->isVisible());
    EXPECT_TRUE(h.log.contains("A system tray is there: the icon shows in it"));
    // Now closing only puts the window away: the icon brings it back, as the popover.
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(h.finished, -1);
    EXPECT_EQ(h.model().directoryVisibility.shownViews, 0);
    h.shell->togglePopover();
    ASSERT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_FALSE(h.shell->menuBar()->isVisible());
    EXPECT_EQ(window->size(), QSize(popoverWidth, popoverHeight));
    h.shell->hidePopover();
    // Word that changes nothing (another host taking over) leaves all as it is.
    tray->set(true);
    EXPECT_TRUE(h.shell->trayShown());
    EXPECT_FALSE(window->isVisible());
    // The tray goes again: the icon hides and the window comes back within reach.
    tray->set(false);
    EXPECT_FALSE(h.shell->trayShown());
    EXPECT_FALSE(h.shell->tray()->isVisible());
    EXPECT_TRUE(window->isVisible());
    EXPECT_FALSE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(h.shell->menuBar()->isVisible());
    EXPECT_EQ(tray->asks, 4);
    // The shell gone, word from the tray reaches nothing.
    h.shell.reset();
    tray->set(true);
}

// Escape puts the tray's popover away, wherever the focus is in it (on the sign-in screen's button,
// in the main window's search field), and leaves alone the main window of a session without a tray.
TEST(ShellTest, EscapeClosesThePopoverFromTheTrayNotTheMainWindow) {
    auto tray = std::make_shared<FakeTrayPresence>(true);
    ShellOptions options;
    options.trayPresence = tray;
    ShellHarness h(options);
    ASSERT_TRUE(h.launchAndSettle());
    QWidget* popover = h.shell->popover();
    const auto escape = [](QWidget* at) {
        ASSERT_NE(at, nullptr);
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(at, &press);
    };
    const struct {
        const char* where;
        SessionState state;
        std::function<QWidget*()> focus;
    } places[] = {
        {"sign-in button", SessionState::signedOut, [&] { return popover->findChild<QPushButton*>(); }},
        {"search field", SessionState::ready,
         [&] { return static_cast<QWidget*>(popover->findChild<QLineEdit*>("search")); }},
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.where);
        SessionSnapshot session = h.model().session.snapshot.get();
        session.state = place.state;
        h.model().session.snapshot.set(session);
        h.shell->togglePopover();
        ASSERT_TRUE(pumpUntil([&] { return popover->isVisible() && place.focus() != nullptr; }));
        place.focus()->setFocus();
        escape(place.focus());
        EXPECT_FALSE(popover->isVisible());
        EXPECT_EQ(h.model().directoryVisibility.shownViews, 0);
    }
    // Without a tray the popover is the main window: Escape does not close it.
    tray->set(false);
    ASSERT_TRUE(popover->isVisible());
    escape(popover->findChild<QLineEdit*>("search"));
    EXPECT_TRUE(popover->isVisible());
}

IncomingCall screenRequest(bool canGrantControl, bool canRemember, bool isRemembered) {
    IncomingCall r;
    r.id = "req-1";
    r.caller.name = "Ann";
    r.caller.email = "ann@example.com";
    r.kind = IncomingKind::screenRequest;
    r.canGrantControl = canGrantControl;
    r.canRemember = canRemember;
    r.isRemembered = isRemembered;
    return r;
}

TEST(ShellTest, IncomingRequestPressesAreArmedAndGrantsIgnoreInjectedInput) {
    ShellHarness h;
    h.shell->launch();
    h.model().call.setRinging(screenRequest(true, true, false));
    QWidget* window = h.shell->incomingWindows().current();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Screen Request");
    EXPECT_EQ(h.sounds.asked, (std::vector<std::string>{"Submarine"}));
    auto* allowControl = window->findChild<QPushButton*>("allowControl");
    auto* decline = window->findChild<QPushButton*>("decline");
    ASSERT_TRUE(allowControl && decline);

    allowControl->click();  // too early
    h.clock.advance(promptArmingDelay);
    h.fakePresses.injected = true;
    allowControl->click();  // a remote viewer's click
    pumpFor(50);
    EXPECT_TRUE(h.core->calls.empty());
    EXPECT_TRUE(window->isVisible());
    decline->click();  // declining is allowed to anyone
    EXPECT_TRUE(pumpUntil([&] { return !h.core->calls.empty(); }));
    EXPECT_EQ(h.core->calls, (std::vector<std::string>{"respond req-1 decline"}));
    EXPECT_EQ(h.sounds.playing.load(), 0);
    EXPECT_TRUE(pumpUntil([&] { return h.shell->incomingWindows().current() == nullptr; }));

    // A local press with the toggle on.
    h.fakePresses.injected = false;
    auto second = screenRequest(true, true, false);
    second.id = "req-2";
    h.model().call.setRinging(second);
    window = h.shell->incomingWindows().current();
    ASSERT_NE(window, nullptr);
    h.clock.advance(promptArmingDelay);
    window->findChild<QCheckBox*>("alwaysAllow")->setChecked(true);
    window->findChild<QPushButton*>("allowControl")->click();
    EXPECT_TRUE(pumpUntil([&] { return h.core->calls.size() == 2; }));
    EXPECT_EQ(h.core->calls.back(), "respond req-2 allowControl remember");
}

// Tiling desktops float a dialog, and a window of a fixed size, whole: the request window is both,
// above the program's other windows. A notice that shows makes it only taller, every line of the
// notice whole and the buttons where they were.
TEST(ShellTest, TheRequestWindowIsADialogOfAFixedSizeThatItsNoticeMakesTaller) {
    ShellHarness h;
    h.shell->launch();
    h.model().call.setRinging(screenRequest(true, true, false));
    QWidget* window = h.shell->incomingWindows().current();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return window->isVisible(); }));
    EXPECT_EQ(window->windowType(), Qt::Dialog) << "the request window is no dialog";
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    const QSize opened = window->size();
    const auto sizes = [&] {
        const auto text = [](QSize s) { return std::to_string(s.width()) + "x" + std::to_string(s.height()); };
        return "least " + text(window->minimumSize()) + ", greatest " + text(window->maximumSize()) + ", size " +
               text(window->size());
    };
    EXPECT_TRUE(window->minimumSize() == opened && window->maximumSize() == opened)
        << "the request window's size is not fixed: " << sizes();
    auto* allow = window->findChild<QPushButton*>("allowControl");
    auto* notice = window->findChild<QLabel*>("injectedPressNotice");
    ASSERT_TRUE(allow && notice);
    const QPoint allowAt = allow->mapTo(window, QPoint(0, 0));

    h.clock.advance(promptArmingDelay);
    h.fakePresses.injected = true;
    allow->click();
    ASSERT_TRUE(pumpUntil([&] { return notice->isVisible() && window->height() > opened.height(); }))
        << "the window did not grow for its notice";
    pumpFor(50);
    EXPECT_EQ(window->width(), opened.width());
    EXPECT_TRUE(window->minimumSize() == window->size() && window->maximumSize() == window->size())
        << "with its notice the request window's size is not fixed: " << sizes();
    EXPECT_GE(notice->height(), notice->heightForWidth(notice->width())) << "the notice is cut";
    EXPECT_TRUE(window->rect().contains(QRect(notice->mapTo(window, QPoint(0, 0)), notice->size())));
    EXPECT_EQ(allow->mapTo(window, QPoint(0, 0)), allowAt);
}

// Records the transient parent a request window has as it shows: the desktop reads the relation
// when the window maps, so one given after the show reaches no desktop.
class TransientAtShow final : public QObject {
public:
    TransientAtShow() { qApp->installEventFilter(this); }
    std::optional<QWindow*> seen;  // none: no request window showed

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* w = qobject_cast<QWidget*>(watched);
        if (event->type() == QEvent::Show && w && w->objectName() == "incomingWindow")
            seen = w->windowHandle() ? w->windowHandle()->transientParent() : nullptr;
        return QObject::eventFilter(watched, event);
    }
};

// A desktop keeps a dialog above its window when the person clicks that window. A request window
// is the main window's dialog from its first show on while the main window shows, and no longer
// once the main window is put away; one that opens while the main window is away belongs to none.
TEST(ShellTest, ARequestWindowIsTheMainWindowsDialogOnlyWhileTheMainWindowShows) {
    ShellHarness h;
    h.shell->launch();
    QWidget* main = h.shell->popover();
    ASSERT_TRUE(main && pumpUntil([&] { return main->isVisible(); })) << "the main window did not show";
    enum class Main { shown, minimised, away };
    struct Row {
        const char* what;
        Main main;
        bool hideMainAfter;
    };
    // A minimised main window would take its dialog down with it on desktops that minimise a
    // window's dialogs together: the request would never be seen.
    const Row rows[] = {
        {"opened over the main window", Main::shown, false},
        {"the main window put away while it shows", Main::shown, true},
        {"opened while the main window is away", Main::away, false},
        {"opened while the main window is minimised", Main::minimised, false},
        {"opened over the main window shown again", Main::shown, false},
    };
    int n = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.main == Main::shown) {
            main->showNormal();
            h.shell->showPopover();
        } else if (row.main == Main::minimised) {
            h.shell->showPopover();
            main->showMinimized();
        } else {
            main->hide();
        }
        ASSERT_EQ(main->isVisible(), row.main != Main::away);
        ASSERT_EQ(main->isMinimized(), row.main == Main::minimised);
        TransientAtShow shows;
        auto request = screenRequest(true, false, false);
        request.id = "req-" + std::to_string(++n);
        h.model().call.setRinging(request);
        QWidget* window = h.shell->incomingWindows().current();
        ASSERT_TRUE(window && pumpUntil([&] { return window->isVisible(); }));
        ASSERT_TRUE(shows.seen) << "no request window showed";
        QWindow* const expected = row.main == Main::shown ? main->windowHandle() : nullptr;
        EXPECT_EQ(*shows.seen, expected) << "as it showed";
        EXPECT_EQ(window->windowHandle()->transientParent(), expected);
        if (row.hideMainAfter) {
            main->hide();
            EXPECT_EQ(window->windowHandle()->transientParent(), nullptr) << "with the main window put away";
            EXPECT_TRUE(window->isVisible()) << "the request window went with the main window";
        }
        h.clock.advance(promptArmingDelay);
        window->findChild<QPushButton*>("decline")->click();
        ASSERT_TRUE(pumpUntil([&] { return h.shell->incomingWindows().current() == nullptr; }));
    }
}

TEST(ShellTest, IndicatorPanelsAndTheTakeBackKey) {
    ShellHarness h;
    h.shell->launch();
    h.controlledByBob();
    const auto& panels = h.shell->indicatorPanels().panels();
    ASSERT_EQ(panels.size(), static_cast<std::size_t>(QGuiApplication::screens().size()));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect g = panels.front()->geometry();
    EXPECT_EQ(g.center().x(), area.center().x());
    EXPECT_EQ(g.top(), area.top() + 8);
    EXPECT_NE(panels.front()->findChild<QLabel*>("message")->text().indexOf("Bob is controlling this computer"), -1);
    h.fakeHotKeys.pressed();
    EXPECT_TRUE(pumpUntil([&] { return !h.core->calls.empty(); }));
    EXPECT_EQ(h.core->calls, (std::vector<std::string>{"takeBackControl"}));
    h.model().hosting.setSnapshot({});
    EXPECT_TRUE(h.shell->indicatorPanels().panels().empty());
}

// The popover's "Give control" and "Join" hold nothing back, on either session: they stay on
// screen (the popover is the main window without a tray), and their presses are judged instead.
// Bob controls while Eve watches: his input goes on through the popover being shown, and the
// banner never says it waits. A request window holds only on Wayland.
TEST(ShellTest, ThePopoversConsentButtonsHoldNothingAndARequestWindowHoldsOnlyOnWayland) {
    using Calls = std::vector<std::string>;
    for (const bool wayland : {true, false}) {
        SCOPED_TRACE(wayland ? "Wayland" : "X11");
        ShellHarness h({}, nullptr, nullptr, {}, wayland);
        ASSERT_TRUE(h.launchAndSettle()) << "the facade never said who is signed in";
        SessionSnapshot session;
        session.state = SessionState::ready;
        session.connection = ConnectionState::online;
        session.account = Account{"me", "Ann", "ann@example.com", std::nullopt, SignInProvider::apple};
        session.team = Team{"t0", "Design"};
        session.role = TeamRole::admin;
        h.model().session.snapshot.set(session);
        // Bob controls; Eve only watches, so the popover offers to give her control.
        HostingSnapshot hosting;
        hosting.watchers = {{"7", "Bob", false, true, true, false, false}, {"8", "Eve", false, false, false, false, false}};
        h.model().hosting.helper = ControlServiceState::ready;
        h.model().hosting.setSnapshot(hosting);
        h.shell->popoverView()->refreshNow();
        ASSERT_NE(h.shell->popoverView()->findChild<QPushButton*>("giveControl"), nullptr);
        const auto banner = [&] {
            const auto& panels = h.shell->indicatorPanels().panels();
            return panels.empty() || !panels.front() ? std::string()
                                                     : panels.front()->findChild<QLabel*>("message")->text().toStdString();
        };
        h.shell->hidePopover();  // shown at launch as the main window (no tray here)
        h.core->holds.clear();

        h.shell->showPopover();
        pumpFor(50);
        EXPECT_TRUE(h.core->holds.empty()) << "\"Give control\" shown";
        EXPECT_EQ(banner(), "Bob is controlling this computer");

        // A request window: held while it asks on Wayland only.
        h.model().call.setRinging(screenRequest(true, true, false));
        EXPECT_EQ(h.core->holds, wayland ? Calls{"holdRemoteInput(on)"} : Calls{"releaseRemoteHeld"});
        EXPECT_EQ(banner(), wayland ? "Bob controls this computer: their input waits until you answer"
                                    : "Bob is controlling this computer");
        h.model().call.setRinging(std::nullopt);
        EXPECT_TRUE(pumpUntil([&] { return h.shell->incomingWindows().current() == nullptr; }));
        EXPECT_EQ(h.core->holds,
                  wayland ? (Calls{"holdRemoteInput(on)", "holdRemoteInput(off)"}) : Calls{"releaseRemoteHeld"})
            << "the popover, still shown, holds nothing";
        EXPECT_EQ(banner(), "Bob is controlling this computer");

        // An invitation to a team: "Join" holds nothing either.
        h.core->holds.clear();
        session.state = SessionState::noTeam;
        session.team.reset();
        session.invites = {{"t1", "Acme", std::string("Bo")}};
        h.model().session.snapshot.set(session);
        h.shell->popoverView()->refreshNow();
        ASSERT_NE(h.shell->popoverView()->findChild<QPushButton*>("join"), nullptr);
        pumpFor(50);
        EXPECT_TRUE(h.core->holds.empty());
        h.shell->hidePopover();
        h.model().hosting.setSnapshot({});
    }
}

TEST(ShellTest, CameraBubblesOpenInSlotsAndCloseWithTheirCameras) {
    ShellHarness h;
    h.shell->launch();
    auto presenter = h.model().presenter.lock();
    presenter->showCameras({{"self", "Me", true}, {"c2", "Ann", false}});
    const auto frames = h.shell->windows().bubbles.bubbleFrames();
    ASSERT_EQ(frames.size(), 2u);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    std::vector<std::string> ids;
    for (const auto& w : h.shell->registry().windows())
        if (w.identifier.rfind("camera:", 0) == 0 && w.visible) ids.push_back(w.identifier);
    EXPECT_EQ(ids, (std::vector<std::string>{"camera:self", "camera:c2"}));
    for (const auto& f : frames) {
        EXPECT_EQ(f.width, bubbleSize);
        EXPECT_LE(f.maxX(), area.right() + 1);
        EXPECT_LE(f.maxY(), area.bottom() + 1);
    }
    presenter->showCameras({{"c2", "Ann", false}});
    pumpFor(20);
    ids.clear();
    for (const auto& w : h.shell->registry().windows())
        if (w.identifier.rfind("camera:", 0) == 0 && w.visible) ids.push_back(w.identifier);
    EXPECT_EQ(ids, (std::vector<std::string>{"camera:c2"}));
}

// --- Views over snapshots -----------------------------------------------------------------------

TEST(ShellTest, ThePopoverFollowsTheSessionAndOpensTheSettingsOnce) {
    ShellHarness h(ShellOptions{{"-openSettings"}, std::nullopt, false});
    h.shell->launch();
    auto* screens = h.shell->popoverView();
    ASSERT_NE(screens, nullptr);
    EXPECT_EQ(screens->parentWidget(), h.shell->popover());
    EXPECT_EQ(screens->screen(), main_window::PopoverScreen::login);
    // The facade's first word on the session comes before ours.
    ASSERT_TRUE(pumpUntil([&] { return h.model().session.snapshot.get().state == SessionState::signedOut; }));
    EXPECT_EQ(h.shell->settingsWindow(), nullptr);  // not before the main window shows
    h.shell->showPopover();
    SessionSnapshot session = SessionSnapshot::initial();
    session.state = SessionState::ready;
    session.account = Account{"u1", "Ann", "ann@example.com", std::nullopt, SignInProvider::apple};
    h.model().session.snapshot.set(session);
    EXPECT_TRUE(pumpUntil([&] { return screens->screen() == main_window::PopoverScreen::main; }));
    ASSERT_NE(h.shell->settingsWindow(), nullptr);
    EXPECT_TRUE(h.shell->settingsWindow()->isVisible());
    h.shell->settingsWindow()->hide();
    // Back through sign-out and in again: the launch option has been used.
    session.state = SessionState::signedOut;
    h.model().session.snapshot.set(session);
    EXPECT_TRUE(pumpUntil([&] { return screens->screen() == main_window::PopoverScreen::login; }));
    session.state = SessionState::ready;
    h.model().session.snapshot.set(session);
    EXPECT_TRUE(pumpUntil([&] { return screens->screen() == main_window::PopoverScreen::main; }));
    EXPECT_FALSE(h.shell->settingsWindow()->isVisible());
    // The sidebar's "Settings" opens it.
    screens->findChild<QToolButton*>("gearshape")->click();
    EXPECT_TRUE(h.shell->settingsWindow()->isVisible());
}

TEST(ViewsTest, IncomingViewByKind) {
    struct Row {
        const char* what;
        IncomingCall request;
        std::string subtitle;
        std::vector<const char*> buttons;
        bool email;
        bool toggle;
        bool toggleOn;
        bool remembered;
    };
    auto make = [](IncomingKind kind, auto&& change) {
        IncomingCall r;
        r.id = "1";
        r.caller.name = "Ann";
        r.kind = kind;
        change(r);
        return r;
    };
    const Row rows[] = {
        {"call", make(IncomingKind::call, [](IncomingCall&) {}), "wants to connect", {"decline", "accept"}, false, false, false, false},
        {"added to a call", make(IncomingKind::call, [](IncomingCall& r) { r.addedToCall = true; }),
         "adds you to their call", {"decline", "accept"}, false, false, false, false},
        {"join request with another email", make(IncomingKind::joinRequest, [](IncomingCall& r) { r.caller.email = "a@x"; }),
         "asks to join your call", {"decline", "accept"}, true, false, false, false},
        {"email equal to the name", make(IncomingKind::joinRequest, [](IncomingCall& r) { r.caller.email = "Ann"; }),
         "asks to join your call", {"decline", "accept"}, false, false, false, false},
        {"screen request without control", make(IncomingKind::screenRequest, [](IncomingCall&) {}),
         "asks to see your screen", {"decline", "allowViewing"}, false, false, false, false},
        {"remembered guest", make(IncomingKind::guest, [](IncomingCall& r) {
             r.canRemember = r.isRemembered = r.canGrantControl = true;
         }),
         "wants to join as a guest", {"decline", "allowViewing", "allowControl"}, false, true, true, true},
    };
    for (const auto& r : rows) {
        views::IncomingView view(r.request, incomingTitle(r.request.kind));
        EXPECT_EQ(view.findChild<QLabel*>("subtitle")->text().toStdString(), r.subtitle) << r.what;
        EXPECT_EQ(view.findChild<QLabel*>("heading")->text().toStdString(), incomingTitle(r.request.kind)) << r.what;
        std::vector<std::string> buttons;
        for (auto* b : view.findChildren<QPushButton*>()) buttons.push_back(b->objectName().toStdString());
        EXPECT_EQ(buttons, std::vector<std::string>(r.buttons.begin(), r.buttons.end())) << r.what;
        EXPECT_EQ(view.findChild<QLabel*>("email") != nullptr, r.email) << r.what;
        auto* toggle = view.findChild<QCheckBox*>("alwaysAllow");
        EXPECT_EQ(toggle != nullptr, r.toggle) << r.what;
        if (toggle) {
            EXPECT_EQ(toggle->isChecked(), r.toggleOn) << r.what;
        }
        EXPECT_EQ(view.findChild<QLabel*>("remembered") != nullptr, r.remembered) << r.what;
        EXPECT_EQ(view.findChild<QLabel*>("picture")->pixmap().size(), QSize(100, 100)) << r.what;
    }
    // Decline of the grant layout passes no remember flag, whatever the toggle says.
    auto guest = make(IncomingKind::guest, [](IncomingCall& r) { r.canRemember = r.isRemembered = true; });
    views::IncomingView view(guest, "Guest");
    std::vector<std::pair<ConsentAnswer, bool>> answers;
    view.onRespond = [&](ConsentAnswer a, bool remember) { answers.emplace_back(a, remember); };
    view.findChild<QPushButton*>("decline")->click();
    view.findChild<QPushButton*>("allowViewing")->click();
    EXPECT_EQ(answers, (std::vector<std::pair<ConsentAnswer, bool>>{{ConsentAnswer::decline, false},
                                                                     {ConsentAnswer::allowView, true}}));
}

// Every button that consents (grants, accepts, allows) asks the window's guard as a grant; a
// refused press does nothing.
TEST(ShellTest, ConsentButtonsAskTheGuardAsGrants) {
    struct Row {
        IncomingKind kind;
        const char* button;
        bool grant;
    };
    const Row rows[] = {
        {IncomingKind::call, "decline", false},          {IncomingKind::call, "accept", true},
        {IncomingKind::joinRequest, "accept", true},     {IncomingKind::screenRequest, "decline", false},
        {IncomingKind::screenRequest, "allowViewing", true}, {IncomingKind::guest, "allowControl", true},
    };
    for (const auto& r : rows) {
        IncomingCall request;
        request.id = "1";
        request.caller.name = "Ann";
        request.kind = r.kind;
        request.canGrantControl = true;
        views::IncomingView view(request, incomingTitle(r.kind));
        std::optional<bool> asked;
        int acted = 0;
        view.mayPress = [&](bool grant) {
            asked = grant;
            return false;
        };
        view.onAccept = view.onReject = [&] { ++acted; };
        view.onRespond = [&](ConsentAnswer, bool) { ++acted; };
        auto* button = view.findChild<QPushButton*>(r.button);
        ASSERT_NE(button, nullptr) << r.button;
        button->click();
        EXPECT_EQ(asked, r.grant) << r.button;
        EXPECT_EQ(acted, 0) << r.button;
    }
}

TEST(DesktopEntryTest, ValidAndHandlesOurLinks) {
    const std::string entry = ORBENVAILE_DESKTOP_ENTRY;
    std::ifstream in(entry);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("MimeType=x-scheme-handler/orbenvaile;"), std::string::npos);
    EXPECT_NE(text.find("Exec=orbenvaile %u"), std::string::npos);
    if (::access("/usr/bin/desktop-file-validate", X_OK) != 0) GTEST_SKIP() << "desktop-file-validate is not installed";
    EXPECT_EQ(std::system(("/usr/bin/desktop-file-validate " + entry).c_str()), 0);
}

}  // namespace
}  // namespace Orbenvaile::shell
