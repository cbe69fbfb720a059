#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "Orbenvaile/main_window/PopoverModels.hpp"
#include "Orbenvaile/main_window/SettingsRowsModel.hpp"

class QLabel;
class QPushButton;

namespace Orbenvaile::main_window {

// The password editor: two fields, the mismatch note, "Save" while they may be stored. The curtain
// password's fields keep what the curtain's box would keep.
class PasswordEditorView final : public QWidget {
public:
    explicit PasswordEditorView(PasswordKind kind, QWidget* parent = nullptr);
    std::function<void(PasswordKind, std::string)> onSave;
    std::function<void()> onCancel;

private:
    void refresh();
    PasswordEditor editor_;
    QLabel* mismatch_ = nullptr;
    QPushButton* save_ = nullptr;
};

}  // namespace Orbenvaile::main_window
