#pragma once

#include <QWidget>
#include <functional>

#include "Orbenvaile/main_window/CallStripModel.hpp"
#include "Orbenvaile/main_window/PopoverModels.hpp"

namespace Orbenvaile::main_window {

class ElidedLabel;

// The ongoing call's card: the pictured person, the title, the status line with the level, and the
// call's controls.
class CallStripView final : public QWidget {
public:
    CallStripView(const CallStrip& strip, float level, QWidget* parent = nullptr);
    // Shows `strip` when it differs from the one drawn only in its status line (the call's duration
    // moves on); false otherwise, so the caller makes a new card.
    bool showStatus(const CallStrip& strip);
    std::function<void(StripControl::Action)> onAction;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CallStrip strip_;
    ElidedLabel* status_ = nullptr;
};

}  // namespace Orbenvaile::main_window
