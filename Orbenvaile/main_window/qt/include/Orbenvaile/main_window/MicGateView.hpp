#pragma once

#include <QWidget>
#include <functional>

#include "Orbenvaile/main_window/PopoverModels.hpp"

namespace Orbenvaile::main_window {

// The microphone gate: the switch, the note and the threshold slider with its value.
class MicGateView final : public QWidget {
public:
    MicGateView(bool enabled, float thresholdDb, QWidget* parent = nullptr);
    std::function<void(bool)> onEnabled;
    std::function<void(float)> onThreshold;
};

}  // namespace Orbenvaile::main_window
