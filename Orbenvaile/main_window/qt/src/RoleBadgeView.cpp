#include "Orbenvaile/main_window/RoleBadgeView.hpp"

#include <QHBoxLayout>
#include <QLabel>

#include "Orbenvaile/main_window/MainModels.hpp"
#include "WidgetParts.hpp"

namespace Orbenvaile::main_window {

RoleBadgeView::RoleBadgeView(TeamRole role, bool chevron, QWidget* parent) : QWidget(parent) {
    const RoleBadgeModel badge = roleBadge(role, chevron);
    setObjectName("roleBadge");
    setAccessibleName(q(badge.text));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(q(badge.text), this);
    label->setTextFormat(Qt::PlainText);
    label->setObjectName("role");
    const QColor colour = qColour(badge.colour);
    QColor faint = colour;
    faint.setAlphaF(0.15);
    // The capsule is the badge's own background, so the chevron sits inside it.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet("#roleBadge { background: " + faint.name(QColor::HexArgb) + "; border-radius: 8px; } QLabel#role { color: " +
                  colour.name() + "; font-size: 10pt; font-weight: 600; }");
    layout->setContentsMargins(7, 2, 7, 2);
    layout->setSpacing(3);
    layout->addWidget(label);
    if (badge.chevron) layout->addWidget(symbolLabel(this, "chevron.down", colour, 10));
}

}  // namespace Orbenvaile::main_window
