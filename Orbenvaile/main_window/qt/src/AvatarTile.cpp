#include "Orbenvaile/main_window/AvatarTile.hpp"

#include <QPainter>
#include <QPainterPath>

#include "Orbenvaile/main_window/MainModels.hpp"
#include "Orbenvaile/model/CameraBubbles.hpp"
#include "WidgetParts.hpp"

namespace Orbenvaile::main_window {

namespace {

QColor avatarQ(AvatarColor c) {
    switch (c) {
        case AvatarColor::blue: return QColor(0x00, 0x7a, 0xff);
        case AvatarColor::green: return QColor(0x34, 0xc7, 0x59);
        case AvatarColor::orange: return QColor(0xff, 0x95, 0x00);
        case AvatarColor::purple: return QColor(0xaf, 0x52, 0xde);
        case AvatarColor::pink: return QColor(0xff, 0x2d, 0x55);
        case AvatarColor::red: return QColor(0xff, 0x3b, 0x30);
        case AvatarColor::cyan: return QColor(0x32, 0xad, 0xe6);
        case AvatarColor::indigo: return QColor(0x58, 0x56, 0xd6);
        case AvatarColor::mint: return QColor(0x00, 0xc7, 0xbe);
        case AvatarColor::teal: return QColor(0x30, 0xb0, 0xc7);
    }
    return Qt::gray;
}

}  // namespace

AvatarTile::AvatarTile(std::string name, int size, std::optional<Colour> status, QWidget* parent, bool dimmed)
    : QWidget(parent), name_(std::move(name)), size_(size), status_(status), dimmed_(dimmed) {
    setObjectName("avatar");
    // The badge reaches 3 points beyond the tile.
    setFixedSize(size + 3, size + 3);
}

void AvatarTile::setLook(std::string name, std::optional<Colour> status, bool dimmed) {
    if (name == name_ && status == status_ && dimmed == dimmed_) return;
    name_ = std::move(name);
    status_ = status;
    dimmed_ = dimmed;
    update();
}

void AvatarTile::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintAvatar(p, QPointF(0, 0), size_, name_, status_, dimmed_, palette().color(QPalette::Base));
}

void paintAvatar(QPainter& p, QPointF at, int size, const std::string& name, std::optional<Colour> status, bool dimmed,
                 const QColor& edge) {
    p.save();
    p.translate(at);
    p.setRenderHint(QPainter::Antialiasing);
    if (dimmed) p.setOpacity(0.5);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(0, 0, size, size), 0.24 * size, 0.24 * size);
    QColor colour = avatarQ(avatarColor(name));
    if (dimmed) colour = QColor::fromHsl(colour.hslHue(), 0, colour.lightness());  // fully desaturated
    p.fillPath(tile, colour);
    const auto letter = avatarInitial(name);
    if (!letter.empty()) {
        QFont f = p.font();
        f.setPixelSize(static_cast<int>(0.42 * size));
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 0, size, size), Qt::AlignCenter, q(letter));
    }
    if (status) {
        const double side = 0.3 * size;
        const QRectF badge(size + 3 - side, size + 3 - side, side, side);
        QPainterPath path;
        path.addRoundedRect(badge, 3, 3);
        p.fillPath(path, qColour(*status));
        p.setPen(QPen(edge, 2));
        p.drawPath(path);
    }
    p.restore();
}

}  // namespace Orbenvaile::main_window
