#pragma once

#include <QWidget>
#include <functional>

#include "Orbenvaile/main_window/CallStripModel.hpp"
#include "Orbenvaile/main_window/PopoverModels.hpp"

namespace Orbenvaile::main_window {

class CallStripView final : public QWidget {
public:
    CallStripView(const CallStrip& strip, float level, QWidget* parent = nullptr);
    std::function<void(StripControl::Action)> onAction;
};

}  // namespace Orbenvaile::main_window
