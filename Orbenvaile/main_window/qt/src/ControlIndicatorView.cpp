#include "Orbenvaile/main_window/ControlIndicatorView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

#include "Orbenvaile/main_window/MainModels.hpp"
#include "Orbenvaile/views/PlainTip.hpp"
#include "WidgetParts.hpp"

namespace Orbenvaile::main_window {

ControlIndicatorView::ControlIndicatorView(const std::string& name, const std::string& shortcut, bool inputHeld,
                                           QWidget* parent)
    : QWidget(parent) {
    const IndicatorTexts texts = indicatorTexts(name, shortcut, inputHeld);
    setObjectName("controlIndicator");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(10);
    row->setSizeConstraint(QLayout::SetFixedSize);
    auto* symbol = symbolLabel(this, "cursorarrow.click.2", Qt::white, 16);
    symbol->setObjectName("cursor");
    row->addWidget(symbol);
    auto* message = new QLabel(q(texts.message), this);
    message->setTextFormat(Qt::PlainText);
    message->setObjectName("message");
    message->setWordWrap(false);
    message->setStyleSheet("color: white; font-size: 13pt; font-weight: 600;");
    row->addWidget(message);
    auto* stop = new QPushButton(q(texts.button), this);
    stop->setObjectName("stop");
    stop->setToolTip(views::plainTip(q(texts.tooltip)));
    stop->setAccessibleName(q(texts.accessibility));
    stop->setFlat(true);
    stop->setStyleSheet("QPushButton { color: #ff3b30; background: white; border: none; border-radius: 10px; "
                        "padding: 3px 10px; font-size: 12pt; font-weight: 600; }");
    connect(stop, &QPushButton::clicked, this, [this] {
        if (onStop) onStop();
    });
    row->addWidget(stop);
}

void ControlIndicatorView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    const QRectF r(rect());
    capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
    QColor red = qColour(Colour::red);
    red.setAlphaF(0.92);
    p.fillPath(capsule, red);
}

}  // namespace Orbenvaile::main_window
