#include "Orbenvaile/shell/AppPresence.hpp"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace Orbenvaile::shell {

using Notice = KTWelkorLite::WelkorAppNotification;

AppPresence::AppPresence(Notify notify, QObject* parent)
    : QObject(parent), notify_(std::move(notify)), state_(QGuiApplication::applicationState()) {
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) { stateChanged(state); });
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { quitting(); });
    qApp->installEventFilter(this);
}

void AppPresence::stateChanged(Qt::ApplicationState state) {
    const Qt::ApplicationState before = std::exchange(state_, state);
    if (before == Qt::ApplicationActive && state != Qt::ApplicationActive && notify_) notify_(Notice::didResignActive);
    // Where the desktop hides the application itself.
    if (state == Qt::ApplicationHidden) {
        sawWindow_ = true;
        windowsShown(false);
    } else if (before == Qt::ApplicationHidden) {
        windowsShown(anyWindowShown());
    }
}

void AppPresence::windowsShown(bool anyShown) {
    if (quitting_) return;
    if (anyShown) {
        sawWindow_ = true;
        if (!hidden_) return;
        hidden_ = false;
        if (notify_) notify_(Notice::didUnhide);
        return;
    }
    // Before any window showed, the application has only its tray icon: that is how it starts.
    if (!sawWindow_ || hidden_) return;
    hidden_ = true;
    if (notify_) notify_(Notice::didHide);
}

void AppPresence::quitting() {
    if (std::exchange(quitting_, true)) return;
    if (notify_) notify_(Notice::willTerminate);
}

bool AppPresence::anyWindowShown() {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        const Qt::WindowType type = w->windowType();
        if (type == Qt::Popup || type == Qt::ToolTip || type == Qt::Desktop) continue;
        if (w->testAttribute(Qt::WA_TransparentForMouseEvents) || w->windowFlags().testFlag(Qt::WindowTransparentForInput))
            continue;
        return true;
    }
    return false;
}

bool AppPresence::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    if ((type == QEvent::Show || type == QEvent::Hide) && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow())
        recheckSoon();
    return false;
}

// A window's visibility settles after its show or hide event, so the count waits for the loop.
void AppPresence::recheckSoon() {
    if (std::exchange(recheckPending_, true)) return;
    QTimer::singleShot(0, this, [this] {
        recheckPending_ = false;
        windowsShown(anyWindowShown());
    });
}

}  // namespace Orbenvaile::shell
