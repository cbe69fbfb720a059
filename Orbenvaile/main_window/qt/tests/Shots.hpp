// The offscreen application of the widget tests, with no icon theme (as on a desktop without one),
// and the check of a widget's picture, which is kept under the build folder's screenshots.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QIcon>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <QStringList>
#include <QString>
#include <QWidget>

#include <cstdlib>

#include "testing/shell/WindowChecks.hpp"

namespace Orbenvaile::main_window {

// One offscreen application per suite.
class OffscreenWidgetsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "widgets-test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        QIcon::setThemeSearchPaths({});
        QIcon::setFallbackSearchPaths({});
        QIcon::setThemeName("none");
        QDir().mkpath(ORBENVAILE_SCREENSHOTS);
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }
    inline static QApplication* app_ = nullptr;
};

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
    for (const auto& cut : testing::shell::cutTexts(w)) ADD_FAILURE() << file << ": text cut off: " << cut;
    for (const auto& symbol : testing::shell::undrawnSymbols(w)) ADD_FAILURE() << file << ": symbol not drawn: " << symbol;
}

// `picture` with `lines` written beside it on white, as a tree's listing beside what it lists.
inline QImage besideText(const QImage& picture, const QStringList& lines, const QFont& font) {
    const QFontMetrics metrics(font);
    int width = 0;
    for (const auto& l : lines) width = std::max(width, metrics.horizontalAdvance(l));
    QImage image(picture.width() + width + 40,
                 std::max(picture.height(), metrics.height() * static_cast<int>(lines.size()) + 40),
                 QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    p.drawImage(0, 0, picture);
    p.setPen(Qt::black);
    p.setFont(font);
    for (int i = 0; i < static_cast<int>(lines.size()); ++i)
        p.drawText(picture.width() + 20, 20 + metrics.ascent() + i * metrics.height(), lines[i]);
    return image;
}

}  // namespace Orbenvaile::main_window
