#include "Orbenvaile/main_window/Colours.hpp"

namespace Orbenvaile::main_window {

QColor qColour(Colour colour) {
    switch (colour) {
        case Colour::primary: return QColor(0x1d, 0x1d, 0x1f);
        case Colour::secondary: return QColor(0x6e, 0x6e, 0x73);
        case Colour::red: return QColor(0xff, 0x3b, 0x30);
        case Colour::orange: return QColor(0xff, 0x95, 0x00);
        case Colour::yellow: return QColor(0xff, 0xcc, 0x00);
        case Colour::green: return QColor(0x34, 0xc7, 0x59);
        case Colour::blue: return QColor(0x00, 0x7a, 0xff);
        case Colour::black: return Qt::black;
        case Colour::white: return Qt::white;
        case Colour::gray: return QColor(0x8e, 0x8e, 0x93);
    }
    return Qt::gray;
}

}  // namespace Orbenvaile::main_window
