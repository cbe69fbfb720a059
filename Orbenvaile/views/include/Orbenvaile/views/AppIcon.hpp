// The program's own drawings that are not widgets: the tray icon and the colours of the avatars.
#pragma once

#include <QColor>
#include <QIcon>

#include "Orbenvaile/model/CameraBubbles.hpp"

namespace Orbenvaile::views {

// Our tray icon: two screens, the front one tinted when `tint` is valid.
QIcon appIcon(const QColor& tint = {});
QColor avatarQColor(AvatarColor color);

}  // namespace Orbenvaile::views
