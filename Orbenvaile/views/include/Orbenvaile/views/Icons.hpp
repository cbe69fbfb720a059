// The icons of the symbol names the views draw: the desktop's icon theme where it has the
// freedesktop name, else a drawing shipped in the program, so each symbol shows with any theme or
// none. One table holds them all.
#pragma once

#include <QColor>
#include <QIcon>
#include <string>
#include <string_view>
#include <vector>

namespace Orbenvaile::views {

struct SymbolIconName {
    std::string_view symbol;     // the name the models give
    std::string_view themeName;  // the freedesktop icon asked of the theme; empty: ours only
};

// Every symbol the views draw.
const std::vector<SymbolIconName>& symbolIconNames();

// The icon of `symbol`, drawn in `tint` when that is valid (as a symbol takes its button's colour);
// null for a name the table lacks.
QIcon symbolIcon(std::string_view symbol, const QColor& tint = {});

// The drawing shipped for `symbol`, whatever the theme; null for a name the table lacks.
QIcon shippedSymbolIcon(std::string_view symbol);

}  // namespace Orbenvaile::views
