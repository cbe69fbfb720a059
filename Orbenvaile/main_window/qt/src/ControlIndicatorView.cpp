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
    setObjectName("controlIndicator");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::ClickFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(10);
    row->setSizeConstraint(QLayout::SetFixedSize);
    auto* symbol = symbolLabel(this, "cursorarrow.click.2", Qt::white, 16);
    symbol->setObjectName("cursor");
    row->addWidget(symbol);
    message_ = new QLabel(this);
    message_->setTextFormat(Qt::PlainText);
    message_->setObjectName("message");
    message_->setWordWrap(false);
    message_->setStyleSheet("color: white; font-size: 13pt; font-weight: 600;");
    row->addWidget(message_);
    stop_ = new QPushButton(this);
    stop_->setObjectName("stop");
    stop_->setFlat(true);
    stop_->setStyleSheet("QPushButton { color: #ff3b30; background: white; border: none; border-radius: 10px; "
                         "padding: 3px 10px; font-size: 12pt; font-weight: 600; }");
    connect(stop_, &QPushButton::clicked, this, [this] {
        if (onStop) onStop();
    });
    row->addWidget(stop_);
    setWords(name, shortcut, inputHeld);
    // Taken as the window becomes active, before Stop would be.
    setFocus();
}

void ControlIndicatorView::setWords(const std::string& name, const std::string& shortcut, bool inputHeld) {
    const IndicatorTexts texts = indicatorTexts(name, shortcut, inputHeld);
    message_->setText(q(texts.message));
    stop_->setText(q(texts.button));
    stop_->setToolTip(views::plainTip(q(texts.tooltip)));
    stop_->setAccessibleName(q(texts.accessibility));
}

QRect ControlIndicatorView::stopArea() const {
    return stop_->geometry();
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
