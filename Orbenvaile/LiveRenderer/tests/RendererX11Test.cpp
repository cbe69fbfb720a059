// The renderer's views on a real X server the test starts: the canvas's picture against a
// reference conversion, its input layer, and clicks through the annotation overlay.
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>
#include <QWindow>
#include <QScreen>

#include <cmath>
#include <cstdlib>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "Orbenvaile/LiveRenderer/AnnotationOverlay.hpp"
#include "Orbenvaile/LiveRenderer/LiveRenderer.hpp"
#include "Orbenvaile/LiveRenderer/ViewerCanvas.hpp"
#include "Orbenvaile/shell/ShellWindows.hpp"
#include "dispatch/QtMainExecutor.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "testing/media/Patterns.hpp"
#include "testing/live/XDisplay.hpp"

namespace Orbenvaile {
namespace {

template <class F>
bool spinUntil(F done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

void spinFor(int ms) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// BT.709 video range to 8-bit RGB, as the shader does it.
QRgb reference(double y, double cb, double cr) {
    y = (y / 255 - 16.0 / 255) * 255 / 219;
    cb = (cb / 255 - 128.0 / 255) * 255 / 224;
    cr = (cr / 255 - 128.0 / 255) * 255 / 224;
    auto c = [](double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255)); };
    return qRgb(c(y + 1.5748 * cr), c(y - 0.1873 * cb - 0.4681 * cr), c(y + 1.8556 * cb));
}

// Bilinear sample of one chroma channel at a picture coordinate 0..1, clamped at the edges.
double chromaAt(const dispatch::PixelBuffer& p, double u, double v, int channel) {
    const double px = u * p.chromaWidth() - 0.5;
    const double py = v * p.chromaHeight() - 0.5;
    auto at = [&](int x, int y) {
        x = std::clamp(x, 0, p.chromaWidth() - 1);
        y = std::clamp(y, 0, p.chromaHeight() - 1);
        return static_cast<double>(p.chroma()[y * p.chromaStride() + 2 * x + channel]);
    };
    const int x0 = static_cast<int>(std::floor(px));
    const int y0 = static_cast<int>(std::floor(py));
    const double fx = px - x0;
    const double fy = py - y0;
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
           (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

class RendererX11 : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        x_ = OrbenvaileLiveTesting::startXDisplay(1280, 720, why);
        if (!x_) GTEST_SKIP() << why;
        app_ = std::make_unique<QApplication>(args_.argc, args_.argv);
    }
    void TearDown() override { app_.reset(); }

    std::unique_ptr<OrbenvaileMediaTesting::Xvfb> x_;
    OrbenvaileLiveTesting::TestArgs args_;
    std::unique_ptr<QApplication> app_;
};

TEST_F(RendererX11, CanvasAtTheFramesSizeMatchesTheReferenceConversion) {
    if (!VideoGLView::glAvailable()) GTEST_SKIP() << "no OpenGL context on this display: no canvas is made";
    dispatch::SystemExecutors executors;
    auto surface = std::make_shared<OrbenvaileMedia::VideoSurface>(executors);
    ViewerCanvas canvas(surface);
    canvas.resize(320, 240);
    canvas.show();
    ASSERT_TRUE(spinUntil([&] { return canvas.isVisible() && surface->pixelSize().width == 320; }, 5000));

    auto frame = OrbenvaileMediaTesting::movingPicture(320, 240, 3);
    surface->display(frame);
    ASSERT_TRUE(spinUntil([&] { return canvas.drawnCount() > 0; }, 5000));
    const auto presented = surface->lastPresented();
    ASSERT_TRUE(presented);
    EXPECT_EQ(presented->placement, (OrbenvaileMedia::VideoPlacement{0, 0, 320, 240, {}}));

    const QImage shot = canvas.grabFramebuffer();
    ASSERT_EQ(shot.size(), QSize(320, 240));
    int worst = 0;
    for (int y = 0; y < 240; ++y) {
        for (int x = 0; x < 320; ++x) {
            const double u = (x + 0.5) / 320;
            const double v = (y + 0.5) / 240;
            const QRgb want = reference(frame->luma()[y * frame->lumaStride() + x], chromaAt(*frame, u, v, 0),
                                        chromaAt(*frame, u, v, 1));
            const QRgb got = shot.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(got) - qRed(want)), std::abs(qGreen(got) - qGreen(want)),
                              std::abs(qBlue(got) - qBlue(want))});
        }
    }
    EXPECT_LE(worst, 3);

    // A reduced picture still fills its placement: a 640 x 480 frame in the same canvas.
    surface->display(OrbenvaileMediaTesting::movingPicture(640, 480, 3));
    ASSERT_TRUE(spinUntil([&] { return surface->lastPresented()->picture->width() == 640; }, 5000));
    const auto drawn = canvas.drawnCount();
    EXPECT_EQ(canvas.grabFramebuffer().size(), QSize(320, 240));
    EXPECT_GT(canvas.drawnCount(), drawn);
    EXPECT_EQ(surface->lastPresented()->placement.filter, OrbenvaileMedia::VideoPlacement::Filter::reduced(2));
}

TEST_F(RendererX11, CanvasInputGoesToTheInputViewNormalisedToThePicture) {
    if (!VideoGLView::glAvailable()) GTEST_SKIP() << "no OpenGL context on this display: no canvas is made";
    dispatch::SystemExecutors executors;
    auto surface = std::make_shared<OrbenvaileMedia::VideoSurface>(executors);
    ViewerCanvas canvas(surface);
    canvas.resize(400, 300);
    canvas.show();
    ASSERT_TRUE(spinUntil([&] { return surface->pixelSize().width == 400; }, 5000));
    surface->display(OrbenvaileMediaTesting::movingPicture(400, 200, 0));  // letterboxed: y 50..250
    ASSERT_TRUE(spinUntil([&] { return surface->pictureRect().has_value(); }, 5000));

    std::vector<OrbenvaileMedia::InputEvent> sent;
    canvas.input().setSend([&](const OrbenvaileMedia::InputEvent& e) { sent.push_back(e); });
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 150), canvas.mapToGlobal(QPointF(100, 150)),
                      Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(&canvas, &press);
    ASSERT_FALSE(sent.empty());
    const auto* p = sent.back().pointer();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->phase, OrbenvaileMedia::InputEvent::PointerPhase::down);
    EXPECT_NEAR(p->x, 0.25, 1e-6);
    EXPECT_NEAR(p->y, 0.5, 1e-6);
    EXPECT_EQ(p->modifiers & OrbenvaileMedia::InputModifiers::all, OrbenvaileMedia::InputModifiers::shift);
}

// Files dragged from a file manager onto the canvas, delivered to its window as the display
// delivers a drag: offered while the input view takes drops, dropped as local paths in order, and
// addresses that are not local files left out.
TEST_F(RendererX11, FilesDroppedOnTheCanvasReachTheInputViewAsLocalPaths) {
    if (!VideoGLView::glAvailable()) GTEST_SKIP() << "no OpenGL context on this display: no canvas is made";
    dispatch::SystemExecutors executors;
    auto surface = std::make_shared<OrbenvaileMedia::VideoSurface>(executors);
    ViewerCanvas canvas(surface);
    canvas.resize(400, 300);
    canvas.show();
    ASSERT_TRUE(spinUntil([&] { return canvas.windowHandle() && canvas.windowHandle()->isExposed(); }, 5000));

    struct Case {
        const char* what;
        QList<QUrl> urls;
        bool takesDrops;
        std::vector<std::string> dropped;  // empty: the drag is refused
        bool goneAtDrop = false;           // the source no longer hands its data over at the drop
    };
    const Case cases[] = {
        {"files, a folder and a web address",
         {QUrl::fromLocalFile("/tmp/notes 1.txt"), QUrl("https://example.net/a.txt"), QUrl::fromLocalFile("/home/u/photos"),
          QUrl::fromLocalFile("/tmp/été.pdf")},
         true,
         {"/tmp/notes 1.txt", "/home/u/photos", "/tmp/été.pdf"}},
        {"only a web address", {QUrl("https://example.net/a.txt")}, true, {}},
        {"files while the session takes none", {QUrl::fromLocalFile("/tmp/a.txt")}, false, {}},
        {"a file whose source no longer hands it over once dropped", {QUrl::fromLocalFile("/tmp/b.txt")}, true,
         {"/tmp/b.txt"}, true},
        {"after it, a drag of a web address whose data is gone at the drop", {QUrl("https://example.net/a.txt")}, true, {},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<std::string>> drops;
        if (c.takesDrops) {
            canvas.input().setOnDropFiles([&](const std::vector<std::string>& paths) { drops.push_back(paths); });
        } else {
            canvas.input().setOnDropFiles({});
        }
        QMimeData data;
        data.setUrls(c.urls);
        const QPointF at(200, 150);
        QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas.windowHandle(), &enter);
        const bool offered = enter.isAccepted() && enter.dropAction() == Qt::CopyAction;
        EXPECT_EQ(offered, !c.dropped.empty());
        QDragMoveEvent move(at.toPoint(), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas.windowHandle(), &move);
        EXPECT_EQ(move.isAccepted() && move.dropAction() == Qt::CopyAction, !c.dropped.empty());
        QMimeData gone;
        QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, c.goneAtDrop ? &gone : &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(canvas.windowHandle(), &drop);
        if (c.dropped.empty()) {
            EXPECT_TRUE(drops.empty());
            QDragLeaveEvent leave;
            QApplication::sendEvent(canvas.windowHandle(), &leave);
        } else {
            EXPECT_EQ(drops, std::vector<std::vector<std::string>>{c.dropped});
        }
    }
}

// A zig-zag drawn faster than the canvas takes its events still arrives with every corner: in draw
// mode moves queued behind each other are not merged into the last one.
TEST_F(RendererX11, ADrawnZigZagKeepsEveryPointEvenWhenMovesQueueUp) {
    if (!VideoGLView::glAvailable()) GTEST_SKIP() << "no OpenGL context on this display: no canvas is made";
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
    dispatch::SystemExecutors executors;
    auto surface = std::make_shared<OrbenvaileMedia::VideoSurface>(executors);
    ViewerCanvas canvas(surface);
    canvas.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    canvas.setGeometry(0, 0, 1000, 600);
    canvas.show();
    ASSERT_TRUE(spinUntil([&] { return surface->pixelSize().width == 1000; }, 5000));
    surface->display(OrbenvaileMediaTesting::movingPicture(1000, 600, 0));
    ASSERT_TRUE(spinUntil([&] { return surface->pictureRect().has_value(); }, 5000));
    spinFor(200);

    std::vector<OrbenvaileMedia::DrawPiece> pieces;
    canvas.input().setOnDraw([&](const OrbenvaileMedia::DrawPiece& p) { pieces.push_back(p); });
    const std::vector<QPoint> corners = {{100, 100}, {250, 500}, {400, 100}, {550, 500}, {700, 100}, {850, 500}};
    // One xdotool run: the whole stroke is queued before the canvas sees its first move.
    std::string cmd = "DISPLAY=" + x_->display() + " xdotool mousemove 100 100 mousedown 1";
    for (std::size_t i = 1; i < corners.size(); ++i)
        cmd += " mousemove " + std::to_string(corners[i].x()) + " " + std::to_string(corners[i].y());
    cmd += " mouseup 1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ASSERT_TRUE(spinUntil([&] { return !pieces.empty() && pieces.back().end.value_or(false); }, 5000));

    // Press, five moves and the release at the last corner, one point each, in order.
    ASSERT_EQ(pieces.size(), corners.size() + 1);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const QPoint at = corners[std::min(i, corners.size() - 1)];
        ASSERT_EQ(pieces[i].points.size(), 1u) << i;
        EXPECT_EQ(pieces[i].stroke, 1u);
        EXPECT_NEAR(pieces[i].points[0].x, at.x() / 1000.0, 1e-3) << i;
        EXPECT_NEAR(pieces[i].points[0].y, at.y() / 600.0, 1e-3) << i;
    }
    // Out of draw mode, Qt merges queued moves again as it did before; with two canvases drawing,
    // only once the last of them stops.
    ViewerCanvas second(std::make_shared<OrbenvaileMedia::VideoSurface>(executors));
    second.input().setOnDraw([](const OrbenvaileMedia::DrawPiece&) {});
    canvas.input().setOnDraw({});
    EXPECT_FALSE(QCoreApplication::testAttribute(Qt::AA_CompressHighFrequencyEvents));
    second.input().setOnDraw({});
    EXPECT_TRUE(QCoreApplication::testAttribute(Qt::AA_CompressHighFrequencyEvents));
}

// A window below the overlay that counts the presses it gets.
class PressCounter final : public QWidget {
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

TEST_F(RendererX11, ClickOnALinePassesThroughTheOverlay) {
    PressCounter below;
    below.setGeometry(0, 0, 1280, 720);
    below.setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    below.show();
    ASSERT_TRUE(spinUntil([&] { return below.isVisible(); }, 5000));
    spinFor(200);

    dispatch::QtMainExecutor main;
    shell::WindowRegistry registry;
    AnnotationOverlay overlay(main, dispatch::systemClock(), &AnnotationOverlay::xrandrBounds, &registry);
    // A horizontal line through the middle of the screen, drawn by one viewer.
    overlay.show(1, 1, {{0.25, 0.5}, {0.75, 0.5}}, false, 12345);
    ASSERT_TRUE(overlay.window());
    ASSERT_TRUE(spinUntil([&] { return overlay.window()->isVisible(); }, 5000));
    spinFor(200);
    EXPECT_EQ(overlay.window()->geometry(), QRect(0, 0, 1280, 720)) << "an unknown display falls back to the primary";
    const auto registered = registry.windows();
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_EQ(registered[0].level, AnnotationOverlay::level);
    EXPECT_TRUE(registered[0].ignoresMouse);

    const std::string cmd = "DISPLAY=" + x_->display() + " xdotool mousemove 640 360 click 1";
    if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_TRUE(spinUntil([&] { return below.presses == 1; }, 3000)) << "the click stayed in the overlay";

    // What is drawn: the window's shape covers the line and nothing far from it.
    const QRegion shape = overlay.window()->mask();
    EXPECT_TRUE(shape.contains(QPoint(640, 360)));
    EXPECT_FALSE(shape.contains(QPoint(640, 100)));

    overlay.close();
    EXPECT_FALSE(overlay.window());
    EXPECT_FALSE(overlay.fading());
}

TEST_F(RendererX11, RendererKeepsCanvasesAndFacesByKey) {
    LiveRenderer renderer;
    std::unique_ptr<QWidget> empty(renderer.canvas("nobody"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(dynamic_cast<ViewerCanvas*>(empty.get()), nullptr);

    std::unique_ptr<FaceView> self(renderer.face("self"));
    self->setImage(QImage(4, 4, QImage::Format_RGB32));
    renderer.clearFace("self");
    EXPECT_TRUE(self->image().isNull());
    renderer.clearFace("link|nobody|1");  // no face: nothing happens
    renderer.clearAllFaces();
    EXPECT_TRUE(renderer.faces.empty());
    std::unique_ptr<FaceView> again(renderer.face("self"));
    EXPECT_NE(again.get(), self.get()) << "a new picture after clearing makes a new face";
}

TEST(FaceViewCrop, AspectFillCropsTheOverflow) {
    EXPECT_EQ(FaceView::cropFor({640, 480}, {100, 100}), QRectF(80, 0, 480, 480));
    EXPECT_EQ(FaceView::cropFor({480, 640}, {200, 100}), QRectF(0, 200, 480, 240));
    EXPECT_EQ(FaceView::cropFor({0, 0}, {100, 100}), QRectF());
}

}  // namespace
}  // namespace Orbenvaile
