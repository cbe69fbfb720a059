#include "Orbenvaile/views/ButtonStyles.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPushButton>

namespace Orbenvaile::views {
namespace {

int redPixels(QWidget& button) {
    const QImage picture = button.grab().toImage();
    int red = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            if (c.red() > 150 && c.green() < 110 && c.blue() < 110) ++red;
        }
    return red;
}

// A red-worded button, framed or flat, is red while it can be pressed and greyed while it cannot.
TEST(ButtonStylesTest, ARedButtonIsGreyedWhileDisabled) {
    for (const bool flat : {false, true}) {
        SCOPED_TRACE(flat ? "flat" : "framed");
        QPushButton button("Clear all missed calls");
        button.setFlat(flat);
        redTextButton(button, QColor(0xd7, 0x00, 0x15));
        button.adjustSize();
        EXPECT_GT(redPixels(button), 20);
        button.setEnabled(false);
        EXPECT_EQ(redPixels(button), 0);
        button.setEnabled(true);
        EXPECT_GT(redPixels(button), 20);
    }
}

}  // namespace
}  // namespace Orbenvaile::views
