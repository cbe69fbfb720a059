#include "Orbenvaile/screen_share/LocalPreviewView.hpp"

#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "Orbenvaile/screen_share/ScreenShareViewModel.hpp"
#include "Orbenvaile/views/Placement.hpp"
#include "PictureArea.hpp"

namespace Orbenvaile::screen_share {

LocalPreviewView::LocalPreviewView(std::shared_ptr<AppModel> model, std::function<QWidget*()> makeSurface,
                                   QWidget* parent)
    : QWidget(parent), model_(std::move(model)) {
    setObjectName("localPreview");
    setWindowTitle(previewTitle);
    setMinimumSize(400, 300);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* bar = new QWidget;
    bar->setFixedHeight(28);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(80, 0, 10, 0);
    row->setSpacing(8);
    auto* dot = new QLabel("●");
    dot->setTextFormat(Qt::PlainText);
    dot->setStyleSheet("color: #d70015;");
    row->addWidget(dot);
    auto* live = new QLabel(previewBar);
    live->setTextFormat(Qt::PlainText);
    live->setStyleSheet("color: #6e6e73; font-weight: 600;");
    row->addWidget(live);
    row->addStretch();
    auto* stop = new QPushButton("■ Stop sharing");
    stop->setObjectName("stopSharing");
    stop->setAccessibleName("Stop sharing");
    stop->setFocusPolicy(Qt::NoFocus);
    stop->setStyleSheet("color: white; background: rgba(215, 0, 21, 217); border-radius: 5px; padding: 3px 8px;");
    connect(stop, &QPushButton::clicked, this, [this] { stopSharing(); });
    row->addWidget(stop);
    outer->addWidget(bar);

    QGridLayout* grid = addPictureArea(outer, 8, makeSurface ? makeSurface() : nullptr);
    auto* badge = new QLabel("<span style='color:#d70015'>●</span> LIVE");
    badge->setObjectName("liveBadge");
    badge->setStyleSheet("color: white; font-weight: 700; padding: 4px 8px; border-radius: 4px; "
                         "background: rgba(0, 0, 0, 179);");
    grid->addWidget(badge, 0, 0, Qt::AlignBottom | Qt::AlignRight);
}

void LocalPreviewView::stopSharing() {
    if (stopSharingAction(model_->call.snapshot().get().isSharingScreen) == StopSharing::callShare)
        model_->call.toggleScreenShare();
    else
        model_->hosting.stopSharing();
}

void placePreviewWindow(QWidget& window) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return;
    const QRect area = screen->availableGeometry();
    const Place place = previewPlace(area.x(), area.y(), area.width(), area.height(), window.width(), window.height());
    views::place(window, QPoint(place.x, place.y));
}

}  // namespace Orbenvaile::screen_share
