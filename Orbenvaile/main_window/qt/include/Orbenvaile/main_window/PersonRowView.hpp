#pragma once

#include <QWidget>
#include <functional>

#include "Orbenvaile/main_window/MainModels.hpp"
#include "Orbenvaile/main_window/PopoverModels.hpp"

class QHBoxLayout;
class QLabel;

namespace Orbenvaile::main_window {

class AvatarTile;
class ElidedLabel;

// One person of the list: the picture, the title and status line, read as one element, and the
// controls of the person's relation to this computer.
class PersonRowView final : public QWidget {
public:
    PersonRowView(const Person& person, const PersonRowModel& row, QWidget* parent = nullptr);
    // Shows the person's new state in this row: only what changed is drawn again, and the controls
    // are made anew only when they differ, so a control keeps its focus otherwise.
    void setRow(const Person& person, const PersonRowModel& row);
    const Person& person() const { return person_; }
    std::function<void(RowControl::Action)> onAction;

private:
    void showTexts(const PersonRowModel& row);
    void showControls(const std::vector<RowControl>& controls);
    QWidget* spinner();
    QWidget* button(const RowControl& control);
    Person person_;
    PersonRowModel row_;
    AvatarTile* avatar_ = nullptr;
    ElidedLabel* title_ = nullptr;  // one line: a long name gives way to the buttons
    QLabel* status_ = nullptr;
    QHBoxLayout* controls_ = nullptr;
};

}  // namespace Orbenvaile::main_window
