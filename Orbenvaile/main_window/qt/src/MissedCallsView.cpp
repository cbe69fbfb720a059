#include "Orbenvaile/main_window/MissedCallsView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Orbenvaile/main_window/MainModels.hpp"
#include "Orbenvaile/views/ButtonStyles.hpp"
#include "WidgetParts.hpp"

namespace Orbenvaile::main_window {

MissedCallsView::MissedCallsView(const std::vector<MissedCall>& calls, WallTime now, QWidget* parent)
    : QWidget(parent) {
    setObjectName("missedCalls");
    setFixedSize(360, 400);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(0);
    auto* header = new QHBoxLayout;
    header->addWidget(text(this, "title", "Missed calls", 3, true));
    header->addStretch();
    auto* close = new QPushButton("Close", this);
    close->setObjectName("close");
    connect(close, &QPushButton::clicked, this, [this] {
        if (onClose) onClose();
    });
    header->addWidget(close);
    layout->addLayout(header);
    if (calls.empty()) {
        layout->addStretch();
        auto* title = text(this, "emptyTitle", noMissedCalls, 1, true);
        title->setAlignment(Qt::AlignHCenter);
        tint(title, Colour::secondary);
        layout->addWidget(title);
        auto* note = text(this, "emptyText", noMissedCallsText, -2);
        note->setAlignment(Qt::AlignHCenter);
        note->setContentsMargins(32, 16, 32, 0);
        tint(note, Colour::secondary);
        layout->addWidget(note);
        layout->addStretch();
        return;
    }
    for (const auto& call : calls) {
        auto* row = new QWidget(this);
        row->setObjectName("missed-" + id(call.id));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 8, 0, 8);
        h->setSpacing(12);
        auto* mark = symbolLabel(row, "phone.down.fill", qColour(Colour::red), 16);
        mark->setFixedSize(40, 40);
        mark->setAlignment(Qt::AlignCenter);
        mark->setStyleSheet("background: rgba(255,59,48,0.1); color: #ff3b30; border-radius: 20px;");
        h->addWidget(mark);
        const auto style = missedRowStyle(call);
        auto* texts = new QVBoxLayout;
        auto* name = text(row, "name", call.callerName, 0, true);
        tint(name, style.name);
        texts->addWidget(name);
        auto* when = text(row, "when", relativeTime(call.timestamp, now), -2);
        tint(when, Colour::secondary);
        times_.emplace_back(when, call.timestamp);
        texts->addWidget(when);
        h->addLayout(texts, 1);
        if (style.dot) {
            auto* dot = new QLabel(row);
            dot->setTextFormat(Qt::PlainText);
            dot->setObjectName("unseen");
            dot->setFixedSize(8, 8);
            dot->setStyleSheet("background: #ff3b30; border-radius: 4px;");
            h->addWidget(dot);
        }
        layout->addWidget(row);
    }
    layout->addStretch();
    auto* clear = new QPushButton("Clear all", this);
    clear->setObjectName("clearAll");
    clear->setFlat(true);
    views::redTextButton(*clear, qColour(Colour::red));
    connect(clear, &QPushButton::clicked, this, [this] {
        if (onClearAll) onClearAll();
    });
    layout->addWidget(clear, 0, Qt::AlignRight);
}

void MissedCallsView::setNow(WallTime now) {
    for (const auto& [label, at] : times_) {
        const QString said = QString::fromStdString(relativeTime(at, now));
        if (label->text() != said) label->setText(said);
    }
}

}  // namespace Orbenvaile::main_window
