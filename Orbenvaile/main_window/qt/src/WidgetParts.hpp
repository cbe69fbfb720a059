// The small pieces the main window's views are drawn with: texts in this platform's words, tinted
// labels, symbols and icon buttons.
#pragma once

#include <QColor>
#include <QString>
#include <functional>
#include <string>

#include "Orbenvaile/main_window/Colours.hpp"

class QLabel;
class QPushButton;
class QToolButton;
class QWidget;

namespace Orbenvaile::main_window::parts {

// A text a person reads, in this platform's words.
QString q(const std::string& s);
// A name for code (object names, ids): kept as it is.
QString id(const std::string& s);

QLabel* text(QWidget* parent, const char* name, const std::string& value, int pointDelta = 0, bool bold = false);
// One line that ends in "…" where the room runs out, whole for assistive technologies.
QLabel* oneLine(QWidget* parent, const char* name, const std::string& value, int pointDelta = 0, bool bold = false);
void tint(QLabel* l, Colour c);

// "Sign out" as a flat button that calls whatever `onSignOut` holds when pressed.
QPushButton* signOutButton(QWidget* parent, const std::function<void()>& onSignOut);

// A label showing a symbol's icon at `size` in `colour`; `symbol` names it for tests.
QLabel* symbolLabel(QWidget* parent, const std::string& symbol, const QColor& colour, int size);

// Paints a card's rounded fill under the whole of `card` (from its paintEvent).
void paintCard(QWidget& card);

// A button showing the icon of that symbol name, with its help as tooltip and accessible name.
QToolButton* iconButton(QWidget* parent, const std::string& symbol, const std::string& help, Colour tintColour,
                        bool filled);

}  // namespace Orbenvaile::main_window::parts

namespace Orbenvaile::main_window {
using namespace parts;
}  // namespace Orbenvaile::main_window
