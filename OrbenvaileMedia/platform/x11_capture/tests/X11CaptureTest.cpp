#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "OrbenvaileMedia/KeyCodes.hpp"
#include "OrbenvaileMedia/ScreenCapture.hpp"
#include "OrbenvaileMedia/platform/x11_capture/X11ScreenSource.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "testing/media/RandrMode.hpp"
#include "testing/media/SentSizes.hpp"
#include "testing/media/Xvfb.hpp"

namespace OrbenvaileMedia::x11 {
namespace {

using namespace std::chrono_literals;

struct Rgb {
    int r, g, b;
};

// BT.709, video range: what a correct conversion of a flat colour gives.
struct Yuv {
    double y, cb, cr;
};
Yuv reference(Rgb c) {
    const double y = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
    return {16 + 219.0 / 255 * y, 128 + 224.0 / 255 * (c.b - y) / 1.8556, 128 + 224.0 / 255 * (c.r - y) / 1.5748};
}

Yuv at(const dispatch::PixelBuffer& p, int x, int y) {
    const auto* chroma = p.chroma() + (y / 2) * p.chromaStride() + (x / 2) * 2;
    return {static_cast<double>(p.luma()[y * p.lumaStride() + x]), static_cast<double>(chroma[0]),
            static_cast<double>(chroma[1])};
}

// Within ±2 of the reference in luma and both chroma values.
::testing::AssertionResult near(const dispatch::PixelBuffer& p, int x, int y, Rgb colour) {
    const auto got = at(p, x, y);
    const auto want = reference(colour);
    if (std::abs(got.y - want.y) <= 2 && std::abs(got.cb - want.cb) <= 2 && std::abs(got.cr - want.cr) <= 2)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "at (" << x << ", " << y << ") got " << got.y << "/" << got.cb << "/"
                                         << got.cr << ", want " << want.y << "/" << want.cb << "/" << want.cr;
}

// The test's own connection, which draws the screen.
struct Painter {
    Display* d;
    explicit Painter(const std::string& name) : d(XOpenDisplay(name.c_str())) {}
    ~Painter() {
        if (d) XCloseDisplay(d);
    }
    unsigned long pixel(Rgb c) const { return (c.r << 16) | (c.g << 8) | c.b; }

    Window window(Window parent, int x, int y, int w, int h, Rgb colour, const char* appClass = nullptr,
                  long pid = 0) {
        XSetWindowAttributes a{};
        a.background_pixel = pixel(colour);
        a.override_redirect = True;
        const Window win = XCreateWindow(d, parent, x, y, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                                         CWBackPixel | CWOverrideRedirect, &a);
        if (appClass) {
            std::string name = appClass;
            for (auto& ch : name) ch = static_cast<char>(std::tolower(ch));
            XClassHint hint{name.data(), const_cast<char*>(appClass)};
            XSetClassHint(d, win, &hint);
            const unsigned long value = static_cast<unsigned long>(pid);
            XChangeProperty(d, win, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&value), 1);
        }
        XMapWindow(d, win);
        XSync(d, False);
        return win;
    }
    void recolour(Window w, Rgb c) {
        XSetWindowBackground(d, w, pixel(c));
        XClearWindow(d, w);
        XSync(d, False);
    }
    void destroy(Window w) {
        XDestroyWindow(d, w);
        XSync(d, False);
    }
};

// Collects what a capture hands out.
struct Collector {
    std::mutex m;
    std::condition_variable cv;
    std::vector<dispatch::PixelBufferRef> frames;
    int idles = 0;

    void wire(ScreenCapture& capture) {
        capture.setOnFrame([this](const dispatch::PixelBufferRef& p, std::int64_t) {
            std::lock_guard g(m);
            frames.push_back(p);
            cv.notify_all();
        });
        capture.setOnIdle([this](const dispatch::PixelBufferRef&) {
            std::lock_guard g(m);
            ++idles;
            cv.notify_all();
        });
    }
    // The newest picture that satisfies `good`, waiting up to 10 s; else the newest one.
    template <typename P>
    dispatch::PixelBufferRef waitFor(P good) {
        std::unique_lock lock(m);
        cv.wait_for(lock, 10s, [&] { return !frames.empty() && good(*frames.back()); });
        return frames.empty() ? nullptr : frames.back();
    }
    void clear() {
        std::lock_guard g(m);
        frames.clear();
        idles = 0;
    }
    bool idleFor(int count, std::size_t& framesSeen) {
        std::unique_lock lock(m);
        const int start = idles;
        framesSeen = frames.size();
        return cv.wait_for(lock, 10s, [&] { return idles >= start + count; });
    }
};

class X11Capture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = OrbenvaileMediaTesting::Xvfb::start(1920, 1080, why).release();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!server) GTEST_SKIP() << why;
        painter = std::make_unique<Painter>(server->display());
        ASSERT_TRUE(painter->d);
        source = std::make_unique<X11ScreenSource>(X11CaptureOptions{server->display(), nullptr});
    }
    void TearDown() override {
        if (!painter) return;
        for (auto w : windows) painter->destroy(w);
    }
    std::unique_ptr<ScreenCapture> capture(bool cursor, std::set<std::string> excluded = {},
                                           std::set<std::string> only = {}) {
        const auto display = CaptureDisplay::all(*source).front();
        auto c = std::make_unique<ScreenCapture>(*source, executors, display, 1920, 1080, 30, cursor, false,
                                                 std::move(excluded), std::move(only));
        collector.wire(*c);
        return c;
    }
    Window window(int x, int y, int w, int h, Rgb colour, const char* appClass = nullptr, long pid = 0) {
        windows.push_back(painter->window(DefaultRootWindow(painter->d), x, y, w, h, colour, appClass, pid));
        return windows.back();
    }

    static inline OrbenvaileMediaTesting::Xvfb* server = nullptr;
    static inline std::string why;
    dispatch::SystemExecutors executors;
    std::unique_ptr<Painter> painter;
    std::unique_ptr<X11ScreenSource> source;
    std::vector<Window> windows;
    Collector collector;
};

TEST_F(X11Capture, TheDisplayWithItsMode) {
    const auto displays = CaptureDisplay::all(*source);
    ASSERT_EQ(displays.size(), 1u);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(painter->d, DefaultRootWindow(painter->d));
    ASSERT_TRUE(resources && resources->noutput >= 1);
    EXPECT_EQ(displays[0], (CaptureDisplay{static_cast<std::uint32_t>(resources->outputs[0]), 1920, 1080, true}));
    XRRFreeScreenResources(resources);
    const auto content = source->content();
    EXPECT_EQ(content.displays, std::vector<std::uint32_t>{displays[0].id});
}

TEST_F(X11Capture, PicturesArriveAsNv12AndIdleWhenUnchanged) {
    const Rgb colours[4] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {240, 240, 240}};
    const Window top = window(0, 0, 1920, 1080, {0, 0, 0});
    std::vector<Window> quadrants;
    for (int i = 0; i < 4; ++i)
        quadrants.push_back(painter->window(top, (i % 2) * 960, (i / 2) * 540, 960, 540, colours[i]));
    auto c = capture(false);
    c->start().get();
    auto picture = collector.waitFor([&](const dispatch::PixelBuffer& p) { return near(p, 480, 270, colours[0]); });
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width(), 1920);
    EXPECT_EQ(picture->height(), 1080);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(near(*picture, (i % 2) * 960 + 480, (i / 2) * 540 + 270, colours[i]));

    // Nothing changes: idle samples, no pictures.
    std::size_t framesBefore;
    ASSERT_TRUE(collector.idleFor(3, framesBefore));
    {
        std::lock_guard g(collector.m);
        EXPECT_EQ(collector.frames.size(), framesBefore);
    }
    // A change brings a picture again.
    painter->recolour(quadrants[0], {20, 20, 220});
    EXPECT_TRUE(near(*collector.waitFor([&](const dispatch::PixelBuffer& p) { return near(p, 480, 270, {20, 20, 220}); }),
                     480, 270, {20, 20, 220}));

    // A smaller output size comes scaled.
    c->resize(960, 540).get();
    auto small = collector.waitFor([](const dispatch::PixelBuffer& p) { return p.width() == 960; });
    ASSERT_TRUE(small);
    EXPECT_EQ(small->height(), 540);
    EXPECT_TRUE(near(*small, 720, 400, colours[3]));
    c->stop().get();
}

// Pixels around the pointer's hotspot that differ from the flat background.
int cursorPixels(const dispatch::PixelBuffer& p, int x, int y, Rgb background) {
    const auto want = reference(background);
    int count = 0;
    for (int yy = y - 20; yy < y + 20; ++yy)
        for (int xx = x - 20; xx < x + 20; ++xx)
            if (std::abs(p.luma()[yy * p.lumaStride() + xx] - want.y) > 8) ++count;
    return count;
}

TEST_F(X11Capture, TheCursorWhenAsked) {
    const Rgb grey{128, 128, 128};
    const Window back = window(0, 0, 1920, 1080, grey);
    XDefineCursor(painter->d, back, XCreateFontCursor(painter->d, XC_crosshair));
    XWarpPointer(painter->d, None, DefaultRootWindow(painter->d), 0, 0, 0, 0, 700, 500);
    XSync(painter->d, False);
    for (bool shown : {false, true}) {
        collector.clear();
        auto c = capture(shown);
        c->start().get();
        auto picture = collector.waitFor([&](const dispatch::PixelBuffer& p) { return near(p, 100, 100, grey); });
        ASSERT_TRUE(picture);
        if (shown)
            EXPECT_GT(cursorPixels(*picture, 700, 500, grey), 10);
        else
            EXPECT_EQ(cursorPixels(*picture, 700, 500, grey), 0);
        c->stop().get();
    }
    // Moving the pointer alone makes a new picture.
    collector.clear();
    auto c = capture(true);
    c->start().get();
    collector.waitFor([&](const dispatch::PixelBuffer& p) { return cursorPixels(p, 700, 500, grey) > 10; });
    XWarpPointer(painter->d, None, DefaultRootWindow(painter->d), 0, 0, 0, 0, 300, 300);
    XSync(painter->d, False);
    auto moved = collector.waitFor([&](const dispatch::PixelBuffer& p) { return cursorPixels(p, 300, 300, grey) > 10; });
    ASSERT_TRUE(moved);
    EXPECT_GT(cursorPixels(*moved, 300, 300, grey), 10);
    EXPECT_EQ(cursorPixels(*moved, 700, 500, grey), 0);
}

TEST_F(X11Capture, WindowsLeftOutAndOnlyMode) {
    const Rgb red{200, 30, 30}, green{30, 200, 30}, blue{30, 30, 200}, black{0, 0, 0};
    window(100, 100, 800, 600, red, "Keeper", 4001);
    const Window hidden = window(500, 300, 800, 600, green, "Hider", 4002);  // over part of the red one
    window(1300, 100, 400, 300, blue, "Hider", 4002);                          // the same application

    const auto content = source->content();
    ASSERT_EQ(content.windows.size(), 3u);
    EXPECT_EQ(content.windows[1].id, static_cast<std::uint32_t>(hidden));
    EXPECT_EQ(content.windows[1].owner, (CaptureApplication{"Hider", "hider", 4002}));
    EXPECT_EQ(content.applications.size(), 2u);

    // The window left out is gone, showing what it covered; its application's other window stays.
    auto c = capture(false);
    c->setExcludedWindows([hidden] { return std::vector<std::uint32_t>{static_cast<std::uint32_t>(hidden)}; });
    c->start().get();
    auto check = [&](const dispatch::PixelBuffer& p) {
        return near(p, 600, 400, red) && near(p, 1200, 800, black) && near(p, 1500, 200, blue) && near(p, 200, 200, red);
    };
    auto picture = collector.waitFor(check);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(near(*picture, 600, 400, red));
    EXPECT_TRUE(near(*picture, 1200, 800, black));
    EXPECT_TRUE(near(*picture, 1500, 200, blue));
    EXPECT_TRUE(near(*picture, 200, 200, red));

    // A change to the covered window shows although the screen itself does not change there.
    const Window keeper = windows[0];
    painter->recolour(keeper, {220, 200, 20});
    EXPECT_TRUE(collector.waitFor([&](const dispatch::PixelBuffer& p) { return near(p, 600, 400, {220, 200, 20}); }));

    // Only the kept application.
    c->setApps({}, {"Keeper"}).get();
    auto only = collector.waitFor([&](const dispatch::PixelBuffer& p) {
        return near(p, 600, 400, {220, 200, 20}) && near(p, 1500, 200, black) && near(p, 1200, 800, black);
    });
    ASSERT_TRUE(only);
    EXPECT_TRUE(near(*only, 600, 400, {220, 200, 20}));
    EXPECT_TRUE(near(*only, 1500, 200, black));
    EXPECT_TRUE(near(*only, 1200, 800, black));

    // Back to nothing left out: the screen as it is.
    c->setApps({}, {}).get();
    c->setExcludedWindows([] { return std::vector<std::uint32_t>{}; });
    c->refreshFilter().get();
    auto all = collector.waitFor([&](const dispatch::PixelBuffer& p) { return near(p, 600, 400, green); });
    ASSERT_TRUE(all);
    EXPECT_TRUE(near(*all, 600, 400, green));
    c->stop().get();
}

// A picture as a PPM file under the screenshot folder (BT.709 video range back to RGB).
void savePicture(const dispatch::PixelBuffer& p, const std::string& name) {
    std::filesystem::create_directories(ORBENVAILE_SCREENSHOTS);
    std::ofstream out(std::filesystem::path(ORBENVAILE_SCREENSHOTS) / (name + ".ppm"), std::ios::binary);
    out << "P6\n" << p.width() << " " << p.height() << "\n255\n";
    const auto clamp = [](double v) { return static_cast<char>(static_cast<unsigned char>(std::clamp(v, 0.0, 255.0))); };
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x) {
            const auto c = at(p, x, y);
            const double l = (c.y - 16) * 255 / 219, cb = (c.cb - 128) * 255 / 224, cr = (c.cr - 128) * 255 / 224;
            const char rgb[3] = {clamp(l + 1.5748 * cr), clamp(l - 0.1873 * cb - 0.4681 * cr), clamp(l + 1.8556 * cb)};
            out.write(rgb, 3);
        }
}

// The X screen as the person at it sees it, beside the pictures.
void saveScreen(Display* d, const std::string& name) {
    const Window root = DefaultRootWindow(d);
    XWindowAttributes a;
    XGetWindowAttributes(d, root, &a);
    XImage* image = XGetImage(d, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!image) return;
    std::filesystem::create_directories(ORBENVAILE_SCREENSHOTS);
    std::ofstream out(std::filesystem::path(ORBENVAILE_SCREENSHOTS) / (name + ".ppm"), std::ios::binary);
    out << "P6\n" << a.width << " " << a.height << "\n255\n";
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const unsigned long v = XGetPixel(image, x, y);
            const char rgb[3] = {char((v >> 16) & 0xff), char((v >> 8) & 0xff), char(v & 0xff)};
            out.write(rgb, 3);
        }
    XDestroyImage(image);
}

// Leaving this program's windows out, the desktop shows as the person sees it, around them and
// where they were: the root's colour, and a wallpaper a setter published on the root (tiled from
// the root's corner). The drawing overlay (the whole screen cut to its lines) leaves the desktop
// under its lines: the person drawing sees what is under them, not the lines. A shaped window that
// is shown shows only its shape.
TEST_F(X11Capture, TheDesktopShowsWhereOwnWindowsAreLeftOut) {
    Display* d = painter->d;
    const Window root = DefaultRootWindow(d);
    const Atom wallpaperName = XInternAtom(d, "_XROOTPMAP_ID", False);
    struct RootBack {
        Display* d;
        Window root;
        Atom name;
        ~RootBack() {
            XDeleteProperty(d, root, name);
            XSetWindowBackground(d, root, 0);
            XClearWindow(d, root);
            XSync(d, False);
        }
    } restore{d, root, wallpaperName};
    const Rgb desk{40, 110, 160}, red{200, 30, 30}, green{30, 200, 30}, blue{30, 30, 200};
    XSetWindowBackground(d, root, painter->pixel(desk));
    XClearWindow(d, root);
    XSync(d, False);

    window(100, 100, 600, 400, red, "Keeper", 4001);
    const Window shaped = window(1500, 600, 300, 300, blue, "Shaper", 4003);
    XRectangle half{0, 0, 150, 300};
    XShapeCombineRectangles(d, shaped, ShapeBounding, 0, 0, &half, 1, ShapeSet, Unsorted);
    const Window banner = window(900, 200, 500, 300, green, "Orbenvaile", 4100);
    const Window overlay = window(0, 0, 1920, 1080, {255, 0, 0}, "Orbenvaile", 4100);
    XRectangle lines[] = {{200, 700, 800, 8}, {1000, 300, 8, 600}};
    XShapeCombineRectangles(d, overlay, ShapeBounding, 0, 0, lines, 2, ShapeSet, Unsorted);
    XSync(d, False);

    auto c = capture(false);
    c->setExcludedWindows([banner, overlay] {
        return std::vector<std::uint32_t>{static_cast<std::uint32_t>(banner), static_cast<std::uint32_t>(overlay)};
    });
    c->start().get();
    const struct {
        const char* where;
        int x, y;
        Rgb colour;
    } colours[] = {
        {"bare desktop", 1700, 1000, desk},
        {"under the banner", 1200, 350, desk},
        {"under a drawn line", 500, 704, desk},
        {"under a drawn line over the banner", 1004, 400, desk},
        {"a window that stays", 300, 300, red},
        {"inside a shaped window's shape", 1550, 700, blue},
        {"outside a shaped window's shape", 1720, 700, desk},
    };
    auto all = [&](const dispatch::PixelBuffer& p) {
        return std::all_of(std::begin(colours), std::end(colours), [&](const auto& k) { return near(p, k.x, k.y, k.colour); });
    };
    auto picture = collector.waitFor(all);
    ASSERT_TRUE(picture);
    for (const auto& k : colours) EXPECT_TRUE(near(*picture, k.x, k.y, k.colour)) << k.where;
    saveScreen(d, "desktop-colour-host-screen");
    savePicture(*picture, "desktop-colour-viewer-picture");

    // A wallpaper: 64 x 64, its left half one colour and its right half another.
    const Rgb left{220, 180, 40}, right{90, 40, 140};
    const Pixmap tile = XCreatePixmap(d, root, 64, 64, DefaultDepth(d, DefaultScreen(d)));
    const GC gc = XCreateGC(d, tile, 0, nullptr);
    XSetForeground(d, gc, painter->pixel(left));
    XFillRectangle(d, tile, gc, 0, 0, 32, 64);
    XSetForeground(d, gc, painter->pixel(right));
    XFillRectangle(d, tile, gc, 32, 0, 32, 64);
    XFreeGC(d, gc);
    XSetWindowBackgroundPixmap(d, root, tile);
    XChangeProperty(d, root, wallpaperName, XA_PIXMAP, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&tile), 1);
    XClearWindow(d, root);
    XSync(d, False);
    // Tiled from the root's corner: x % 64 below 32 is the left half.
    const struct {
        const char* where;
        int x, y;
        Rgb colour;
    } tiles[] = {
        {"bare desktop, a left half", 1680, 1000, left},
        {"bare desktop, a right half", 1712, 1000, right},
        {"under the banner, a left half", 1232, 350, left},
        {"under the banner, a right half", 1264, 350, right},
        {"under a drawn line, a left half", 464, 704, left},
        {"under a drawn line, a right half", 496, 704, right},
        {"a window that stays", 300, 300, red},
    };
    auto tiled = collector.waitFor([&](const dispatch::PixelBuffer& p) {
        return std::all_of(std::begin(tiles), std::end(tiles), [&](const auto& k) { return near(p, k.x, k.y, k.colour); });
    });
    ASSERT_TRUE(tiled);
    for (const auto& k : tiles) EXPECT_TRUE(near(*tiled, k.x, k.y, k.colour)) << k.where;
    saveScreen(d, "desktop-wallpaper-host-screen");
    savePicture(*tiled, "desktop-wallpaper-viewer-picture");
    c->stop().get();
    XFreePixmap(d, tile);
}

// The box around the dark pixels of a picture: a black shape on white.
struct Extent {
    int width = 0, height = 0;
};
Extent darkExtent(const dispatch::PixelBuffer& p) {
    int left = p.width(), right = -1, top = p.height(), bottom = -1;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x)
            if (p.luma()[y * p.lumaStride() + x] < 126) {  // halfway between video black and white
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (right < 0) return {};
    return {right - left + 1, bottom - top + 1};
}

// A display of 4:3 streamed to a viewer of 16:10 comes fitted, its shape kept: a circle on it stays
// round at a first start, after a new size and after the display's mode changes. A capture that
// runs through the mode change goes on giving idle samples of the new picture on the still screen,
// which is what serves a keyframe asked for after loss.
TEST(X11CaptureShape, ACircleStaysRoundInAStreamOfAnotherShape) {
    std::string why;
    const auto server = OrbenvaileMediaTesting::Xvfb::start(1024, 768, why);
    if (!server) GTEST_SKIP() << why;
    Painter painter(server->display());
    ASSERT_TRUE(painter.d);
    Display* d = painter.d;
    const Window root = DefaultRootWindow(d);
    // A black circle 400 across on white, kept as the window's background so it survives a mode change.
    const Pixmap back = XCreatePixmap(d, root, 1024, 768, DefaultDepth(d, DefaultScreen(d)));
    const GC gc = XCreateGC(d, back, 0, nullptr);
    XSetForeground(d, gc, painter.pixel({255, 255, 255}));
    XFillRectangle(d, back, gc, 0, 0, 1024, 768);
    XSetForeground(d, gc, painter.pixel({0, 0, 0}));
    XFillArc(d, back, gc, 200, 70, 400, 400, 0, 360 * 64);
    XFreeGC(d, gc);
    const Window canvas = painter.window(root, 0, 0, 1024, 768, {255, 255, 255});
    XSetWindowBackgroundPixmap(d, canvas, back);
    XClearWindow(d, canvas);
    XSync(d, False);

    X11ScreenSource source(X11CaptureOptions{server->display(), nullptr});
    const auto display = CaptureDisplay::all(source).front();
    ASSERT_EQ(display.pixelWidth, 1024);
    ASSERT_EQ(display.pixelHeight, 768);
    std::mutex m;
    std::condition_variable cv;
    dispatch::PixelBufferRef newest;
    dispatch::SystemExecutors executors;
    auto queue = executors.makeExecutor(dispatch::QueueName{"test.capture", "test-capture"});
    const auto open = [&](int width, int height) {
        ScreenStreamOutput output;
        output.screenQueue = output.audioQueue = queue.get();
        output.onScreen = [&](const ScreenSample& sample) {
            if (!sample.picture) return;
            std::lock_guard g(m);
            newest = sample.picture;
            cv.notify_all();
        };
        ContentFilter filter;
        filter.display = display.id;
        StreamConfiguration configuration;
        configuration.width = width;
        configuration.height = height;
        configuration.framesPerSecond = 30;
        return source.startStream(filter, configuration, output);
    };

    struct Step {
        const char* what;
        VideoSize picture;
        double diameter;  // the circle's, scaled with the display
    };
    const auto check = [&](const Step& step) {
        SCOPED_TRACE(step.what);
        dispatch::PixelBufferRef picture;
        {
            std::unique_lock lock(m);
            cv.wait_for(lock, 10s, [&] {
                return newest && newest->width() == step.picture.width && newest->height() == step.picture.height &&
                       darkExtent(*newest).width > 0;
            });
            picture = newest;
        }
        ASSERT_TRUE(picture);
        EXPECT_EQ((VideoSize{picture->width(), picture->height()}), step.picture);
        const auto circle = darkExtent(*picture);
        EXPECT_NEAR(circle.width, step.diameter, 2);
        EXPECT_NEAR(circle.height, step.diameter, 2);
        EXPECT_LE(std::abs(circle.width - circle.height), 2) << circle.width << " x " << circle.height;
        std::string name = step.what;
        for (auto& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '-';
        savePicture(*picture, "shape-" + name);
    };

    // Streamed at 1024 x 640 from the start.
    auto first = open(1024, 640);
    check({"a first start", {852, 640}, 400 * 640 / 768.0});
    first->stop();

    // A capture at 1024 x 640 that stays running through the mode change below.
    struct Handed {
        dispatch::PixelBufferRef picture;
        std::vector<VideoSize> idles;  // the size of each idle sample's picture
    } handed;
    ScreenCapture capture(source, executors, display, 1024, 640, 30, false, false, {}, {});
    capture.setOnFrame([&](const dispatch::PixelBufferRef& p, std::int64_t) {
        std::lock_guard g(m);
        handed.picture = p;
        cv.notify_all();
    });
    capture.setOnIdle([&](const dispatch::PixelBufferRef& p) {
        std::lock_guard g(m);
        handed.idles.push_back({p->width(), p->height()});
        cv.notify_all();
    });
    // Idle samples of a picture of `size` keep coming: a few of them after its picture came.
    const auto idlesOf = [&](VideoSize size) {
        std::unique_lock lock(m);
        if (!cv.wait_for(lock, 10s, [&] {
                return handed.picture && VideoSize{handed.picture->width(), handed.picture->height()} == size;
            }))
            return ::testing::AssertionFailure() << "no picture of " << size.width << "x" << size.height;
        const std::size_t from = handed.idles.size();
        // At 30 a second: three idle samples take a tenth of a second on a still screen.
        const bool came = cv.wait_for(lock, 10s, [&] {
            return std::count(handed.idles.begin() + static_cast<std::ptrdiff_t>(from), handed.idles.end(), size) >= 3;
        });
        if (came) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no idle samples of " << size.width << "x" << size.height << " ("
                                             << handed.idles.size() - from << " idle samples in all)";
    };
    capture.start().get();
    EXPECT_TRUE(idlesOf({852, 640}));
    EXPECT_EQ(capture.pictureSize(), (VideoSize{852, 640}));
    // At the display's size first, then at 1024 x 640; then the display's mode changes under it.
    {
        std::lock_guard g(m);
        newest.reset();
    }
    auto stream = open(1024, 768);
    check({"the display's size", {1024, 768}, 400});
    StreamConfiguration smaller;
    smaller.width = 1024;
    smaller.height = 640;
    smaller.framesPerSecond = 30;
    stream->updateConfiguration(smaller);
    check({"a new configuration", {852, 640}, 400 * 640 / 768.0});
    ASSERT_TRUE(OrbenvaileMediaTesting::setFirstOutputMode(d, 960, 540));
    // The stream on its own fits the new mode inside the size it was given; the capture's size
    // follows the mode, so its pictures are never larger than the display.
    check({"a mode of 960 x 540", {1024, 576}, 400 * 1024 / 960.0});
    EXPECT_TRUE(idlesOf({960, 540})) << "the capture running through the mode change";
    {
        std::lock_guard g(m);
        const auto circle = darkExtent(*handed.picture);
        EXPECT_LE(std::abs(circle.width - circle.height), 2) << circle.width << " x " << circle.height;
    }
    // The size the host logs and compares is that of the pictures sent, with the display in the
    // mode it has now; started again, the same.
    EXPECT_EQ(capture.pictureSize(), (VideoSize{960, 540}));
    EXPECT_EQ(capture.display(), (CaptureDisplay{display.id, 960, 540, display.isMain}));
    capture.pause().get();
    capture.start().get();
    EXPECT_EQ(capture.pictureSize(), (VideoSize{960, 540})) << "started again, before a picture";
    EXPECT_TRUE(idlesOf({960, 540})) << "started again";
    capture.stop().get();
    stream->stop();
    queue.reset();
    XFreePixmap(d, back);
}

// The display's mode changes under a running capture, to one smaller than the viewer's box and to
// one larger: the pictures sent after it are those a start on the display in its new mode sends,
// never larger than the display, nor, for h264, than its encoder takes.
TEST(X11CaptureModeChange, ThePicturesSentFollowTheDisplaysNewMode) {
    std::string why;
    // The screen holds the largest mode; the output shows smaller ones.
    const auto server = OrbenvaileMediaTesting::Xvfb::start(5120, 2880, why);
    if (!server) GTEST_SKIP() << why;
    Painter painter(server->display());
    ASSERT_TRUE(painter.d);
    Display* d = painter.d;
    const Window canvas = painter.window(DefaultRootWindow(d), 0, 0, 1920, 1080, {255, 255, 255});
    XSync(d, False);
    X11ScreenSource source(X11CaptureOptions{server->display(), nullptr});
    dispatch::SystemExecutors executors;

    struct Row {
        const char* name;
        VideoSize mode;
        VideoSize bound;  // the viewer's
        VideoSize newMode;
        VideoSize before;
        VideoSize after;
        std::optional<VideoCodec> codec = std::nullopt;
    };
    constexpr int any = std::numeric_limits<int>::max();  // a viewer that gave no size
    const Row rows[] = {
        {"a mode smaller than the box", {1024, 768}, {1024, 640}, {960, 540}, {852, 640}, {960, 540}},
        {"a mode larger than the box", {960, 540}, {1024, 640}, {1920, 1080}, {960, 540}, {1024, 576}},
        {"5K for h264, a viewer without a size", {1920, 1080}, {any, any}, {5120, 2880}, {1920, 1080}, {4096, 2304},
         VideoCodec::h264},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(OrbenvaileMediaTesting::setFirstOutputMode(d, r.mode.width, r.mode.height));
        std::vector<CaptureDisplay> displays;
        for (int i = 0; i < 500; ++i) {
            displays = CaptureDisplay::all(source);
            if (!displays.empty() && VideoSize{displays[0].pixelWidth, displays[0].pixelHeight} == r.mode) break;
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_FALSE(displays.empty());
        const CaptureDisplay display = displays.front();
        ASSERT_EQ((VideoSize{display.pixelWidth, display.pixelHeight}), r.mode);
        // As the host starts a stream: the smaller of display and viewer, each way, for the codec.
        const VideoSize box = fitted(VideoCodec::h264, std::min(r.mode.width, r.bound.width),
                                     std::min(r.mode.height, r.bound.height));
        // Before the capture, which a failed assertion stops as it goes.
        OrbenvaileMediaTesting::SentSizes sent;
        ScreenCapture capture(source, executors, display, box.width, box.height, 30, false, false, {}, {}, r.bound);
        if (r.codec) capture.setCodec(*r.codec);
        capture.setOnFrame([&](const dispatch::PixelBufferRef& p, std::int64_t) { sent.add({p->width(), p->height()}); });
        // The screen changes, so that the capture has something new to send.
        int shade = 0;
        const auto nudge = [&] {
            shade = (shade + 40) % 200;
            painter.recolour(canvas, {255, 255 - shade, 255});
        };
        capture.start().get();
        ASSERT_TRUE(sent.waitFor(r.before, 0, 1, 10s, nudge)) << "no picture of the first mode";
        EXPECT_EQ(capture.pictureSize(), r.before);
        const std::size_t changedAt = sent.count();
        ASSERT_TRUE(OrbenvaileMediaTesting::setFirstOutputMode(d, r.newMode.width, r.newMode.height));
        ASSERT_TRUE(sent.waitFor(r.after, changedAt, 8, 10s, nudge))
            << "no pictures of the new mode; sent:" << sent.runsSince(changedAt);
        capture.stop().get();
        const auto since = sent.since(changedAt);
        // Pictures of the mode before may still have been on their way; any other size is a fault.
        const auto counted = OrbenvaileMediaTesting::afterModeChange(since, r.before, r.after);
        EXPECT_EQ(counted.others, 0u) << "pictures of another size after the mode change:" << sent.runsSince(changedAt);
        EXPECT_EQ(counted.oldAfterNew, 0u) << "a picture of the old mode after the new:" << sent.runsSince(changedAt);
        EXPECT_LE(r.after.width, r.newMode.width);
        EXPECT_LE(r.after.height, r.newMode.height);
        if (r.codec) {
            EXPECT_EQ(fitted(*r.codec, r.after.width, r.after.height), r.after);
        }
        EXPECT_EQ(capture.pictureSize(), r.after);
        EXPECT_EQ(capture.display(), (CaptureDisplay{display.id, r.newMode.width, r.newMode.height, display.isMain}));
        std::cout << "X11 " << r.mode.width << "x" << r.mode.height << " -> " << r.newMode.width << "x"
                  << r.newMode.height << " with box "
                  << (r.bound.width == any ? std::string("none")
                                           : std::to_string(r.bound.width) + "x" + std::to_string(r.bound.height))
                  << ": sent " << r.before.width << "x" << r.before.height << " before; after: " << counted.following
                  << " of " << since.size() << " at " << r.after.width << "x" << r.after.height << ", " << counted.late
                  << " late of the old mode" << std::endl;
    }
}

TEST_F(X11Capture, KeyCodesMatchTheServerKeymap) {
    const struct {
        int usage;
        KeySym keysym;
    } cases[] = {{4, XK_a},           {29, XK_z},         {30, XK_1},         {39, XK_0},
                 {40, XK_Return},     {41, XK_Escape},    {42, XK_BackSpace}, {43, XK_Tab},
                 {44, XK_space},      {49, XK_backslash}, {53, XK_grave},     {57, XK_Caps_Lock},
                 {58, XK_F1},         {69, XK_F12},       {73, XK_Insert},    {76, XK_Delete},
                 {79, XK_Right},      {82, XK_Up},        {84, XK_KP_Divide}, {88, XK_KP_Enter},
                 {224, XK_Control_L}, {225, XK_Shift_L},  {226, XK_Alt_L},    {227, XK_Super_L},
                 {229, XK_Shift_R},   {231, XK_Super_R}};
    for (const auto& c : cases)
        EXPECT_EQ(KeyCodes::xKeyCodeForHidUsage(c.usage), XKeysymToKeycode(painter->d, c.keysym)) << c.usage;
}

}  // namespace
}  // namespace OrbenvaileMedia::x11
