#pragma once

#include <QWidget>
#include <functional>
#include <vector>

#include "Orbenvaile/main_window/MainModels.hpp"
#include "Orbenvaile/main_window/PopoverModels.hpp"

namespace Orbenvaile::main_window {

// One card per watcher of this Mac.
class WatchersView final : public QWidget {
public:
    WatchersView(const std::vector<Watcher>& watchers, bool helperReady, QWidget* parent = nullptr);
    std::function<void(const Watcher&, bool mayControl)> onSetMayControl;
    std::function<void(const Watcher&)> onStop;
    // Whether these cards are the ones for `watchers` and `helperReady`.
    bool shows(const std::vector<Watcher>& watchers, bool helperReady) const {
        return watchers == watchers_ && helperReady == helperReady_;
    }

private:
    std::vector<Watcher> watchers_;
    bool helperReady_;
};

}  // namespace Orbenvaile::main_window
