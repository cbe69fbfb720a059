#pragma once

#include <QWidget>
#include <functional>
#include <string>

#include "Orbenvaile/main_window/PopoverModels.hpp"

class QLabel;
class QPushButton;

namespace Orbenvaile::main_window {

// The red capsule naming who controls this Mac, with the stop button showing the shortcut (where one
// works). It keeps its natural size: a long name widens it. Where the display gives it the keyboard
// as it shows (a Wayland compositor), the capsule itself holds the focus, not Stop: a key the person
// meant for another window stops nothing. Tab reaches Stop.
class ControlIndicatorView final : public QWidget {
public:
    ControlIndicatorView(const std::string& name, const std::string& shortcut, bool inputHeld = false,
                         QWidget* parent = nullptr);
    // Says it again, in place: another window would take the keyboard again where it opens.
    void setWords(const std::string& name, const std::string& shortcut, bool inputHeld);
    std::function<void()> onStop;
    // Where Stop lies in the capsule, once laid out: for a banner drawn elsewhere than in a window of
    // its own, whose clicks come from outside.
    QRect stopArea() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* message_ = nullptr;
    QPushButton* stop_ = nullptr;
};

}  // namespace Orbenvaile::main_window
