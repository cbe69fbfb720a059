#pragma once

#include <QColor>
#include <QPointF>
#include <QWidget>
#include <optional>
#include <string>

#include "Orbenvaile/main_window/PopoverModels.hpp"

class QPainter;

namespace Orbenvaile::main_window {

// A person's square tile: their initial on their colour, with an optional status badge.
class AvatarTile final : public QWidget {
public:
    // Dimmed: grey and half transparent, as for someone offline.
    AvatarTile(std::string name, int size, std::optional<Colour> status, QWidget* parent = nullptr,
               bool dimmed = false);
    void setLook(std::string name, std::optional<Colour> status, bool dimmed);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string name_;
    int size_;
    std::optional<Colour> status_;
    bool dimmed_;
};

// Paints a person's tile of edge `size` with its top-left corner at `at`; `edge` rings the badge.
void paintAvatar(QPainter& p, QPointF at, int size, const std::string& name, std::optional<Colour> status, bool dimmed,
                 const QColor& edge);

}  // namespace Orbenvaile::main_window
