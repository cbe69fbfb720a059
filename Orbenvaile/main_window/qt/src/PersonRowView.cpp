#include "Orbenvaile/main_window/PersonRowView.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Orbenvaile/main_window/AvatarTile.hpp"
#include "Orbenvaile/views/Icons.hpp"
#include "WidgetParts.hpp"

namespace Orbenvaile::main_window {

PersonRowView::PersonRowView(const Person& person, const PersonRowModel& row, QWidget* parent) : QWidget(parent) {
    setObjectName("person-" + id(person.id));
    // Read as one element: the title and the status line.
    setAccessibleName(q(row.title));
    setAccessibleDescription(q(row.status));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(14);
    layout->addWidget(new AvatarTile(person.name, 44, row.dot, this, row.dimmed));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* title = text(this, "title", row.title, 1, true);
    if (row.titleSecondary) tint(title, Colour::secondary);
    auto* status = text(this, "status", row.status, -1);
    tint(status, row.statusColour);
    texts->addWidget(title);
    texts->addWidget(status);
    layout->addLayout(texts, 1);
    auto* controls = new QHBoxLayout;
    controls->setSpacing(8);
    layout->addLayout(controls);
    for (const auto& control : row.controls) {
        if (control.kind == RowControl::Kind::spinner) {
            auto* spinner = new QProgressBar(this);
            spinner->setObjectName("spinner");
            spinner->setRange(0, 0);
            spinner->setFixedSize(24, 8);
            controls->addWidget(spinner);
            continue;
        }
        QAbstractButton* b = nullptr;
        if (control.kind == RowControl::Kind::pill) {
            auto* pill = new QPushButton(views::symbolIcon(control.symbol, qColour(control.tint)), q(control.title), this);
            pill->setObjectName(id(control.symbol));
            pill->setProperty("symbol", id(control.symbol));
            pill->setStyleSheet("border-radius: 12px; padding: 4px 10px;");
            b = pill;
        } else {
            b = iconButton(this, control.symbol, control.help, control.tint, control.filled);
        }
        const auto action = control.action;
        connect(b, &QAbstractButton::clicked, this, [this, action] {
            if (onAction) onAction(action);
        });
        controls->addWidget(b);
    }
}

}  // namespace Orbenvaile::main_window
