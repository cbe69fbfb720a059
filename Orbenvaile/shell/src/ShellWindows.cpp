#include "Orbenvaile/shell/ShellWindows.hpp"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "Orbenvaile/main_window/Widgets.hpp"
#include "Orbenvaile/platform/layer_shell/LayerBanners.hpp"
#include "Orbenvaile/screen_share/ScreenShareViewModel.hpp"
#include "Orbenvaile/screen_share/WindowFrames.hpp"
#include "Orbenvaile/views/CameraBubbleView.hpp"
#include "Orbenvaile/views/IncomingView.hpp"
#include "Orbenvaile/views/Placement.hpp"
#include "Orbenvaile/views/ScreenView.hpp"

namespace Orbenvaile::shell {

namespace {

// A top-level window that tells when the user closes it; closing it ourselves tells nobody.
class Frame final : public QWidget {
public:
    explicit Frame(Qt::WindowFlags flags = Qt::Window) : QWidget(nullptr, flags) {
        setAttribute(Qt::WA_DeleteOnClose);
    }
    std::function<void()> onUserClose;
    void closeQuietly() {
        onUserClose = nullptr;
        close();
    }
    void hold(QWidget* content) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        if (auto tell = std::exchange(onUserClose, nullptr)) tell();
        QWidget::closeEvent(event);
    }
};

screen_share::FrameRect toFrame(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// A drag or a resize sends many events: the frame is written once it has rested this long.
constexpr int frameSaveDelayMs = 400;

// Writes its window's frame under a name; lives as long as the window.
class FrameKeeper final : public QObject {
public:
    FrameKeeper(QWidget& window, OrbenvaileEngine::platform::UserDefaults& defaults, std::string name)
        : QObject(&window), window_(window), store_(defaults), name_(std::move(name)) {
        timer_.setSingleShot(true);
        timer_.setInterval(frameSaveDelayMs);
        connect(&timer_, &QTimer::timeout, this, [this] { save(); });
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window_) {
            const auto type = event->type();
            if ((type == QEvent::Move || type == QEvent::Resize) && window_.isVisible()) timer_.start();
            if (type == QEvent::Close) save();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void save() {
        timer_.stop();
        // A maximised or full-screen window keeps the frame it comes back to.
        QRect frame = window_.geometry();
        if ((window_.isMaximized() || window_.isFullScreen()) && window_.normalGeometry().isValid())
            frame = window_.normalGeometry();
        if (frame.isValid()) (void)store_.save(name_, toFrame(frame));
    }

    QWidget& window_;
    screen_share::FrameStore store_;
    std::string name_;
    QTimer timer_;
};

class OpenIncoming final : public IncomingWindow {
public:
    explicit OpenIncoming(Frame* frame) : frame_(frame) {}
    ~OpenIncoming() override {
        if (frame_) frame_->closeQuietly();
    }

private:
    QPointer<Frame> frame_;
};

// Keeps a request window the dialog of the main window only while the main window shows.
class DialogOf final : public QObject {
public:
    DialogOf(QWidget& dialog, QWidget& main) : QObject(&dialog), dialog_(dialog), main_(&main) {
        // Qt hands the desktop the relation as the window maps: it is set before the first show.
        dialog.winId();
        dialog.windowHandle()->setTransientParent(main.windowHandle());
        main.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Put away, the main window holds it no more: the relation is one of shown windows.
        if (watched == main_ && event->type() == QEvent::Hide && dialog_.windowHandle())
            dialog_.windowHandle()->setTransientParent(nullptr);
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget& dialog_;
    QPointer<QWidget> main_;
};

class OpenBubble final : public BubblePanel {
public:
    explicit OpenBubble(QWidget* w) : w_(w) {}
    ~OpenBubble() override {
        if (w_) w_->close();
    }
    Rect frame() const override { return w_ ? toRect(w_->frameGeometry()) : Rect{}; }

private:
    QPointer<QWidget> w_;
};

}  // namespace

Rect toRect(const QRect& r) { return {double(r.x()), double(r.y()), double(r.width()), double(r.height())}; }

std::vector<QRect> screenWorkAreas() {
    std::vector<QRect> areas;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary != nullptr) areas.push_back(primary->availableGeometry());
    for (QScreen* s : QGuiApplication::screens())
        if (s != primary) areas.push_back(s->availableGeometry());
    return areas;
}

std::optional<QRect> savedFrame(OrbenvaileEngine::platform::UserDefaults& defaults, const std::string& name,
                                const std::vector<QRect>& workAreas) {
    const auto saved = screen_share::FrameStore(defaults).load(name);
    if (!saved) return std::nullopt;
    std::vector<screen_share::FrameRect> areas;
    for (const auto& a : workAreas) areas.push_back(toFrame(a));
    const auto f = screen_share::frameOnScreen(*saved, areas);
    return QRect(f.x, f.y, f.width, f.height);
}

void autosaveFrame(QWidget& window, OrbenvaileEngine::platform::UserDefaults& defaults, std::string name) {
    new FrameKeeper(window, defaults, std::move(name));
}

void WindowRegistry::add(QWidget* window, int level, bool panel, bool ignoresMouse, std::string identifier) {
    std::erase_if(entries_, [](const Entry& e) { return !e.window; });
    entries_.push_back({window, {0, level, panel, ignoresMouse, std::move(identifier), false}});
}

std::vector<RegisteredWindow> WindowRegistry::windows() const {
    std::erase_if(entries_, [](const Entry& e) { return !e.window; });
    std::vector<RegisteredWindow> out;
    for (auto& e : entries_) {
        RegisteredWindow info = e.info;
        info.visible = e.window->isVisible();
        if (e.window->testAttribute(Qt::WA_WState_Created)) info.xid = e.window->winId();
        out.push_back(std::move(info));
    }
    return out;
}

std::vector<std::uint64_t> WindowRegistry::visibleIds() const {
    std::vector<std::uint64_t> out;
    for (const auto& w : windows())
        if (w.visible && w.xid) out.push_back(w.xid);
    return out;
}

bool promptArmed(dispatch::Micros shownAt, dispatch::Micros now) {
    return now >= shownAt && now - shownAt >= promptArmingDelay;
}

std::unique_ptr<IncomingWindow> QtIncomingWindows::open(const IncomingCall& request, const std::string& title,
                                                        IncomingActions actions) {
    // A dialog of a fixed size: tiling desktops float it whole (X window managers by its type and
    // size hints, wlroots compositors by its fixed size) instead of giving it a tile another
    // window may cover; it stays above the program's other windows, and while the main window
    // shows it is that window's dialog, which desktops that stack a dialog over its window keep
    // above it when the person clicks the main window (sway raises the clicked window regardless).
    auto* frame = new Frame(Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    frame->setWindowTitle(QString::fromStdString(title));
    frame->setObjectName("incomingWindow");
    auto* view = new views::IncomingView(request, title, frame);
    frame->hold(view);
    auto* notice = new QLabel(QString::fromUtf8(injectedPressNotice), frame);
    notice->setObjectName("injectedPressNotice");
    notice->setTextFormat(Qt::PlainText);
    notice->setWordWrap(true);
    notice->setAlignment(Qt::AlignCenter);
    notice->setContentsMargins(40, 0, 40, 16);
    notice->setStyleSheet("color: #c93400; font-weight: 600;");
    notice->hide();
    // As wide as the view, so that a shown notice only makes the window taller.
    notice->setFixedWidth(view->width());
    frame->layout()->addWidget(notice);
    // The window's size follows its content: fixed, but taller with the notice.
    frame->layout()->setSizeConstraint(QLayout::SetFixedSize);
    const dispatch::Micros shownAt = clock_.nowUs();
    dispatch::Clock* clock = &clock_;
    PressSource* presses = &presses_;
    QPointer<QLabel> said = notice;
    view->mayPress = [clock, presses, shownAt, said](bool grant) {
        if (!promptArmed(shownAt, clock->nowUs())) return false;
        if (!grant || consentPressAccepted(presses)) return true;
        if (said) {
            said->setText(QString::fromUtf8(refusedPressNotice(*presses)));
            said->show();
        }
        return false;
    };
    view->onAccept = actions.accept;
    view->onReject = actions.reject;
    view->onRespond = actions.respond;
    frame->onUserClose = actions.userClosed;
    frame->adjustSize();
    views::centreOnScreen(*frame);
    registry_.add(frame, floatingLevel, false, false, "incoming");
    frame->setProperty(openedByNetworkProperty, true);
    // A minimised main window is not shown: desktops that minimise a window's dialogs with it
    // would keep the request out of sight until it declines on its own.
    if (QWidget* main = mainWindow_ ? mainWindow_() : nullptr; main && main->isVisible() && !main->isMinimized())
        new DialogOf(*frame, *main);
    frame->show();
    frame->raise();
    frame->activateWindow();
    current_ = frame;
    return std::make_unique<OpenIncoming>(frame);
}

void QtScreenWindows::show(const std::string& sessionID) {
    auto it = windows_.find(sessionID);
    if (it != windows_.end() && it->second) {
        it->second->raise();
        it->second->activateWindow();
        return;
    }
    auto* frame = new Frame;
    frame->setWindowTitle("Remote screen");
    frame->setObjectName("screenWindow");
    QWidget* content = makeContent ? makeContent(sessionID) : nullptr;
    if (content != nullptr) {
        frame->setWindowTitle(content->windowTitle());
        frame->hold(content);
    } else {
        frame->hold(new views::ScreenView("Waiting for the screen…", frame));
    }
    std::erase_if(windows_, [](const auto& e) { return !e.second; });
    const std::string frameName = screen_share::viewerFrameName(sessionID);
    const auto saved = frames_ ? savedFrame(*frames_, frameName, screenWorkAreas()) : std::nullopt;
    if (saved) {
        views::restore(*frame, *saved);
    } else {
        // Centred, each further window a step right and down from the last.
        frame->adjustSize();
        views::centreOnScreen(*frame);
        const int step = screen_share::cascadeStep * static_cast<int>(windows_.size());
        views::place(*frame, frame->pos() + QPoint(step, step));
    }
    if (frames_) autosaveFrame(*frame, *frames_, frameName);
    frame->onUserClose = [this, sessionID] {
        windows_.erase(sessionID);
        if (userClosed) userClosed(sessionID);
    };
    windows_[sessionID] = frame;
    registry_.add(frame, normalLevel, false, false, "screen:" + sessionID);
    frame->show();
    // A new session's window comes to the front with the application, as a raised one does.
    frame->raise();
    frame->activateWindow();
    if (log) log("Viewer window opened");
}

void QtScreenWindows::close(const std::string& sessionID) {
    auto it = windows_.find(sessionID);
    if (it == windows_.end()) return;
    QPointer<QWidget> w = it->second;
    windows_.erase(it);
    if (auto* f = dynamic_cast<Frame*>(w.data())) f->closeQuietly();
}

QWidget* QtScreenWindows::window(const std::string& sessionID) const {
    const auto it = windows_.find(sessionID);
    return it == windows_.end() ? nullptr : it->second.data();
}

bool QtScreenWindows::bringAllToFront() {
    std::erase_if(windows_, [](const auto& e) { return !e.second; });
    for (auto& [id, w] : windows_) {
        w->raise();
        w->activateWindow();
    }
    return !windows_.empty();
}

void QtPreviewWindow::show() {
    if (window_) {
        window_->raise();
        return;
    }
    auto* frame = new Frame;
    frame->setWindowTitle("Sharing your screen");
    frame->setObjectName("previewWindow");
    QWidget* content = makeContent ? makeContent() : nullptr;
    frame->hold(content != nullptr ? content : new views::ScreenView("Sharing your screen", frame));
    if (content != nullptr) frame->resize(screen_share::previewWidth, screen_share::previewHeight);
    const auto saved = frames_ ? savedFrame(*frames_, screen_share::previewFrameName, screenWorkAreas()) : std::nullopt;
    if (saved) {
        views::restore(*frame, *saved);
    } else if (place) {
        place(*frame);
    }
    if (frames_) autosaveFrame(*frame, *frames_, screen_share::previewFrameName);
    window_ = frame;
    registry_.add(frame, normalLevel, false, false, "preview");
    frame->show();
}

void QtPreviewWindow::close() {
    if (auto* f = dynamic_cast<Frame*>(window_.data())) f->closeQuietly();
    window_ = nullptr;
}

namespace {

bool onTheCompositor() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

}  // namespace

QtIndicatorPanels::QtIndicatorPanels(WindowRegistry& registry, bool layerShell)
    : registry_(registry), layerShell_(layerShell) {}

QtIndicatorPanels::~QtIndicatorPanels() {
    closeAll();
}

void QtIndicatorPanels::closeAll() {
    if (layer_) layer_->hide();
    painter_.reset();
    const auto closing = std::move(panels_);
    panels_.clear();
    for (const auto& p : closing)
        if (p) p->close();
}

void QtIndicatorPanels::openOnEveryScreen(const std::string& name, const std::string& shortcut, bool inputHeld,
                                          std::function<void()> onStop) {
    // On the compositor itself a window can neither say where it goes nor keep out of the keyboard's
    // way: where the compositor offers a layer shell, the banner is a layer surface of every output.
    const bool wayland = onTheCompositor();
    if (wayland && layerShell_ && !layerTried_) {
        layerTried_ = true;
        layer_ = layer_shell::LayerBanners::connect();
    }
    if (layer_ && layer_->connected()) {
        openLayers(name, shortcut, inputHeld, std::move(onStop));
        return;
    }
    // Elsewhere a window of its own on each screen; on a compositor without a layer shell one, where
    // the compositor puts it (it chooses the screen too).
    const QList<QScreen*> all = QGuiApplication::screens();
    std::vector<QScreen*> screens(all.begin(), all.end());
    if (wayland) screens = {QGuiApplication::primaryScreen()};
    std::vector<QPointer<QWidget>> open;
    for (QScreen* screen : screens) {
        if (!screen) continue;
        const QString key = screen->name();
        const auto same = std::find_if(panels_.begin(), panels_.end(),
                                       [&](const QPointer<QWidget>& p) { return p && p->property("screen") == key; });
        auto* panel = same != panels_.end() ? static_cast<main_window::ControlIndicatorView*>(same->data()) : nullptr;
        if (panel) {
            panel->setWords(name, shortcut, inputHeld);
        } else {
            panel = new main_window::ControlIndicatorView(name, shortcut, inputHeld);
            panel->setProperty("screen", key);
            panel->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                  Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint);
            panel->setAttribute(Qt::WA_ShowWithoutActivating);
            panel->setAttribute(Qt::WA_DeleteOnClose);
            panel->setAttribute(Qt::WA_TranslucentBackground);
            registry_.add(panel, statusLevel, true, false, "indicator:" + key.toStdString());
        }
        panel->onStop = onStop;
        const QSize size = panel->sizeHint();
        const Rect frame = indicatorFrame(toRect(screen->availableGeometry()), size.width(), size.height());
        panel->resize(int(frame.width), int(frame.height));
        views::place(*panel, QPoint(int(frame.x), int(frame.y)));
        panel->show();
        open.push_back(panel);
    }
    std::swap(panels_, open);
    for (const auto& p : open)
        if (p && std::find(panels_.begin(), panels_.end(), p) == panels_.end()) p->close();
}

void QtIndicatorPanels::openLayers(const std::string& name, const std::string& shortcut, bool inputHeld,
                                   std::function<void()> onStop) {
    // The view is never shown: it lays the capsule out and draws it into each output's picture.
    if (!painter_) {
        painter_ = std::make_unique<main_window::ControlIndicatorView>(name, shortcut, inputHeld);
        painter_->setObjectName(QStringLiteral("controlIndicatorPicture"));
    } else {
        painter_->setWords(name, shortcut, inputHeld);
    }
    painter_->onStop = onStop;
    painter_->ensurePolished();
    painter_->layout()->activate();
    QPointer<QWidget> view = painter_.get();
    layer_shell::BannerContent content;
    content.width = painter_->width();
    content.height = painter_->height();
    content.paint = [view](QImage& target) {
        if (view) view->render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
    };
    content.stop = painter_->stopArea();
    content.onStop = std::move(onStop);
    layer_->show(std::move(content));
}

std::optional<Rect> QtBubblePanels::mainVisibleFrame() {
    QScreen* s = QGuiApplication::primaryScreen();
    if (!s) return std::nullopt;
    return toRect(s->availableGeometry());
}

std::unique_ptr<BubblePanel> QtBubblePanels::make(const CallCamera& camera, Point origin) {
    auto* bubble = new views::CameraBubbleView(camera);
    bubble->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
    bubble->setAttribute(Qt::WA_ShowWithoutActivating);
    bubble->setAttribute(Qt::WA_DeleteOnClose);
    views::place(*bubble, QPoint(int(origin.x), int(origin.y)));
    // Only the circle takes the mouse.
    bubble->setMask(QRegion(0, 0, int(bubbleSize), int(bubbleSize), QRegion::Ellipse));
    registry_.add(bubble, floatingLevel, true, false, "camera:" + camera.id);
    bubble->show();
    return std::make_unique<OpenBubble>(bubble);
}

}  // namespace Orbenvaile::shell
