// Where pop-ups and windows go: beside their control and inside the screen's free part, their
// decorations counted once the desktop has put them on. Runs in the icons test's offscreen
// application, whose windows get a frame of a few pixels when shown.
#include "Orbenvaile/views/Placement.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

namespace Orbenvaile::views {
namespace {

TEST(Placement, APopUpOpensBelowItsControlOrAboveItAndStaysInside) {
    const QRect area(0, 24, 1280, 752);
    const QSize size(260, 170);
    struct Row {
        const char* what;
        QRect anchor;
        QRect want;
    };
    const Row rows[] = {
        {"centred below", QRect(600, 100, 34, 34), QRect(486, 134, 260, 170)},
        {"kept inside at the right edge", QRect(1240, 100, 34, 34), QRect(1020, 134, 260, 170)},
        {"kept inside at the left edge", QRect(0, 100, 34, 34), QRect(0, 134, 260, 170)},
        {"above, near the bottom", QRect(600, 700, 34, 34), QRect(486, 530, 260, 170)},
        {"a control under a panel at the bottom", QRect(1256, 776, 24, 24), QRect(1020, 606, 260, 170)},
    };
    for (const auto& r : rows) EXPECT_EQ(popUpFrame(r.anchor, size, area), r.want) << r.what;
    // Room on neither side: on the side with more, moved in as far as it takes.
    EXPECT_EQ(popUpFrame(QRect(100, 120, 34, 34), size, QRect(0, 0, 400, 300)), QRect(0, 130, 260, 170));
    // Taller than the area: its top shows.
    EXPECT_EQ(popUpFrame(QRect(600, 400, 34, 34), QSize(260, 900), area).top(), area.top());
}

TEST(Placement, AWindowPlacedBeforeItsFrameWasKnownIsCheckedAgainOnceItIs) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    QWidget window;
    window.resize(200, 100);
    // Its inner size right into the corner: the frame, not known yet, would stick out.
    place(window, area.bottomRight() - QPoint(199, 99));
    window.show();
    QElapsedTimer waited;
    waited.start();
    while (window.frameGeometry() == window.geometry() && waited.elapsed() < 5000)
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_NE(window.frameGeometry(), window.geometry()) << "the window never got a frame";
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_TRUE(area.contains(window.frameGeometry()))
        << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
        << window.frameGeometry().width() << "x" << window.frameGeometry().height();
    EXPECT_EQ(window.size(), QSize(200, 100));
}

TEST(Placement, AWindowLargerThanTheScreenIsMadeToFitWhereItCanShrink) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QWidget window;
    window.setMinimumSize(100, 100);
    window.resize(area.width() + 300, area.height() + 300);
    place(window, QPoint(-50, -50));
    EXPECT_LE(window.width(), area.width());
    EXPECT_LE(window.height(), area.height());
    EXPECT_EQ(window.pos(), area.topLeft());
}

// A sheet opens centred over its window at the size it will show at (laid out, never sized
// before), and inside the screen's free part when its window stands at the edge.
TEST(Placement, ASheetOpensCentredOverItsWindowAndInsideTheScreen) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect area = screen->availableGeometry();
    QWidget host;
    host.resize(400, 300);
    host.move(area.center() - QPoint(200, 150));
    QWidget sheet(&host, Qt::Sheet);
    auto* layout = new QVBoxLayout(&sheet);
    auto* content = new QWidget;
    content->setFixedSize(600, 400);  // larger than its window
    layout->addWidget(content);
    centreOver(sheet, host);
    EXPECT_GE(sheet.width(), 600);
    EXPECT_LE(sheet.width(), 640) << "placed at the size it shows at, not a default one";
    EXPECT_LE((sheet.frameGeometry().center() - host.frameGeometry().center()).manhattanLength(), 2);

    // The window in the screen's top left corner: the sheet over it would reach past two edges.
    host.move(area.topLeft());
    centreOver(sheet, host);
    EXPECT_EQ(sheet.frameGeometry().topLeft(), area.topLeft());
}

}  // namespace
}  // namespace Orbenvaile::views
