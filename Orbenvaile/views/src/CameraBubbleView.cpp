#include "Orbenvaile/views/CameraBubbleView.hpp"

#include <QPainter>

#include "ViewParts.hpp"

namespace Orbenvaile::views {

CameraBubbleView::CameraBubbleView(const CallCamera& camera, QWidget* parent) : QWidget(parent), camera_(camera) {
    setObjectName("cameraBubble");
    setFixedSize(static_cast<int>(bubbleSize), static_cast<int>(bubbleSize));
    setAccessibleName(shownText(bubbleAccessibilityLabel(camera)));
    setAttribute(Qt::WA_TranslucentBackground);
}

void CameraBubbleView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, avatarPicture(camera_.name, width()));
}

}  // namespace Orbenvaile::views
