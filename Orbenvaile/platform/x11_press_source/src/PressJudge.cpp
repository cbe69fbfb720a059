#include "Orbenvaile/platform/PressJudge.hpp"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

namespace Orbenvaile::platform {

namespace {

constexpr const char* kFocusByRemote = focusByRemoteProperty;
// Set on a window a controller opened, until the person's own press reaches it.
constexpr const char* kOpenedByRemote = "orbenvaileOpenedByRemote";

QWidget* windowOf(QObject* watched) {
    return watched && watched->isWidgetType() ? static_cast<QWidget*>(watched)->window() : nullptr;
}

}  // namespace

PressJudge::PressJudge() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(this);
}

PressJudge::~PressJudge() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(this);
}

bool PressJudge::currentPressFollowsRemoteFocus() {
    if (!delivering_ || !deliveringKey_) return false;
    const QObject* focus = QGuiApplication::focusObject();
    return focus && focus->property(kFocusByRemote).toBool();
}

void PressJudge::deliver(QObject* watched, Evidence evidence, bool key) {
    delivering_ = true;
    deliveringKey_ = key;
    verdict_ = evidence;
    const bool persons = !evidence.injected && !evidence.remotePointer;
    if (persons) {
        if (QWidget* window = windowOf(watched)) window->setProperty(kOpenedByRemote, false);
    }
    // A click on the widget that has the focus already claims that focus as a click that moved it
    // there would, the person's or not: whether the window's opening got there first is a race.
    if (!key && watched && watched == QGuiApplication::focusObject()) watched->setProperty(kFocusByRemote, !persons);
}

void PressJudge::noteFocus(QObject* widget, Qt::FocusReason reason) {
    switch (reason) {
        case Qt::MouseFocusReason:
        case Qt::TabFocusReason:
        case Qt::BacktabFocusReason:
        case Qt::ShortcutFocusReason:
            // Moved by the press being delivered: the controller's, or the person's.
            if (delivering_) widget->setProperty(kFocusByRemote, verdict_.injected || verdict_.remotePointer);
            return;
        default:
            // The window's opening or coming back, or the program: a window a controller opened
            // puts the focus there for them; else who put it there last still holds.
            if (QWidget* window = windowOf(widget); window && window->property(kOpenedByRemote).toBool())
                widget->setProperty(kFocusByRemote, true);
            return;
    }
}

void PressJudge::noteOpened(QWidget& window) {
    bool byRemote = false;
    if (delivering_) {
        byRemote = verdict_.injected || verdict_.remotePointer;
    } else if (!window.property(shell::openedByNetworkProperty).toBool()) {
        // No press of this program's opened it: while a controller is connected, it may have.
        byRemote = controllerConnected && controllerConnected();
    }
    window.setProperty(kOpenedByRemote, byRemote);
}

bool PressJudge::eventFilter(QObject* watched, QEvent* event) {
    seen(watched, event);
    switch (event->type()) {
        case QEvent::FocusIn:
            noteFocus(watched, static_cast<const QFocusEvent*>(event)->reason());
            break;
        case QEvent::Show:
            if (QWidget* window = windowOf(watched); window == watched) noteOpened(*window);
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
            deliver(watched, pointerEvidence(*static_cast<const QMouseEvent*>(event)), false);
            break;
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            deliver(watched, keyEvidence(*static_cast<const QKeyEvent*>(event)), true);
            break;
        case QEvent::TouchBegin:
        case QEvent::TouchEnd:
            deliver(watched, touchEvidence(*static_cast<const QInputEvent*>(event)), false);
            break;
        case QEvent::MetaCall:
        case QEvent::Timer:
        case QEvent::SockAct:
        case QEvent::SockClose:
            delivering_ = false;
            break;
        default: break;
    }
    return false;
}

}  // namespace Orbenvaile::platform
