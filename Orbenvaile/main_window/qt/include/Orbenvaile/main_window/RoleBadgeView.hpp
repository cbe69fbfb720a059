#pragma once

#include <QWidget>

#include "Orbenvaile/main_window/PopoverModels.hpp"

namespace Orbenvaile::main_window {

// A team role as a small capsule; with a chevron it labels a menu that changes the role.
class RoleBadgeView final : public QWidget {
public:
    RoleBadgeView(TeamRole role, bool chevron, QWidget* parent = nullptr);
};

}  // namespace Orbenvaile::main_window
