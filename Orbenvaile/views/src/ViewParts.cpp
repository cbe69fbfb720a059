#include "ViewParts.hpp"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>

#include "Orbenvaile/views/AppIcon.hpp"
#include "Orbenvaile/views/PlatformWords.hpp"

namespace Orbenvaile::views {

namespace {

// The first character of a name, upper-cased; none for an empty name.
QString initial(const std::string& name) {
    const QString n = QString::fromStdString(name);
    if (n.isEmpty()) return {};
    const int len = n.at(0).isHighSurrogate() && n.size() > 1 ? 2 : 1;
    return n.left(len).toUpper();
}

}  // namespace

QString shownText(const std::string& text) { return platformWords(QString::fromStdString(text)); }

QLabel* centredLabel(QWidget* parent, const char* name, int pointDelta, bool bold) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setObjectName(name);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignHCenter);
    QFont f = l->font();
    f.setPointSize(f.pointSize() + pointDelta);
    f.setBold(bold);
    l->setFont(f);
    return l;
}

QPixmap avatarPicture(const std::string& name, int size) {
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = avatarQColor(avatarColor(name));
    QLinearGradient g(0, 0, size, size);
    QColor faint = c;
    faint.setAlphaF(0.8);
    g.setColorAt(0, faint);
    g.setColorAt(1, c);
    p.setBrush(g);
    p.setPen(Qt::NoPen);
    p.drawEllipse(0, 0, size, size);
    QFont f = p.font();
    f.setPixelSize(size * 2 / 5);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, size, size), Qt::AlignCenter, initial(name));
    return pm;
}

}  // namespace Orbenvaile::views
