#include "Orbenvaile/main_window/PersonRowView.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "Orbenvaile/main_window/AvatarTile.hpp"
#include "Orbenvaile/main_window/ElidedLabel.hpp"
#include "Orbenvaile/views/Icons.hpp"
#include "WidgetParts.hpp"

namespace Orbenvaile::main_window {

PersonRowView::PersonRowView(const Person& person, const PersonRowModel& row, QWidget* parent)
    : QWidget(parent), person_(person), row_(row) {
    setObjectName("person-" + id(person.id));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 10, 16, 10);
    layout->setSpacing(14);
    avatar_ = new AvatarTile(person.name, 44, row.dot, this, row.dimmed);
    layout->addWidget(avatar_);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    title_ = static_cast<ElidedLabel*>(oneLine(this, "title", row.title, 1, true));
    status_ = text(this, "status", row.status, -1);
    texts->addWidget(title_);
    texts->addWidget(status_);
    layout->addLayout(texts, 1);
    controls_ = new QHBoxLayout;
    controls_->setSpacing(8);
    layout->addLayout(controls_);
    showTexts(row);
    showControls(row.controls);
}

void PersonRowView::setRow(const Person& person, const PersonRowModel& row) {
    person_ = person;
    avatar_->setLook(person.name, row.dot, row.dimmed);
    if (row == row_) return;
    showTexts(row);
    if (row.controls != row_.controls) showControls(row.controls);
    row_ = row;
}

void PersonRowView::showTexts(const PersonRowModel& row) {
    // Read as one element: the title and the status line.
    setAccessibleName(q(row.title));
    setAccessibleDescription(q(row.status));
    title_->setFullText(q(row.title));
    if (row.titleSecondary) {
        tint(title_, Colour::secondary);
    } else {
        title_->setStyleSheet({});
    }
    status_->setText(q(row.status));
    tint(status_, row.statusColour);
}

void PersonRowView::showControls(const std::vector<RowControl>& controls) {
    while (QLayoutItem* item = controls_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& control : controls) {
        QWidget* made = control.kind == RowControl::Kind::spinner ? spinner() : button(control);
        controls_->addWidget(made);
        // Made after the row was shown: shown with it now, not on a later turn.
        if (isVisible()) made->show();
    }
}

QWidget* PersonRowView::spinner() {
    auto* spinner = new QProgressBar(this);
    spinner->setObjectName("spinner");
    spinner->setRange(0, 0);
    spinner->setFixedSize(24, 8);
    return spinner;
}

QWidget* PersonRowView::button(const RowControl& control) {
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
    return b;
}

}  // namespace Orbenvaile::main_window
