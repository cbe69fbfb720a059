#include "Orbenvaile/views/ScreenView.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "ViewParts.hpp"

namespace Orbenvaile::views {

ScreenView::ScreenView(const std::string& line, QWidget* parent) : QWidget(parent) {
    setObjectName("screen");
    auto* layout = new QVBoxLayout(this);
    auto* l = centredLabel(this, "screenLine");
    l->setText(shownText(line));
    layout->addWidget(l);
    setMinimumSize(480, 300);
}

}  // namespace Orbenvaile::views
