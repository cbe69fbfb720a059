// The rows of the main window's list, each under its key: the viewed own computers, this
// computer's screen and its watchers, the call, the people and the own computers, with their
// section headers, hints and the empty state.
#pragma once

#include <vector>

#include "Orbenvaile/main_window/MainPanelView.hpp"
#include "KeyedRows.hpp"

namespace Orbenvaile::main_window {

// The rows for `content`; their controls call `view`'s actions.
std::vector<KeyedRows::Row> mainListRows(MainPanelView& view, const MainPanelView::Content& content);

}  // namespace Orbenvaile::main_window
