// A small camera picture of a call: the latest image scaled to fill the view with its aspect kept
// and the overflow cropped, on a dark grey ground while there is none.
#pragma once

#include <QImage>
#include <QWidget>

namespace Orbenvaile {

class FaceView final : public QWidget {
public:
    explicit FaceView(QWidget* parent = nullptr);

    // Shows `image` at once; a null image empties the picture.
    void setImage(QImage image);
    void clear() { setImage({}); }
    const QImage& image() const { return image_; }

    // The part of an image of `source` size shown in a view of `target` size (aspect fill).
    static QRectF cropFor(QSizeF source, QSizeF target);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
};

}  // namespace Orbenvaile
