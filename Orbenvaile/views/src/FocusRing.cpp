#include "Orbenvaile/views/FocusRing.hpp"

#include <QApplication>
#include <QPainter>
#include <QWidget>

namespace Orbenvaile::views {

namespace {

// How far the ring stands out from the control, and how thick it is.
constexpr int ringMargin = 3;
constexpr int ringWidth = 2;
constexpr const char* leftOutProperty = "drawsNoFocusRing";

// The desktop's highlight colour, a shade further from the window's own so that it still stands
// out on the light or dark cards drawn over that.
QColor ringColour(const QPalette& palette) {
    const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
    return palette.color(QPalette::Active, QPalette::Window).lightness() > 128 ? highlight.darker(130)
                                                                                : highlight.lighter(130);
}

// Drawn over its siblings, it takes no click and no focus.
class RingFrame final : public QWidget {
public:
    explicit RingFrame(QWidget* parent) : QWidget(parent) {
        setObjectName("focusRing");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(ringColour(palette()), ringWidth);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        const qreal half = ringWidth / 2.0;
        p.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 6, 6);
    }
};

}  // namespace

FocusRing::FocusRing(QWidget& area) : QObject(&area), area_(area) {
    // Focus and clicks reach the application before any widget: one filter sees them all.
    qApp->installEventFilter(this);
}

void FocusRing::leaveOut(QWidget& control) {
    control.setProperty(leftOutProperty, true);
}

QWidget* FocusRing::ringed() const { return frame_ && frame_->isVisible() ? control_.data() : nullptr; }

bool FocusRing::inside(const QObject* object) const {
    for (const QObject* o = object; o != nullptr; o = o->parent()) {
        if (o == &area_) return true;
        // A window of its own (a menu, a dialog) is not part of the area.
        if (o->isWidgetType() && static_cast<const QWidget*>(o)->isWindow()) return false;
    }
    return false;
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::FocusIn:
            // Whatever put the focus there (the window's opening, a Tab, a click), the person is
            // to see where a key goes.
            if (!watched->isWidgetType() || !inside(watched)) break;
            ring(watched->property(leftOutProperty).toBool() ? nullptr : static_cast<QWidget*>(watched));
            break;
        case QEvent::FocusOut:
            if (watched == control_) ring(nullptr);
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            if (watched == control_) place();
            break;
        default: break;
    }
    return false;
}

void FocusRing::ring(QWidget* control) {
    control_ = control;
    if (control == nullptr || control->parentWidget() == nullptr || control == &area_) {
        control_ = nullptr;
        if (frame_) frame_->hide();
        return;
    }
    if (!frame_) {
        frame_ = new RingFrame(control->parentWidget());
    } else if (frame_->parentWidget() != control->parentWidget()) {
        frame_->setParent(control->parentWidget());
    }
    place();
}

void FocusRing::place() {
    if (!frame_ || !control_) return;
    QWidget* parent = frame_->parentWidget();
    const QRect around = control_->geometry()
                             .adjusted(-ringMargin, -ringMargin, ringMargin, ringMargin)
                             .intersected(parent->rect());
    frame_->setGeometry(around);
    frame_->setVisible(control_->isVisible() && !around.isEmpty());
    frame_->raise();
}

}  // namespace Orbenvaile::views
