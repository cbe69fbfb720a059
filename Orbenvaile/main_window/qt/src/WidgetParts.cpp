#include "WidgetParts.hpp"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>

#include "Orbenvaile/main_window/ElidedLabel.hpp"
#include "Orbenvaile/views/Icons.hpp"
#include "Orbenvaile/views/PlainTip.hpp"
#include "Orbenvaile/views/PlatformWords.hpp"

namespace Orbenvaile::main_window::parts {

QString q(const std::string& s) { return views::platformWords(QString::fromStdString(s)); }

QString id(const std::string& s) { return QString::fromStdString(s); }

QLabel* text(QWidget* parent, const char* name, const std::string& value, int pointDelta, bool bold) {
    auto* l = new QLabel(q(value), parent);
    l->setTextFormat(Qt::PlainText);
    l->setObjectName(name);
    l->setWordWrap(true);
    QFont f = l->font();
    f.setPointSize(std::max(6, f.pointSize() + pointDelta));
    f.setBold(bold);
    l->setFont(f);
    return l;
}

QLabel* oneLine(QWidget* parent, const char* name, const std::string& value, int pointDelta, bool bold) {
    auto* l = new ElidedLabel(q(value), parent);
    l->setObjectName(name);
    QFont f = l->font();
    f.setPointSize(std::max(6, f.pointSize() + pointDelta));
    f.setBold(bold);
    l->setFont(f);
    return l;
}

void tint(QLabel* l, Colour c) { l->setStyleSheet("color: " + qColour(c).name() + ";"); }

QPushButton* signOutButton(QWidget* parent, const std::function<void()>& onSignOut) {
    auto* signOut = new QPushButton("Sign out", parent);
    signOut->setObjectName("signOut");
    signOut->setFlat(true);
    QObject::connect(signOut, &QPushButton::clicked, parent, [&onSignOut] {
        if (onSignOut) onSignOut();
    });
    return signOut;
}

QLabel* symbolLabel(QWidget* parent, const std::string& symbol, const QColor& colour, int size) {
    auto* l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setProperty("symbol", id(symbol));
    l->setPixmap(views::symbolIcon(symbol, colour).pixmap(size, size));
    l->setAccessibleName(QString());  // decoration only
    return l;
}

void paintCard(QWidget& card) {
    QPainter p(&card);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(card.rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    p.fillPath(shape, QColor(0, 0, 0, 12));
}

QToolButton* iconButton(QWidget* parent, const std::string& symbol, const std::string& help, Colour tintColour,
                        bool filled) {
    auto* b = new QToolButton(parent);
    b->setObjectName(id(symbol));
    b->setProperty("symbol", id(symbol));
    const QColor colour = qColour(tintColour);
    b->setIcon(views::symbolIcon(symbol, filled ? QColor(Qt::white) : colour));
    b->setIconSize(QSize(18, 18));
    b->setText(q(help));
    b->setToolTip(views::plainTip(q(help)));
    b->setAccessibleName(q(help));
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setFixedSize(34, 34);
    QColor faint = colour;
    faint.setAlphaF(0.12);
    const QString fill = filled ? colour.name() : faint.name(QColor::HexArgb);
    b->setStyleSheet("QToolButton { background: " + fill + "; color: " + (filled ? QString("white") : colour.name()) +
                     "; border: none; border-radius: 9px; font-weight: 600; }");
    return b;
}

}  // namespace Orbenvaile::main_window::parts
