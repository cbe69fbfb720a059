#include "Orbenvaile/main_window/LevelBar.hpp"

#include <QPainter>
#include <QPainterPath>

#include "Orbenvaile/main_window/MainModels.hpp"
#include "WidgetParts.hpp"

namespace Orbenvaile::main_window {

LevelBar::LevelBar(float level, Colour tint, QWidget* parent) : QWidget(parent), level_(level), tint_(tint) {
    setObjectName("level");
    setFixedSize(30, 4);
}

void LevelBar::setLevel(float level) {
    level_ = level;
    update();
}

void LevelBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath track;
    track.addRoundedRect(QRectF(rect()), 2, 2);
    QColor grey = Qt::gray;
    grey.setAlphaF(0.25);
    p.fillPath(track, grey);
    const double w = levelFill(level_, width());
    if (w > 0) {
        QPainterPath fill;
        fill.addRoundedRect(QRectF(0, 0, w, height()), 2, 2);
        p.fillPath(fill, qColour(tint_));
    }
}

}  // namespace Orbenvaile::main_window
