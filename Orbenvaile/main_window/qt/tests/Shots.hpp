// Keeps a widget's picture under the build folder's screenshots and checks that something was drawn.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <QWidget>

namespace Orbenvaile::main_window {

inline void shootWidget(QWidget& w, const char* file) {
    w.ensurePolished();
    w.adjustSize();
    const QImage image = w.grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_GT(image.width(), 0);
    EXPECT_GT(image.height(), 0);
    bool twoColours = false;
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height() && !twoColours; ++y)
        for (int x = 0; x < image.width() && !twoColours; ++x) twoColours = image.pixel(x, y) != first;
    EXPECT_TRUE(twoColours) << file << " is one colour";
    EXPECT_TRUE(image.save(QString(ORBENVAILE_SCREENSHOTS) + "/" + file));
}

}  // namespace Orbenvaile::main_window
