#pragma once

#include <QWidget>
#include <functional>

#include "Orbenvaile/main_window/MainModels.hpp"
#include "Orbenvaile/main_window/PopoverModels.hpp"

namespace Orbenvaile::main_window {

// The card of one of this account's Macs being viewed, or of this Mac's own screen while others
// watch it: the name, the state, a button bringing the window forward and one that stops.
class ViewingOwnMacRowView final : public QWidget {
public:
    explicit ViewingOwnMacRowView(const ViewingCard& card, QWidget* parent = nullptr);
    std::function<void()> onReopen;
    std::function<void()> onStop;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace Orbenvaile::main_window
