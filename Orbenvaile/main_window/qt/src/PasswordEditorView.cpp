#include "Orbenvaile/main_window/PasswordEditorView.hpp"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "Orbenvaile/main_window/SettingsRowsModel.hpp"
#include "WidgetParts.hpp"

namespace Orbenvaile::main_window {

PasswordEditorView::PasswordEditorView(PasswordKind kind, QWidget* parent) : QWidget(parent) {
    editor_.kind = kind;
    setObjectName("passwordEditor");
    setFixedWidth(340);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(text(this, "title", kind == PasswordKind::ownDevices ? "Own-devices password" : "Curtain password",
                           1, true));
    auto field = [this, layout](const char* name, const char* placeholder, std::string PasswordEditor::*slot) {
        auto* f = new QLineEdit(this);
        f->setObjectName(name);
        f->setEchoMode(QLineEdit::Password);
        f->setPlaceholderText(placeholder);
        connect(f, &QLineEdit::textChanged, this, [this, f, slot](const QString& t) {
            const std::string typed = t.toStdString();
            std::string kept = editor_.fitted(typed);
            if (kept.size() != typed.size()) {
                const QSignalBlocker quiet(f);
                f->setText(QString::fromStdString(kept));
            }
            editor_.*slot = std::move(kept);
            refresh();
        });
        layout->addWidget(f);
    };
    field("first", "New password", &PasswordEditor::first);
    field("second", "The same again", &PasswordEditor::second);
    mismatch_ = text(this, "mismatch", "The two do not match.", -2);
    tint(mismatch_, Colour::red);
    layout->addWidget(mismatch_);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("cancel");
    save_ = new QPushButton("Save", this);
    save_->setObjectName("save");
    save_->setDefault(true);
    row->addWidget(cancel);
    row->addWidget(save_);
    layout->addLayout(row);
    auto* hint = text(this, "hint", "At least 8 characters.", -3);
    tint(hint, Colour::secondary);
    layout->addWidget(hint);
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (onCancel) onCancel();
    });
    connect(save_, &QPushButton::clicked, this, [this] {
        if (editor_.saveEnabled() && onSave) onSave(editor_.kind, editor_.first);
    });
    // Escape cancels and Return saves, as in a dialog.
    cancel->setShortcut(QKeySequence(Qt::Key_Escape));
    for (auto* f : findChildren<QLineEdit*>())
        connect(f, &QLineEdit::returnPressed, save_, [this] {
            if (save_->isEnabled()) save_->click();
        });
    refresh();
}

void PasswordEditorView::refresh() {
    mismatch_->setVisible(editor_.mismatch());
    save_->setEnabled(editor_.saveEnabled());
}

}  // namespace Orbenvaile::main_window
