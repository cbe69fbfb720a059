#include "MovingWindow.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace OrbenvaileStreaming::testing {

struct MovingWindow::X {
    Display* d = nullptr;
    Window window = 0;
};

MovingWindow::MovingWindow(const std::string& display) : x_(std::make_unique<X>()) {
    Display* d = x_->d = XOpenDisplay(display.c_str());
    const int w = 480, h = 320;
    const Window root = DefaultRootWindow(d);
    const Pixmap picture = XCreatePixmap(d, root, w, h, static_cast<unsigned>(DefaultDepth(d, DefaultScreen(d))));
    const GC gc = XCreateGC(d, picture, 0, nullptr);
    for (int x = 0; x < w; x += 8) {  // a colour ramp in bars, with white stripes over it
        const unsigned long level = static_cast<unsigned long>(x * 255 / w);
        XSetForeground(d, gc, level << 16 | (255 - level) << 8 | 0x60);
        XFillRectangle(d, picture, gc, x, 0, 8, h);
    }
    XSetForeground(d, gc, 0xffffff);
    for (int y = 20; y < h; y += 60) XFillRectangle(d, picture, gc, 20, y, w - 40, 16);
    XFreeGC(d, gc);
    // The picture is the window's background, so the server draws it wherever the window goes.
    XSetWindowAttributes a{};
    a.background_pixmap = picture;
    a.override_redirect = True;
    x_->window = XCreateWindow(d, root, 100, 200, w, h, 0, CopyFromParent, InputOutput, CopyFromParent,
                               CWBackPixmap | CWOverrideRedirect, &a);
    XFreePixmap(d, picture);
    XMapWindow(d, x_->window);
    XSync(d, False);
}

MovingWindow::~MovingWindow() { XCloseDisplay(x_->d); }

void MovingWindow::moveTo(int step) {
    XMoveWindow(x_->d, x_->window, 100 + (step * 23) % 1200, 200 + (step * 11) % 500);
    XSync(x_->d, False);
}

}  // namespace OrbenvaileStreaming::testing
