#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Orbenvaile/main_window/PopoverModels.hpp"

class QLabel;

namespace Orbenvaile::main_window {

// The missed-calls sheet.
class MissedCallsView final : public QWidget {
public:
    explicit MissedCallsView(const std::vector<MissedCall>& calls, WallTime now, QWidget* parent = nullptr);
    // Says each row's "… ago" again for `now`, so an open sheet keeps its times true.
    void setNow(WallTime now);
    std::function<void()> onClose;
    std::function<void()> onClearAll;
    std::function<void(const std::string& id)> onShown;

private:
    std::vector<std::pair<QLabel*, WallTime>> times_;
};

}  // namespace Orbenvaile::main_window
