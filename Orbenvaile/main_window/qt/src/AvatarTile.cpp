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
    p.setRenderHint(QPainter::Antialiasing);
    if (dimmed_) p.setOpacity(0.5);
    QPainterPath tile;
    tile.addRoundedRect(QRectF(0, 0, size_, size_), 0.24 * size_, 0.24 * size_);
    QColor colour = avatarQ(avatarColor(name_));
    if (dimmed_) colour = QColor::fromHsl(colour.hslHue(), 0, colour.lightness());  // fully desaturated
    p.fillPath(tile, colour);
    const auto letter = avatarInitial(name_);
    if (!letter.empty()) {
        QFont f = p.font();
        f.setPixelSize(static_cast<int>(0.42 * size_));
        f.setBold(true);
        p.setFont(f);
        p.setPen(Qt::white);
        p.drawText(QRectF(0, 0, size_, size_), Qt::AlignCenter, q(letter));
    }
    if (status_) {
        const double edge = 0.3 * size_;
        const QRectF badge(size_ + 3 - edge, size_ + 3 - edge, edge, edge);
        QPainterPath path;
        path.addRoundedRect(badge, 3, 3);
        p.fillPath(path, qColour(*status_));
        p.setPen(QPen(palette().color(QPalette::Base), 2));
        p.drawPath(path);
    }
}

}  // namespace Orbenvaile::main_window
