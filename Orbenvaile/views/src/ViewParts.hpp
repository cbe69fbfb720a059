// The small pieces the views share: texts in this platform's words, their labels, and avatars.
#pragma once

#include <QPixmap>
#include <QString>
#include <string>

class QLabel;
class QWidget;

namespace Orbenvaile::views {

// A text a person reads, in this platform's words.
QString shownText(const std::string& text);
// A centred, wrapping plain-text label named `name`, its font `pointDelta` points off the default.
QLabel* centredLabel(QWidget* parent, const char* name, int pointDelta = 0, bool bold = false);
// The person's initial on their colour, in a circle `size` pixels wide.
QPixmap avatarPicture(const std::string& name, int size);

}  // namespace Orbenvaile::views
