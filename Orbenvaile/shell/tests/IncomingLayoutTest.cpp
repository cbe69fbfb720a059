// How the incoming-request window draws its answers and its lines: measured on its picture, on the
// offscreen platform the shell's tests run on, with screenshots kept for a person to look at.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include "Orbenvaile/model/CallWindows.hpp"
#include "Orbenvaile/views/IncomingView.hpp"
#include "testing/shell/WindowShots.hpp"

namespace Orbenvaile::shell {
namespace {

IncomingCall request(IncomingKind kind, std::optional<std::string> email = std::nullopt) {
    IncomingCall r;
    r.id = "req-1";
    r.caller.name = "Bo Berg";
    r.caller.email = std::move(email);
    r.kind = kind;
    return r;
}

bool near(QRgb p, QColor c, int tolerance) {
    return std::abs(qRed(p) - c.red()) < tolerance && std::abs(qGreen(p) - c.green()) < tolerance &&
           std::abs(qBlue(p) - c.blue()) < tolerance;
}

// The smallest rectangle within `area` holding every pixel of `image` near `colour`.
QRect inkOf(const QImage& image, const QRect& area, QColor colour, int tolerance = 24) {
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (near(image.pixel(x, y), colour, tolerance)) box |= QRect(x, y, 1, 1);
    return box;
}

int countNear(const QImage& image, const QRect& area, QColor colour, int tolerance) {
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) n += near(image.pixel(x, y), colour, tolerance);
    return n;
}

// A call's answers: a red and a green circle, 70 across and 60 apart, each with its white symbol
// inside and its caption 12 below in the secondary colour; the whole of each is the button.
TEST(IncomingLayoutTest, ACallIsAnsweredWithTwoCaptionedCircles) {
    views::IncomingView view(request(IncomingKind::call), incomingTitle(IncomingKind::call));
    testing::shell::screenshot(view, ORBENVAILE_SCREENSHOTS, "incoming-call");
    const QImage image = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const struct {
        const char* name;
        const char* caption;
        const char* symbol;
        QColor fill;
    } answers[] = {{"decline", "Decline", "phone.down", QColor(0xff, 0x3b, 0x30)},
                   {"accept", "Accept", "phone", QColor(0x34, 0xc7, 0x59)}};
    std::vector<QRect> circles;
    for (const auto& a : answers) {
        SCOPED_TRACE(a.name);
        auto* button = view.findChild<QPushButton*>(a.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text().toStdString(), a.caption);
        EXPECT_EQ(button->accessibleName().toStdString(), a.caption);
        EXPECT_EQ(button->property("symbol").toString().toStdString(), a.symbol);
        const QRect area(button->mapTo(&view, QPoint(0, 0)), button->size());
        const QRect circle = inkOf(image, area, a.fill);
        circles.push_back(circle);
        EXPECT_NEAR(circle.width(), 70, 2);
        EXPECT_NEAR(circle.height(), 70, 2);
        // The symbol in white inside it, and nothing but the circle's colour at its edge.
        EXPECT_GT(countNear(image, circle.adjusted(15, 15, -15, -15), Qt::white, 40), 40) << "no white symbol";
        // The caption under it, its ink from 12 below the circle, centred under it.
        const QRect below(area.left(), circle.bottom() + 1, area.width(), area.bottom() - circle.bottom());
        const QRect caption = inkOf(image, below, QColor(0x6e, 0x6e, 0x73), 70);
        ASSERT_FALSE(caption.isEmpty()) << "no caption below the circle";
        EXPECT_GE(caption.top() - circle.bottom() - 1, 12);
        EXPECT_LE(caption.top() - circle.bottom() - 1, 12 + QFontMetrics(button->font()).ascent() / 2);
        EXPECT_NEAR(caption.center().x(), circle.center().x(), 3);
        EXPECT_TRUE(button->rect().contains(button->mapFrom(&view, caption.center()))) << "the caption does not press";
    }
    ASSERT_EQ(circles.size(), 2u);
    EXPECT_LT(circles[0].right(), circles[1].left()) << "Decline comes first";
    EXPECT_NEAR(circles[1].left() - circles[0].right() - 1, 60, 2);
    EXPECT_NEAR(circles[0].center().y(), circles[1].center().y(), 1);
    // The pair is centred in the window.
    EXPECT_NEAR((circles[0].left() + circles[1].right()) / 2.0, view.width() / 2.0, 2);
}

// A line longer than the window is wide (a 50-character address) ends in "…" inside the window,
// never cut at both ends; assistive technologies read it whole.
TEST(IncomingLayoutTest, ALineTooLongForTheWindowEndsInAnEllipsis) {
    const std::string email = "Wilhelmina.Montgomery.Wadsworth@WorldWideMedia.com";
    ASSERT_EQ(email.size(), 50u);
    for (IncomingKind kind : {IncomingKind::joinRequest, IncomingKind::screenRequest}) {
        auto r = request(kind, email);
        r.canGrantControl = true;
        views::IncomingView view(r, incomingTitle(kind));
        testing::shell::screenshot(view, ORBENVAILE_SCREENSHOTS,
                                   kind == IncomingKind::joinRequest ? "incoming-long-email-join"
                                                                     : "incoming-long-email-screen");
        auto* line = view.findChild<QLabel*>("email");
        ASSERT_NE(line, nullptr);
        ASSERT_GT(line->fontMetrics().horizontalAdvance(QString::fromStdString(email)), line->width())
            << "the whole address fits in this font: the case is not shown";
        const QString shown = line->text();
        EXPECT_TRUE(shown.endsWith(u'…')) << shown.toStdString();
        EXPECT_TRUE(QString::fromStdString(email).startsWith(shown.chopped(1))) << shown.toStdString();
        EXPECT_EQ(line->accessibleName().toStdString(), email);
        // On one line, within the line's room, which lies within the window's margins.
        EXPECT_LE(line->fontMetrics().horizontalAdvance(shown), line->contentsRect().width());
        EXPECT_LE(line->height(), 2 * line->fontMetrics().height());
        const QRect box(line->mapTo(&view, QPoint(0, 0)), line->size());
        EXPECT_TRUE(view.rect().adjusted(40, 0, -40, 0).contains(box)) << "the line reaches into the margins";
    }
}

// A screen request keeps its row of buttons, and its picture for a person to look at.
TEST(IncomingLayoutTest, AScreenRequestKeepsItsButtonRow) {
    auto r = request(IncomingKind::screenRequest, std::string("bo@example.com"));
    r.canGrantControl = r.canRemember = true;
    views::IncomingView view(r, incomingTitle(IncomingKind::screenRequest));
    testing::shell::screenshot(view, ORBENVAILE_SCREENSHOTS, "incoming-screen-request");
    for (const char* name : {"decline", "allowViewing", "allowControl"}) {
        auto* b = view.findChild<QPushButton*>(name);
        ASSERT_NE(b, nullptr) << name;
        EXPECT_TRUE(b->isVisible()) << name;
    }
}

// As the window opens, before any key, the button with the focus shows it: in a call's answers a
// white ring inside its circle, in a request's row of buttons a ring around the button. Compared
// with the same picture once the focus has gone.
TEST(IncomingLayoutTest, TheFocusShowsAsTheWindowOpensBeforeAnyKey) {
    const struct {
        const char* what;
        IncomingKind kind;
        const char* focused;
    } layouts[] = {{"answers", IncomingKind::call, "decline"}, {"buttons", IncomingKind::screenRequest, "decline"}};
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.what);
        auto r = request(layout.kind);
        r.canGrantControl = true;
        views::IncomingView view(r, incomingTitle(layout.kind));
        view.show();
        view.activateWindow();
        for (int i = 0; i < 200 && !view.isActiveWindow(); ++i) QApplication::processEvents();
        ASSERT_TRUE(view.isActiveWindow());
        QCoreApplication::processEvents();
        QWidget* focused = QApplication::focusWidget();
        ASSERT_NE(focused, nullptr) << "no control has the focus";
        EXPECT_EQ(focused->objectName().toStdString(), layout.focused);
        const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        shown.save(QString(ORBENVAILE_SCREENSHOTS) + "/incoming-focus-as-opened-" + layout.what + ".png");
        focused->clearFocus();
        QCoreApplication::processEvents();
        const QImage without = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Where the two differ, around the control and inside it: the focus mark.
        const QRect area = QRect(focused->mapTo(&view, QPoint(0, 0)), focused->size()).adjusted(-4, -4, 4, 4);
        int marked = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                if (view.rect().contains(x, y) && !near(shown.pixel(x, y), QColor(without.pixel(x, y)), 48)) ++marked;
        // At least a line as long as half the way round the control's circle or its frame.
        const int halfWay = layout.kind == IncomingKind::call ? 90 : focused->width() + focused->height();
        EXPECT_GE(marked, halfWay) << "no focus shows on " << layout.focused << " as the window opens";
    }
}

}  // namespace
}  // namespace Orbenvaile::shell
