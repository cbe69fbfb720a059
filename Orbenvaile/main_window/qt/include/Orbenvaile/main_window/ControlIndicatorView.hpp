#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "Orbenvaile/main_window/PopoverModels.hpp"

namespace Orbenvaile::main_window {

// The red capsule naming who controls this Mac, with the stop button showing the shortcut (where one
// works). It keeps its natural size: a long name widens it.
class ControlIndicatorView final : public QWidget {
public:
    ControlIndicatorView(const std::string& name, const std::string& shortcut, bool inputHeld = false,
                         QWidget* parent = nullptr);
    std::function<void()> onStop;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace Orbenvaile::main_window
