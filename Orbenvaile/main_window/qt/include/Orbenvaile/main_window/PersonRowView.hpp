#pragma once

#include <QWidget>
#include <functional>

#include "Orbenvaile/main_window/MainModels.hpp"
#include "Orbenvaile/main_window/PopoverModels.hpp"

namespace Orbenvaile::main_window {

class PersonRowView final : public QWidget {
public:
    PersonRowView(const Person& person, const PersonRowModel& row, QWidget* parent = nullptr);
    std::function<void(RowControl::Action)> onAction;
};

}  // namespace Orbenvaile::main_window
