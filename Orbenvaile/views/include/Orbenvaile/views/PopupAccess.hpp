// Qt lists a pop-up window (a menu, a popover) under no node of the accessibility tree, so
// assistive technology cannot reach what it shows. A button marked here lists the pop-up it opened
// as its own child while that is up, and takes "Press" from assistive technology as a click.
#pragma once

class QAbstractButton;
class QWidget;

namespace Orbenvaile::views {

// Marks `button` as one that opens pop-ups; any interface Qt made for it before is made anew.
void opensPopups(QAbstractButton& button);

// The pop-up that `button` opened: listed under it while it shows.
void listPopupUnder(QAbstractButton& button, QWidget& popup);

}  // namespace Orbenvaile::views
