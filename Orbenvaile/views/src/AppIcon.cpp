#include "Orbenvaile/views/AppIcon.hpp"

#include <QPainter>
#include <QPixmap>
#include <algorithm>

namespace Orbenvaile::views {

QColor avatarQColor(AvatarColor color) {
    switch (color) {
    case AvatarColor::blue: return QColor(0, 122, 255);
    case AvatarColor::green: return QColor(52, 199, 89);
    case AvatarColor::orange: return QColor(255, 149, 0);
    case AvatarColor::purple: return QColor(175, 82, 222);
    case AvatarColor::pink: return QColor(255, 45, 85);
    case AvatarColor::red: return QColor(255, 59, 48);
    case AvatarColor::cyan: return QColor(50, 173, 230);
    case AvatarColor::indigo: return QColor(88, 86, 214);
    case AvatarColor::mint: return QColor(0, 199, 190);
    case AvatarColor::teal: return QColor(48, 176, 199);
    }
    return Qt::gray;
}

QIcon appIcon(const QColor& tint) {
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor ink = tint.isValid() ? tint : QColor(40, 40, 40);
        const double u = size / 16.0;
        QPen pen(ink, std::max(1.0, 1.2 * u));
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(1 * u, 2 * u, 9 * u, 7 * u), u, u);  // the screen behind
        p.setBrush(tint.isValid() ? tint : QColor(0, 122, 255));
        p.drawRoundedRect(QRectF(6 * u, 6 * u, 9 * u, 7 * u), u, u);  // the screen in front
        p.drawLine(QPointF(9 * u, 14.5 * u), QPointF(12 * u, 14.5 * u));
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

}  // namespace Orbenvaile::views
