// For window tests: one Xvfb display and a QApplication on it for the whole suite, with no icon
// theme (as on a desktop without one), and screenshots that are kept and checked: the window's
// size, more than one colour, no text cut off, and every symbol drawn.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QWidget>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/media/Xvfb.hpp"
#include "testing/shell/WindowChecks.hpp"

namespace testing::shell {

class XvfbWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::string why;
        xvfb_ = OrbenvaileMediaTesting::Xvfb::start(1280, 900, why).release();
        if (xvfb_ == nullptr) return;
        ::setenv("DISPLAY", xvfb_->display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        static int argc = 1;
        static char name[] = "window-test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        QIcon::setThemeSearchPaths({});
        QIcon::setFallbackSearchPaths({});
        QIcon::setThemeName("none");
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
        delete xvfb_;
        xvfb_ = nullptr;
    }
    void SetUp() override {
        if (app_ == nullptr) GTEST_SKIP() << "no Xvfb";
    }
    static inline OrbenvaileMediaTesting::Xvfb* xvfb_ = nullptr;
    static inline QApplication* app_ = nullptr;
};

// Shows and grabs `window`, keeps the picture as `<folder>/<name>.png` and checks it.
inline void screenshot(QWidget& window, const std::string& folder, const std::string& name) {
    window.show();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const QImage image = window.grab().toImage();
    std::filesystem::create_directories(folder);
    const std::string file = folder + "/" + name + ".png";
    ASSERT_TRUE(image.save(QString::fromStdString(file))) << file;
    const QImage back(QString::fromStdString(file));
    EXPECT_EQ(back.size(), window.size()) << file;
    EXPECT_GT(back.width(), 0);
    const QRgb first = back.pixel(0, 0);
    bool varied = false;
    for (int y = 0; y < back.height() && !varied; y += 3)
        for (int x = 0; x < back.width() && !varied; x += 3) varied = back.pixel(x, y) != first;
    EXPECT_TRUE(varied) << file << " is one colour";
    for (const auto& cut : cutTexts(window)) ADD_FAILURE() << file << ": text cut off: " << cut;
    for (const auto& symbol : undrawnSymbols(window)) ADD_FAILURE() << file << ": symbol not drawn: " << symbol;
}

}  // namespace testing::shell
