// Looks the views' buttons share. A style sheet's colour holds in every state of a button unless
// it says otherwise, so each look here is given for the enabled state only: disabled, the button
// is greyed as every other button of the desktop.
#pragma once

class QAbstractButton;
class QColor;

namespace Orbenvaile::views {

// A button whose words are red: it removes, clears or ends something.
void redTextButton(QAbstractButton& button, const QColor& red);

}  // namespace Orbenvaile::views
