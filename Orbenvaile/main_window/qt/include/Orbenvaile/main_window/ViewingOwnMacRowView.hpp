#pragma once

#include <QWidget>
#include <functional>

#include "Orbenvaile/main_window/MainModels.hpp"
#include "Orbenvaile/main_window/PopoverModels.hpp"

namespace Orbenvaile::main_window {

// How a card's name takes a narrow row: a computer's name keeps to one line and gives way ("…");
// a sentence of the program's own goes on to further lines, so that it is read whole.
enum class CardName { oneLine, wrapped };

// The card of one of this account's Macs being viewed, or of this Mac's own screen while others
// watch it: the name, the state, a button bringing the window forward and one that stops.
class ViewingOwnMacRowView final : public QWidget {
public:
    explicit ViewingOwnMacRowView(const ViewingCard& card, QWidget* parent = nullptr,
                                  CardName name = CardName::oneLine);
    std::function<void()> onReopen;
    std::function<void()> onStop;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace Orbenvaile::main_window
