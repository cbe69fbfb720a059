#include "Orbenvaile/shell/Shell.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "Orbenvaile/OldWatchdogNotice.hpp"
#include "Orbenvaile/screen_share/LocalPreviewView.hpp"
#include "Orbenvaile/screen_share/ScreenShareView.hpp"
#include "Orbenvaile/shell/AppPresence.hpp"
#include "Orbenvaile/settings/SettingsWindow.hpp"
#include "Orbenvaile/shell/SingleInstance.hpp"
#include "Orbenvaile/updater/qt/UpdateViews.hpp"
#include "Orbenvaile/views/AppIcon.hpp"
#include "Orbenvaile/views/PlainTip.hpp"
#include "Orbenvaile/views/Placement.hpp"
#include "Orbenvaile/views/PlatformWords.hpp"

namespace Orbenvaile::shell {

using dispatch::Async;
using dispatch::LogLevel;

namespace {

// A text a person reads, in this platform's words.
QString shown(const std::string& text) { return views::platformWords(QString::fromStdString(text)); }

// Sign-in needs a web sign-in this build does not have.
class NoSignIn final : public SignInProviding {
public:
    Async<SignInCredential> signInWithApple() override { return refuse(); }
    Async<SignInCredential> signInWithGoogle() override { return refuse(); }

private:
    static Async<SignInCredential> refuse() {
        throw CoreError::other("Sign-in is not set up in this build of Orbenvaile yet.");
        co_return SignInCredential{};
    }
};

Async<> quitAfterLeavingCall(std::weak_ptr<AppModel> model, QPointer<Shell> shell, std::function<void()> finish) {
    if (auto m = model.lock()) co_await m->leaveCall(quitCallBudget);
    if (shell) finish();
}

// What the notice about an older release's login agents shows: its text, and a button that opens
// their folder.
void showOldAgentsAlert(const OldWatchdogNotice::Alert& a) {
    auto* box = new QMessageBox(QMessageBox::Information, shown(a.title), shown(a.text));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    auto* reveal = box->addButton(shown(a.buttons.at(0)), QMessageBox::ActionRole);
    box->addButton(shown(a.buttons.at(1)), QMessageBox::AcceptRole);
    const QString folder =
        a.files.empty() ? QString() : QString::fromStdString(a.files.front().parent_path().string());
    QObject::connect(box, &QMessageBox::buttonClicked, box, [reveal, folder](QAbstractButton* b) {
        if (b == reveal && !folder.isEmpty()) QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    });
    box->show();
}

// After the first window, as the notice about old login agents.
constexpr dispatch::Micros settingsResetNoticeDelay = 1'000'000;

void showSettingsResetAlert(const std::filesystem::path& kept) {
    auto* box =
        new QMessageBox(QMessageBox::Information, "Orbenvaile",
                        shown("Your settings could not be read, so they were reset. The old file was kept at ") +
                            QString::fromStdString(kept.string()) + ".");
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

}  // namespace

QPoint popoverOrigin(const std::optional<QRect>& icon, const std::optional<QPoint>& pointer, const QRect& screen) {
    const QSize size(popoverWidth, popoverHeight);
    if (icon || pointer) return views::popUpFrame(icon ? *icon : QRect(*pointer, QSize(1, 1)), size, screen).topLeft();
    return views::keptInside(QRect(QPoint(screen.right() + 1 - popoverWidth, screen.top()), size), screen).topLeft();
}

bool isOurLink(const std::string& url) {
    const auto colon = url.find(':');
    return colon != std::string::npos && url.compare(0, colon, "orbenvaile") == 0 && colon == 10;
}

// Closing a question's window or pressing Escape in it is no answer, as on every other window: a
// box whose buttons all act would otherwise refuse both and stay up.
class DismissedAsNoAnswer final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const bool escape = event->type() == QEvent::KeyPress &&
                            static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel);
        if (event->type() != QEvent::Close && !escape) return false;
        auto* box = static_cast<QWidget*>(watched);
        box->hide();
        box->deleteLater();  // gone: the question's answer is "none"
        return true;
    }
};

Async<int> QtAlerts::ask(AlertRequest request) {
    dispatch::Deferred<int> answer;
    auto* box = new QMessageBox;
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Information);
    box->setWindowTitle("Orbenvaile");
    box->setText(shown(request.message));
    box->setInformativeText(shown(request.informativeText));
    // The box makes its informative label on demand, in rich-text-guessing mode.
    if (auto* informative = box->findChild<QLabel*>("qt_msgbox_informativelabel"))
        informative->setTextFormat(Qt::PlainText);
    std::vector<QPushButton*> buttons;
    for (const auto& b : request.buttons) buttons.push_back(box->addButton(shown(b), QMessageBox::ActionRole));
    if (!buttons.empty()) box->setDefaultButton(buttons.front());
    QObject::connect(box, &QMessageBox::buttonClicked, box, [answer, buttons](QAbstractButton* clicked) mutable {
        const auto it = std::find(buttons.begin(), buttons.end(), clicked);
        answer.resolve(it == buttons.end() ? -1 : static_cast<int>(it - buttons.begin()));
    });
    QObject::connect(box, &QObject::destroyed, [answer]() mutable { answer.resolve(-1); });
    box->installEventFilter(new DismissedAsNoAnswer(box));
    box->show();
    QApplication::alert(box);
    co_return co_await answer;
}

std::shared_ptr<AppModel> makeAppModel(const ShellPlatform& platform, Alerts& alerts,
                                       std::shared_ptr<OrbenvaileCore> core,
                                       std::shared_ptr<ControlServiceClient> helper,
                                       std::shared_ptr<SignInProviding> signInSheets) {
    return AppModel::make(AppModelDeps{std::move(core),
                                       signInSheets ? std::move(signInSheets) : std::make_shared<NoSignIn>(),
                                       std::move(helper), platform.main, platform.clock, platform.log,
                                       platform.defaults, platform.power, alerts, platform.system});
}

Shell::Shell(ShellPlatform platform, std::shared_ptr<AppModel> model, ShellHooks hooks, ShellOptions options)
    : platform_(platform),
      options_(std::move(options)),
      hooks_(std::move(hooks)),
      model_(std::move(model)),
      registry_(options_.registry ? *options_.registry : ownRegistry_),
      incoming_(registry_, platform.clock, platform.presses, [this] { return popover_.data(); }),
      screens_(registry_, &platform.defaults),
      preview_(registry_, &platform.defaults),
      indicators_(registry_),
      bubbles_(registry_) {
    if (hooks_.sessionContent) {
        screens_.makeContent = hooks_.sessionContent;
    } else {
        screens_.makeContent = [this](const std::string& sessionID) -> QWidget* {
            return new screen_share::ScreenShareView(model_, sessionID);
        };
    }
    screens_.log = [this](const std::string& line) { platform_.log.write(LogLevel::info, "app", line); };
    preview_.makeContent = [this]() -> QWidget* {
        return new screen_share::LocalPreviewView(model_, options_.previewSurface);
    };
    preview_.place = [](QWidget& window) { screen_share::placePreviewWindow(window); };
}

Shell::~Shell() {
    if (options_.trayPresence) options_.trayPresence->changed = nullptr;
    subscriptions_.clear();
    if (model_) model_->presenter.reset();
    if (popover_) popover_->removeEventFilter(this);
    delete popover_.data();
    delete settings_.data();
    delete menu_;
}

void Shell::launch() {
    if (hooks_.configureTelemetry) hooks_.configureTelemetry();
    new AppPresence(
        [this](KTWelkorLite::WelkorAppNotification notice) {
            if (hooks_.appNotification) hooks_.appNotification(notice);
        },
        this);
    makeWindowCoordinator();
    makePopover();
    makeMenus();
    watchTray();
    followActivation();
    askMicrophoneOnce();
    model_->start();
    if (hooks_.startSharing) hooks_.startSharing();
    startUpdates();
    noticeOldAgents();
    noticeSettingsReset();
    listen();
    showFirstWindow();
}

bool Shell::hasArgument(const char* argument) const {
    return std::find(options_.arguments.begin(), options_.arguments.end(), argument) != options_.arguments.end();
}

void Shell::makeWindowCoordinator() {
    // It registers the take-back shortcut.
    windows_ = std::make_shared<WindowCoordinator>(
        *model_,
        WindowViews{incoming_, platform_.sounds, screens_, preview_, indicators_, platform_.hotKeys, bubbles_,
                    platform_.waylandSession},
        platform_.log);
    model_->presenter = windows_;
    QPointer<Shell> self(this);
    windows_->onControlled = [self](const std::optional<std::string>& name) {
        if (self) self->showControlledState(name);
    };
    std::weak_ptr<AppModel> weakModel = model_;
    screens_.userClosed = [weakModel](const std::string& id) {
        if (auto m = weakModel.lock()) m->viewing.windowClosedByPerson(id);
    };
}

void Shell::makePopover() {
    // Without a tray, it is the main window.
    popover_ = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    popover_->setObjectName("popoverWindow");
    popover_->setWindowTitle("Orbenvaile");
    popover_->setWindowIcon(views::appIcon());
    popover_->setFixedSize(popoverWidth, popoverHeight);
    popoverView_ = new main_window::PopoverScreens(model_, popover_, &platform_.presses);
    auto* layout = new QVBoxLayout(popover_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(popoverView_);
    popover_->installEventFilter(this);
    registry_.add(popover_, floatingLevel, false, false, "popover");
    QPointer<Shell> self(this);
    popoverView_->onQuit = [self] {
        if (self) self->requestQuit();
    };
    popoverView_->onOpenSettings = [self] {
        if (self) self->openSettings();
    };
    popoverView_->computerName = options_.computerName;
    popoverView_->openSettingsOnFirstMain = hasArgument("-openSettings");
}

void Shell::makeMenus() {
    // The tray menu's commands; the main window's menu bar holds them while there is no tray.
    auto* settingsAction = new QAction("Settings…", this);
    connect(settingsAction, &QAction::triggered, this, [this] { openSettings(); });
    auto* feedbackAction = new QAction("Send Feedback…", this);
    connect(feedbackAction, &QAction::triggered, this, [this] {
        if (hooks_.sendFeedback) hooks_.sendFeedback();
        openSettings();
    });
    auto* quitAction = new QAction("Quit Orbenvaile", this);
    connect(quitAction, &QAction::triggered, this, [this] { requestQuit(); });
    menu_ = new QMenu;
    menu_->addAction("Open Orbenvaile", this, [this] { showPopover(); });
    menu_->addAction(settingsAction);
    menu_->addAction(feedbackAction);
    if (hooks_.appUpdater) updater::qt::addUpdateMenuItem(*menu_, *hooks_.appUpdater);
    menu_->addSeparator();
    menu_->addAction(quitAction);
    menuBar_ = new QMenuBar(popover_);
    menuBar_->setNativeMenuBar(false);  // in the window, where the person looks for it
    QMenu* appMenu = menuBar_->addMenu("Orbenvaile");
    appMenu->addAction(settingsAction);
    appMenu->addAction(feedbackAction);
    if (hooks_.appUpdater) updater::qt::addUpdateMenuItem(*appMenu, *hooks_.appUpdater);
    appMenu->addSeparator();
    appMenu->addAction(quitAction);
    popover_->layout()->setMenuBar(menuBar_);
    menuBar_->hide();
}

void Shell::watchTray() {
    if (options_.useTray) {
        // A tray host may start (or end) after us; its coming and going is told, never polled for.
        if (!options_.trayPresence) options_.trayPresence = std::make_shared<QtTrayPresence>();
        QPointer<Shell> self(this);
        options_.trayPresence->changed = [self] {
            if (self) self->updateTray();
        };
    }
    updateTray();
}

void Shell::followActivation() {
    std::weak_ptr<AppModel> weakModel = model_;
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this, weakModel](Qt::ApplicationState state) {
        if (auto m = weakModel.lock()) m->setAppActive(state == Qt::ApplicationActive);
        if (state == Qt::ApplicationActive && hooks_.becameActive) hooks_.becameActive();
    });
}

void Shell::askMicrophoneOnce() {
    // Asked while undetermined; the answer is only logged.
    Permissions* permissions = &platform_.system.permissions;
    if (permissions->status(Permissions::Media::audio) != AuthorizationStatus::notDetermined) return;
    dispatch::LogSink* log = &platform_.log;
    permissions->requestAccess(Permissions::Media::audio, [log, permissions] {
        const bool granted = permissions->status(Permissions::Media::audio) == AuthorizationStatus::authorized;
        log->write(LogLevel::info, "app", std::string("Microphone permission granted: ") + (granted ? "1" : "0"));
    });
}

void Shell::startUpdates() {
    if (hooks_.appUpdater) {
        hooks_.appUpdater->start(model_);
    } else {
        platform_.log.write(LogLevel::info, "app", "no update feed or key in this build: updates are off");
    }
}

void Shell::noticeOldAgents() {
    // Login agents of an older release.
    const char* home = std::getenv("HOME");
    const auto folder = OldWatchdogNotice::agentFolderFor(std::getenv("XDG_CONFIG_HOME"), home);
    if (!folder) return;
    timers_.push_back(OldWatchdogNotice::check(platform_.defaults, *folder, home ? home : "", platform_.log,
                                               platform_.main, showOldAgentsAlert));
}

void Shell::noticeSettingsReset() {
    // Taken when shown, so a run that ends first still tells it at the next.
    auto* defaults = &platform_.defaults;
    timers_.push_back(platform_.main.after(settingsResetNoticeDelay, [defaults] {
        if (const auto kept = defaults->takeResetNotice()) showSettingsResetAlert(*kept);
    }));
}

void Shell::showFirstWindow() {
    launched_ = true;
    if (hasArgument("-openPopover")) {
        pinned_ = true;
        QPointer<Shell> self(this);
        timers_.push_back(platform_.main.after(openPopoverDelay, [self] {
            if (self) self->showPopover();
        }));
    }
    // Without a tray nothing else would show that the program runs.
    if (!trayShown_) showPopover();
}

bool Shell::trayAvailable() const {
    if (!options_.useTray) return false;
    return options_.trayPresence && options_.trayPresence->available();
}

void Shell::updateTray() {
    const bool available = trayAvailable();
    if (trayKnown_ == available) return;
    trayKnown_ = available;
    trayShown_ = available;
    if (available) {
        if (!tray_) {
            tray_ = new QSystemTrayIcon(views::appIcon(), this);
            tray_->setToolTip("Orbenvaile");
            tray_->setContextMenu(menu_);
            connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
                // Each click toggles; a quick second click arrives as a double click.
                if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) togglePopover();
            });
        }
        tray_->show();
        platform_.log.write(LogLevel::info, "app", "A system tray is there: the icon shows in it");
        return;
    }
    if (tray_) tray_->hide();
    platform_.log.write(LogLevel::info, "app", "No system tray: the main window opens as an ordinary window");
    // The tray went away under a running program: its window keeps it within reach.
    if (launched_) showPopover();
}

void Shell::setWindowMode(bool asWindow) {
    if (!popover_ || asWindow == windowMode_) return;
    const bool visible = popover_->isVisible();
    if (visible) popover_->hide();
    windowMode_ = asWindow;
    popover_->setWindowFlags(asWindow ? Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                                            Qt::WindowMinimizeButtonHint
                                      : Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    menuBar_->setVisible(asWindow);
    const int bar = asWindow ? menuBar_->sizeHint().height() : 0;
    popover_->setFixedSize(popoverWidth, popoverHeight + bar);
}

void Shell::listen() {
    if (!options_.instanceFolder) return;
    const QString path = QString::fromStdString(socketPath(*options_.instanceFolder).string());
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(path);  // we hold the lock: what is there is a crashed copy's
    if (!server_->listen(path)) {
        platform_.log.write(LogLevel::error, "app",
                            "Later copies cannot reach this one: " + server_->errorString().toStdString());
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            const auto uid = peerUid(static_cast<int>(socket->socketDescriptor()));
            if (!uid || *uid != ::getuid()) {
                platform_.log.write(LogLevel::error, "app", "A connection from another user was refused");
                socket->abort();
                continue;
            }
            auto reader = std::make_shared<ForwardReader>();
            auto* deadline = new QTimer(socket);
            deadline->setSingleShot(true);
            connect(deadline, &QTimer::timeout, socket, [socket] { socket->abort(); });
            deadline->start(5000);
            connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader] {
                const QByteArray bytes = socket->readAll();
                if (reader->state() != ForwardReader::State::reading) return;
                const auto state = reader->feed(std::string_view(bytes.constData(), bytes.size()));
                if (state == ForwardReader::State::refused) {
                    platform_.log.write(LogLevel::error, "app", "A later copy sent more than 64 KiB: ignored");
                    socket->abort();
                } else if (state == ForwardReader::State::complete) {
                    if (reader->dropped() > 0)
                        platform_.log.write(LogLevel::info, "app",
                                            "A later copy sent " + std::to_string(reader->dropped()) +
                                                " line(s) that are not URLs: ignored");
                    const auto urls = reader->urls();
                    socket->disconnectFromServer();
                    forwarded(urls);
                }
            });
        }
    });
}

void Shell::openLinks(const std::vector<std::string>& urls) {
    for (const auto& url : urls)
        if (isOurLink(url)) model_->openLink(url);
}

void Shell::forwarded(const std::vector<std::string>& given) {
    // A sign-in's callback comes back through a later copy; it is the sign-in's, not a link.
    std::vector<std::string> urls;
    bool tookCallback = false;
    for (const auto& url : given) {
        if (options_.webCallback && options_.webCallback(url))
            tookCallback = true;
        else
            urls.push_back(url);
    }
    if (tookCallback && urls.empty()) return;
    if (std::none_of(urls.begin(), urls.end(), isOurLink)) {
        reopen();
        return;
    }
    openLinks(urls);
}

void Shell::reopen() {
    if (screens_.bringAllToFront()) return;
    if (model_->call.snapshot().get().isSharingScreen) {
        preview_.show();
        return;
    }
    if (popover_ && popover_->isVisible()) return;
    showPopover();
}

void Shell::showPopover() {
    if (!popover_) return;
    setWindowMode(!trayShown_);
    if (windowMode_) {
        // An ordinary window: centred the first time, where the person left it after.
        if (!windowPlaced_) {
            views::centreOnScreen(*popover_);
            windowPlaced_ = true;
        }
        bringPopoverForward();
        return;
    }
    std::optional<QRect> icon;
    std::optional<QPoint> pointer;
    if (tray_) {
        const QRect g = tray_->geometry();
        if (g.isValid() && !g.isEmpty()) {
            icon = g;
        } else {
            pointer = QCursor::pos();
        }
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (icon || pointer) {
        if (QScreen* s = QGuiApplication::screenAt(icon ? icon->center() : *pointer)) screen = s;
    }
    if (!screen) return;
    views::place(*popover_, popoverOrigin(icon, pointer, screen->availableGeometry()));
    bringPopoverForward();
}

void Shell::bringPopoverForward() {
    // Put away a moment ago, the popover can still be Qt's focus window: Qt keeps it so for a
    // while in case the keyboard comes back, and then takes the keyboard's return for no change,
    // so the popover would show without the keyboard. It is made the active window here instead.
    const bool stillFocusWindow = !popover_->isVisible() && popover_->windowHandle() &&
                                  QGuiApplication::focusWindow() == popover_->windowHandle();
    popover_->show();
    popover_->raise();
    popover_->activateWindow();
    if (stillFocusWindow && QApplication::activeWindow() != popover_) {
        // Deprecated from Qt 6.5, which gives nothing public in its place for this.
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        QApplication::setActiveWindow(popover_);
        QT_WARNING_POP
    }
    if (!popoverShown_) {
        popoverShown_ = true;
        model_->setDirectoryViewShown(true);
    }
}

void Shell::hidePopover() {
    if (!popover_) return;
    popover_->hide();
    if (popoverShown_) {
        popoverShown_ = false;
        model_->setDirectoryViewShown(false);
    }
}

void Shell::togglePopover() {
    if (popover_ && popover_->isVisible()) {
        hidePopover();
    } else if (autoHidden_.isValid() && autoHidden_.elapsed() < 400) {
        // The click on the icon took the focus and so closed it already: it stays closed.
    } else {
        showPopover();
    }
}

bool Shell::eventFilter(QObject* watched, QEvent* event) {
    if (watched == popover_ && event->type() == QEvent::Close && windowMode_) {
        // Closing the main window ends the program only where no tray keeps it within reach.
        event->ignore();
        if (trayShown_) {
            hidePopover();
        } else {
            requestQuit();
        }
        return true;
    }
    if (watched == popover_ && event->type() == QEvent::KeyPress && !windowMode_ &&
        static_cast<QKeyEvent*>(event)->matches(QKeySequence::Cancel)) {
        // Escape that nothing inside took puts the tray's popover away, as the desktop's own go.
        hidePopover();
        return true;
    }
    if (watched == popover_ && event->type() == QEvent::WindowDeactivate && !pinned_ && !windowMode_) {
        // Transient: it goes when the user turns elsewhere.
        QTimer::singleShot(0, this, [this] {
            if (popover_ && popover_->isVisible() && !popover_->isActiveWindow()) {
                hidePopover();
                autoHidden_.start();
            }
        });
    }
    return QObject::eventFilter(watched, event);
}

void Shell::showControlledState(const std::optional<std::string>& name) {
    if (!tray_) return;
    if (name) {
        tray_->setIcon(views::appIcon(QColor(255, 59, 48)));
        const std::string shortcut = windows_ ? windows_->indicator.shortcut() : takeBackShortcutText;
        tray_->setToolTip(views::plainTip(shown(*name + " is controlling this Mac (" +
                                                (shortcut.empty() ? std::string("take control back on their card")
                                                                  : shortcut + " stops it") +
                                                ")")));
    } else {
        tray_->setIcon(views::appIcon());
        tray_->setToolTip("Orbenvaile");
    }
}

void Shell::openSettings() {
    if (!settings_) {
        auto placed = hooks_.settingsSlots ? hooks_.settingsSlots() : settings::SettingsSlots{};
        if (hooks_.appUpdater) placed.updateRows = [u = hooks_.appUpdater] { return new updater::qt::UpdateRows(*u); };
        settings_ = new settings::SettingsWindow(model_, options_.computerName, options_.openAddress, std::move(placed));
        registry_.add(settings_, normalLevel, false, false, "settings");
        // Where the desktop leaves room, not at its corner under a panel; moved freely after.
        views::centreOnScreen(*settings_);
    }
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
}

void Shell::requestQuit() {
    if (quitting_) return;
    quitting_ = true;
    if (model_->call.snapshot().get().phase == CallPhase::idle) {
        finish();
        return;
    }
    QPointer<Shell> self(this);
    dispatch::spawn(quitAfterLeavingCall(model_, self, [self] {
        if (self) self->finish();
    }));
}

void Shell::finish() {
    if (hooks_.stopControlService) hooks_.stopControlService();
    if (hooks_.onFinished) {
        hooks_.onFinished(0);
    } else {
        QCoreApplication::exit(0);
    }
}

namespace {
int signalPipe[2] = {-1, -1};

extern "C" void onQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);
}
}  // namespace

void installQuitSignals(QObject* owner, std::function<void()> onSignal) {
    if (signalPipe[0] < 0 && ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [onSignal = std::move(onSignal)] {
        char buf[16];
        while (::read(signalPipe[0], buf, sizeof buf) > 0) {
        }
        onSignal();
    });
    struct sigaction sa {};
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
}

}  // namespace Orbenvaile::shell
