// Where the program puts the windows and pop-ups it places itself: always inside the available
// part (without panels and docks) of the screen they open on, so no screen edge cuts them. Every
// window, sheet, menu and pop-up that is given a position goes through here.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QMenu;
class QScreen;
class QWidget;

namespace Orbenvaile::views {

// `wanted` moved as little as it takes to lie inside `area`; one larger than the area keeps its
// size and shows its top-left corner.
QRect keptInside(QRect wanted, const QRect& area);

// A pop-up of `size` for a control at `anchor`: centred below it, above it when there is more room
// there than below, then kept inside `area`.
QRect popUpFrame(const QRect& anchor, const QSize& size, const QRect& area);

// The screen that holds `point`, else the one nearest to it, else the primary screen; null only
// with no screen at all.
QScreen* screenNear(const QPoint& point);

// The available geometry of the screen that holds (or lies nearest to) `point`; empty without a
// screen.
QRect availableAreaNear(const QPoint& point);

// Puts the top-level `window` with its frame's top-left corner at `at` (global coordinates), kept
// inside the available area of the screen under the window's centre there; a window larger than
// that area is made to fit it where it can shrink. The desktop's decorations count: when they
// are not known yet (the window was never shown), the window is checked again once they are.
void place(QWidget& window, const QPoint& at);

// Gives the top-level `window` the inner geometry `geometry` (as saved from an earlier run), kept
// inside the available area of its screen as `place` does.
void restore(QWidget& window, const QRect& geometry);

// Centres `window` on the available area of the primary screen.
void centreOnScreen(QWidget& window);

// Centres the top-level `window` (a sheet, a preview) over the window `over`, at the size it will
// show at, kept inside the screen as `place` does.
void centreOver(QWidget& window, const QWidget& over);

// Shows the pop-up `popup` for the control `anchor` (see popUpFrame).
void popUp(QWidget& popup, const QWidget& anchor);

// Opens `menu` for the control `anchor` (see popUpFrame).
void popUp(QMenu& menu, const QWidget& anchor);

}  // namespace Orbenvaile::views
