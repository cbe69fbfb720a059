#include "Orbenvaile/main_window/ViewingOwnMacRowView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "Orbenvaile/main_window/MainModels.hpp"
#include "WidgetParts.hpp"

namespace Orbenvaile::main_window {

ViewingOwnMacRowView::ViewingOwnMacRowView(const ViewingCard& card, QWidget* parent, CardName name)
    : QWidget(parent) {
    setObjectName("viewingCard");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    auto* symbol = symbolLabel(this, "display", qColour(Colour::blue), 22);
    symbol->setObjectName("display");
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setFixedSize(44, 44);
    symbol->setStyleSheet("background: rgba(0,122,255,0.12); color: #007aff; border-radius: 10px; font-size: 18pt;");
    row->addWidget(symbol);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    // A name on one line: in a narrow list its end gives way ("…") rather than the buttons pushed out.
    texts->addWidget(name == CardName::wrapped ? text(this, "name", card.name, 1) : oneLine(this, "name", card.name, 1));
    // The state is a sentence of the program's own, read whole: where the list's scroll bar
    // narrows the card it goes on to a second line.
    auto* detail = text(this, "detail", card.detail, -1);
    tint(detail, Colour::secondary);
    texts->addWidget(detail);
    row->addLayout(texts, 1);
    row->addSpacing(8);
    auto* reopen = iconButton(this, "macwindow", card.reopenHelp, Colour::secondary, false);
    connect(reopen, &QToolButton::clicked, this, [this] {
        if (onReopen) onReopen();
    });
    row->addWidget(reopen);
    auto* stop = iconButton(this, "xmark", stopViewingHelp, Colour::red, true);
    connect(stop, &QToolButton::clicked, this, [this] {
        if (onStop) onStop();
    });
    row->addWidget(stop);
}

void ViewingOwnMacRowView::paintEvent(QPaintEvent*) { paintCard(*this); }

}  // namespace Orbenvaile::main_window
