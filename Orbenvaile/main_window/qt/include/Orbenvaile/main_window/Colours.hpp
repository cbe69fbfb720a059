// The colours of the view models' colour names.
#pragma once

#include <QColor>

#include "Orbenvaile/main_window/PopoverModels.hpp"

namespace Orbenvaile::main_window {

QColor qColour(Colour colour);

}  // namespace Orbenvaile::main_window
