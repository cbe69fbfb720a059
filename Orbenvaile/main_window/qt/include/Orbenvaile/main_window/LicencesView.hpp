#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "Orbenvaile/main_window/PopoverModels.hpp"

namespace Orbenvaile::main_window {

// The "Open-source licences" sheet: the list, selectable, and "Done" (also Return); Escape closes
// it too.
class LicencesView final : public QWidget {
public:
    explicit LicencesView(const std::string& text, QWidget* parent = nullptr);
    std::function<void()> onDone;
};

}  // namespace Orbenvaile::main_window
