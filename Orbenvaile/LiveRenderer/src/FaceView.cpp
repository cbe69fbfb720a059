#include "Orbenvaile/LiveRenderer/FaceView.hpp"

#include <QPainter>

namespace Orbenvaile {

FaceView::FaceView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void FaceView::setImage(QImage image) {
    image_ = std::move(image);
    update();
}

QRectF FaceView::cropFor(QSizeF source, QSizeF target) {
    if (source.isEmpty() || target.isEmpty()) return {};
    const double scale = std::max(target.width() / source.width(), target.height() / source.height());
    const QSizeF shown(target.width() / scale, target.height() / scale);
    return {(source.width() - shown.width()) / 2, (source.height() - shown.height()) / 2, shown.width(),
            shown.height()};
}

void FaceView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // A grey of white 0.18.
    p.fillRect(rect(), QColor::fromRgbF(0.18f, 0.18f, 0.18f));
    if (image_.isNull()) return;
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(rect()), image_, cropFor(image_.size(), size()));
}

}  // namespace Orbenvaile
