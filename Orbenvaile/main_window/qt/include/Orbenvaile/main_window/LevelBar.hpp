#pragma once

#include <QWidget>

#include "Orbenvaile/main_window/PopoverModels.hpp"

namespace Orbenvaile::main_window {

// A level from 0 to 1 as a bar.
class LevelBar final : public QWidget {
public:
    LevelBar(float level, Colour tint, QWidget* parent = nullptr);
    void setLevel(float level);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    float level_;
    Colour tint_;
};

}  // namespace Orbenvaile::main_window
