#include "Orbenvaile/views/ButtonStyles.hpp"

#include <QAbstractButton>
#include <QColor>
#include <QString>

namespace Orbenvaile::views {

void redTextButton(QAbstractButton& button, const QColor& red) {
    button.setStyleSheet(QString("QAbstractButton:enabled { color: %1; }").arg(red.name()));
}

}  // namespace Orbenvaile::views
