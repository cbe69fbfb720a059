// A remote screen or the local preview: the renderer's view once it exists, a line until then.
#pragma once

#include <QWidget>
#include <string>

namespace Orbenvaile::views {

class ScreenView final : public QWidget {
public:
    explicit ScreenView(const std::string& line, QWidget* parent = nullptr);
};

}  // namespace Orbenvaile::views
