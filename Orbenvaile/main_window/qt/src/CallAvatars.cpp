#include "Orbenvaile/main_window/CallAvatars.hpp"

#include <QPainter>
#include <QPainterPath>

#include "Orbenvaile/main_window/AvatarTile.hpp"

namespace Orbenvaile::main_window {

namespace {

constexpr int frame = 48;
constexpr int theirs = 36;
constexpr int mine = 30;
constexpr int moved = 8;

}  // namespace

CallAvatars::CallAvatars(std::string pictured, std::string own, QWidget* parent)
    : QWidget(parent), pictured_(std::move(pictured)), own_(std::move(own)) {
    setObjectName("callAvatars");
    setFixedSize(frame, frame);
}

void CallAvatars::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor edge = palette().color(QPalette::Base);
    paintAvatar(p, QPointF(frame - theirs - moved, frame - theirs - moved), theirs, pictured_, std::nullopt, false, edge);
    const QRectF me(frame - mine, frame - mine, mine, mine);
    paintAvatar(p, me.topLeft(), mine, own_, std::nullopt, false, edge);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath ring;
    ring.addRoundedRect(me, 7, 7);
    p.setPen(QPen(edge, 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(ring);
}

}  // namespace Orbenvaile::main_window
