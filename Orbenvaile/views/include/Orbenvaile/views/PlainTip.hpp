// A tooltip shows its text as written: Qt reads a tooltip that looks like markup as markup, so a
// peer's name such as "<b>Bo</b>" would be drawn bold, or hide text. Such a text is escaped.
#pragma once

#include <QString>
#include <QTextDocument>

namespace Orbenvaile::views {

inline QString plainTip(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    return "<qt>" + text.toHtmlEscaped().replace('\n', "<br>") + "</qt>";
}

}  // namespace Orbenvaile::views
