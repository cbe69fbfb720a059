#include "Orbenvaile/main_window/AccessSettingsView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "Orbenvaile/main_window/MainModels.hpp"
#include "Orbenvaile/main_window/SettingsRowsModel.hpp"
#include "WidgetParts.hpp"

namespace Orbenvaile::main_window {

AccessSettingsView::AccessSettingsView(const HostingSnapshot& hosting, bool savingPassword,
                                       std::function<WallTime()> now, QWidget* parent,
                                       std::optional<std::string> curtainUnavailable)
    : QWidget(parent), now_(std::move(now)) {
    setObjectName("accessRows");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const PasswordKind kind : {PasswordKind::ownDevices, PasswordKind::curtain})
        layout->addWidget(
            passwordBlock(kind, hosting, savingPassword, kind == PasswordKind::curtain ? curtainUnavailable : std::nullopt));
    if (hosting.reachability) {
        auto* reach = text(this, "reachability", *hosting.reachability, -3);
        tint(reach, Colour::secondary);
        layout->addWidget(reach);
    }
    layout->addWidget(alwaysAllowed(hosting.alwaysAllowed));
    refreshTimes();
    if (!times_.empty()) {
        auto* timer = new QTimer(this);
        timer->setInterval(30'000);
        connect(timer, &QTimer::timeout, this, [this] { refreshTimes(); });
        timer->start();
    }
}

QWidget* AccessSettingsView::passwordBlock(PasswordKind kind, const HostingSnapshot& hosting, bool savingPassword,
                                           const std::optional<std::string>& unavailable) {
    const PasswordRow row = passwordRow(kind, hosting, savingPassword);
    auto* block = new QWidget(this);
    block->setObjectName(kind == PasswordKind::ownDevices ? "ownDevicesPassword" : "curtainPassword");
    block->setAccessibleName(q(row.title));
    auto* blockLayout = new QVBoxLayout(block);
    blockLayout->setContentsMargins(0, 0, 0, 0);
    blockLayout->setSpacing(4);
    auto* line = new QHBoxLayout;
    auto* title = text(block, "title", row.title);
    title->setWordWrap(false);
    line->addWidget(title);
    line->addStretch();
    auto* state = text(block, "state", row.state);
    tint(state, row.stateColour);
    line->addWidget(state);
    auto* edit = new QPushButton(q(row.editTitle), block);
    edit->setObjectName("edit");
    edit->setAccessibleName(q(row.title + ": " + row.editTitle));
    edit->setEnabled(row.enabled);
    connect(edit, &QPushButton::clicked, this, [this, kind] {
        if (onEdit) onEdit(kind);
    });
    line->addWidget(edit);
    if (row.showsRemove) {
        auto* remove = new QPushButton("Remove", block);
        remove->setObjectName("remove");
        remove->setAccessibleName(q(row.title + ": Remove"));
        remove->setEnabled(row.enabled);
        connect(remove, &QPushButton::clicked, this, [this, kind] {
            if (onRemovePassword) onRemovePassword(kind);
        });
        line->addWidget(remove);
    }
    blockLayout->addLayout(line);
    if (unavailable) {
        auto* why = text(block, "unavailable", *unavailable, -3);
        tint(why, Colour::orange);
        blockLayout->addWidget(why);
    }
    auto* note = text(block, "note", passwordNote(kind), -3);
    tint(note, Colour::secondary);
    blockLayout->addWidget(note);
    return block;
}

QWidget* AccessSettingsView::alwaysAllowed(const std::vector<AllowedPerson>& people) {
    auto* allowed = new QWidget(this);
    allowed->setObjectName("alwaysAllowed");
    auto* list = new QVBoxLayout(allowed);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(6);
    list->addWidget(text(allowed, "title", alwaysAllowTitle));
    for (const AllowedPerson& person : people) list->addWidget(allowedRow(person, allowed));
    auto* note = text(allowed, "note", people.empty() ? alwaysAllowEmpty : alwaysAllowFooter, -3);
    tint(note, Colour::secondary);
    list->addWidget(note);
    return allowed;
}

QWidget* AccessSettingsView::allowedRow(const AllowedPerson& person, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName("allowedPerson");
    row->setAccessibleName(q(person.name));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    auto* name = text(row, "name", person.name);
    name->setWordWrap(false);  // one line
    line->addWidget(name);
    line->addStretch();
    if (person.lastUsed) {
        auto* when = text(row, "when", {}, -2);
        tint(when, Colour::secondary);
        when->setWordWrap(false);
        times_.emplace_back(*person.lastUsed, when);
        line->addWidget(when);
    }
    auto* remove = new QPushButton("Remove", row);
    remove->setObjectName("remove");
    remove->setAccessibleName(q("Remove " + person.name));
    QFont small = remove->font();
    small.setPointSize(std::max(6, small.pointSize() - 1));
    remove->setFont(small);
    connect(remove, &QPushButton::clicked, this, [this, person] {
        if (onRemovePerson) onRemovePerson(person);
    });
    line->addWidget(remove);
    return row;
}

void AccessSettingsView::refreshTimes() {
    if (!now_) return;
    const WallTime now = now_();
    for (const auto& [when, label] : times_) label->setText(q(relativeTime(when, now)));
}

}  // namespace Orbenvaile::main_window
