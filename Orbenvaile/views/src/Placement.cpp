#include "Orbenvaile/views/Placement.hpp"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <limits>

namespace Orbenvaile::views {

namespace {

// The decorations around a top-level window's inner geometry; none while they are not known.
QMargins frameMargins(const QWidget& window) {
    const QRect frame = window.frameGeometry();
    const QRect inner = window.geometry();
    return {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
            frame.bottom() - inner.bottom()};
}

std::int64_t squaredDistance(const QPoint& p, const QRect& r) {
    const std::int64_t dx = std::max({r.left() - p.x(), 0, p.x() - r.right()});
    const std::int64_t dy = std::max({r.top() - p.y(), 0, p.y() - r.bottom()});
    return dx * dx + dy * dy;
}

// Moves `window` (its frame) inside `area`, shrinking it first where it is larger and may shrink.
void keepInside(QWidget& window, QPoint at, const QRect& area) {
    const QMargins margins = frameMargins(window);
    const QSize room = area.size().shrunkBy(margins);
    const QSize inner = window.size();
    const QSize fitted = inner.boundedTo(room).expandedTo(window.minimumSize()).boundedTo(inner);
    if (fitted != inner) window.resize(fitted);
    const QRect frame(at, window.size().grownBy(margins));
    window.move(keptInside(frame, area).topLeft());
}

// Checks a window once more when the desktop has put its decorations around it: a frame placed
// before they were known can reach past the screen's edge by their size.
class CheckWhenFramed final : public QObject {
public:
    static constexpr const char* name = "placementCheckWhenFramed";
    explicit CheckWhenFramed(QWidget& window) : QObject(&window), window_(window) {
        setObjectName(name);
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const auto type = event->type();
        if (watched == &window_ && window_.isVisible() &&
            (type == QEvent::Move || type == QEvent::Resize || type == QEvent::Show)) {
            if (!frameMargins(window_).isNull()) {
                const QRect frame = window_.frameGeometry();
                const QRect area = availableAreaNear(frame.center());
                if (!area.isEmpty() && !area.contains(frame)) keepInside(window_, frame.topLeft(), area);
                window_.removeEventFilter(this);
                deleteLater();
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget& window_;
};

void checkWhenFramed(QWidget& window) {
    if (window.isVisible() && !frameMargins(window).isNull()) return;
    if (window.findChild<QObject*>(CheckWhenFramed::name, Qt::FindDirectChildrenOnly) != nullptr) return;
    new CheckWhenFramed(window);
}

}  // namespace

QRect keptInside(QRect wanted, const QRect& area) {
    if (wanted.right() > area.right()) wanted.moveRight(area.right());
    if (wanted.bottom() > area.bottom()) wanted.moveBottom(area.bottom());
    if (wanted.left() < area.left()) wanted.moveLeft(area.left());
    if (wanted.top() < area.top()) wanted.moveTop(area.top());
    return wanted;
}

QRect popUpFrame(const QRect& anchor, const QSize& size, const QRect& area) {
    const int roomBelow = area.bottom() - anchor.bottom();
    const int roomAbove = anchor.top() - area.top();
    const bool below = roomBelow >= size.height() || roomBelow >= roomAbove;
    const QPoint origin(anchor.center().x() - size.width() / 2,
                        below ? anchor.bottom() + 1 : anchor.top() - size.height());
    return keptInside(QRect(origin, size), area);
}

QScreen* screenNear(const QPoint& point) {
    if (QScreen* s = QGuiApplication::screenAt(point)) return s;
    QScreen* nearest = nullptr;
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    for (QScreen* s : QGuiApplication::screens()) {
        const std::int64_t d = squaredDistance(point, s->geometry());
        if (d < best) {
            best = d;
            nearest = s;
        }
    }
    return nearest != nullptr ? nearest : QGuiApplication::primaryScreen();
}

QRect availableAreaNear(const QPoint& point) {
    const QScreen* s = screenNear(point);
    return s != nullptr ? s->availableGeometry() : QRect();
}

void place(QWidget& window, const QPoint& at) {
    const QSize frame = window.size().grownBy(frameMargins(window));
    const QRect area = availableAreaNear(QRect(at, frame).center());
    if (area.isEmpty()) {
        window.move(at);
    } else {
        keepInside(window, at, area);
    }
    checkWhenFramed(window);
}

void restore(QWidget& window, const QRect& geometry) {
    const QRect area = availableAreaNear(geometry.center());
    if (area.isEmpty()) {
        window.setGeometry(geometry);
        return;
    }
    const QMargins margins = frameMargins(window);
    QRect inner = geometry;
    inner.setSize(geometry.size().boundedTo(area.size().shrunkBy(margins)).expandedTo(window.minimumSize()));
    window.setGeometry(keptInside(inner.marginsAdded(margins), area).marginsRemoved(margins));
    checkWhenFramed(window);
}

void centreOnScreen(QWidget& window) {
    const QScreen* s = QGuiApplication::primaryScreen();
    if (s == nullptr) return;
    const QSize frame = window.size().grownBy(frameMargins(window));
    place(window, s->availableGeometry().center() - QPoint(frame.width() / 2, frame.height() / 2));
}

void centreOver(QWidget& window, const QWidget& over) {
    // A window never sized is laid out when it shows: place it at that size.
    if (!window.testAttribute(Qt::WA_Resized)) window.adjustSize();
    QRect wanted(QPoint(0, 0), window.size().grownBy(frameMargins(window)));
    wanted.moveCenter(over.window()->frameGeometry().center());
    place(window, wanted.topLeft());
}

void popUp(QWidget& popup, const QWidget& anchor) {
    popup.adjustSize();
    const QRect at(anchor.mapToGlobal(QPoint(0, 0)), anchor.size());
    const QRect area = availableAreaNear(at.center());
    popup.move(area.isEmpty() ? at.bottomLeft() : popUpFrame(at, popup.size(), area).topLeft());
    popup.show();
}

void popUp(QMenu& menu, const QWidget& anchor) {
    const QRect at(anchor.mapToGlobal(QPoint(0, 0)), anchor.size());
    const QRect area = availableAreaNear(at.center());
    menu.ensurePolished();
    menu.popup(area.isEmpty() ? at.bottomLeft() : popUpFrame(at, menu.sizeHint(), area).topLeft());
}

}  // namespace Orbenvaile::views
