// The lower part both screen windows share: a thin divider under the toolbar, then a black area
// holding the picture, with room for badges laid over it.
#pragma once

#include <QGridLayout>
#include <QVBoxLayout>
#include <QWidget>

namespace Orbenvaile::screen_share {

// Adds the divider and the area to `outer`; `picture` (none: an empty widget) fills the area's
// one cell, which the returned grid lets callers lay more widgets over.
inline QGridLayout* addPictureArea(QVBoxLayout* outer, int margin, QWidget* picture) {
    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setStyleSheet("background: #c7c7cc;");
    outer->addWidget(line);

    auto* area = new QWidget;
    area->setStyleSheet("background: black;");
    auto* grid = new QGridLayout(area);
    grid->setContentsMargins(margin, margin, margin, margin);
    grid->addWidget(picture != nullptr ? picture : new QWidget, 0, 0);
    outer->addWidget(area, 1);
    return grid;
}

}  // namespace Orbenvaile::screen_share
