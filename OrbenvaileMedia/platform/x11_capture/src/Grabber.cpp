#include "Grabber.hpp"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace OrbenvaileMedia::x11 {

void checkServer(XConnection& x) {
    Display* d = x.display();
    int major, minor, event, error;
    Bool pixmaps;
    if (!XShmQueryVersion(d, &major, &minor, &pixmaps)) throw ScreenSourceError("the X server has no MIT-SHM");
    if (!XDamageQueryExtension(d, &event, &error)) throw ScreenSourceError("the X server has no DAMAGE");
    if (!XFixesQueryExtension(d, &event, &error)) throw ScreenSourceError("the X server has no XFIXES");
    major = 0;
    minor = 2;
    if (!XCompositeQueryExtension(d, &event, &error) || !XCompositeQueryVersion(d, &major, &minor) ||
        (major == 0 && minor < 2))
        throw ScreenSourceError("the X server has no Composite 0.2");
    if (!XRenderQueryExtension(d, &event, &error)) throw ScreenSourceError("the X server has no RENDER");
    Visual* visual = DefaultVisual(d, x.screen());
    const int depth = DefaultDepth(d, x.screen());
    if ((depth != 24 && depth != 32) || visual->red_mask != 0xff0000 || visual->green_mask != 0xff00 ||
        visual->blue_mask != 0xff)
        throw ScreenSourceError("the X screen is not 24-bit TrueColor");
}

Grabber::Grabber(XConnection& x, const Output& output, const ContentFilter& filter,
                 const StreamConfiguration& configuration)
    : x_(x), output_(output), filter_(filter), configuration_(configuration) {
    makeImage();
    setFilter(filter);
}

Grabber::~Grabber() {
    releaseTarget();
    releaseImage();
    if (redirected_) XCompositeUnredirectSubwindows(x_.display(), x_.root(), CompositeRedirectAutomatic);
    x_.syncFailed();
}

void Grabber::makeImage() {
    Display* d = x_.display();
    const int w = output_.mode->width;
    const int h = output_.mode->height;
    image_ = XShmCreateImage(d, DefaultVisual(d, x_.screen()), DefaultDepth(d, x_.screen()), ZPixmap, nullptr, &shm_,
                             w, h);
    usesShm_ = false;
    if (image_) {
        shm_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * h, IPC_CREAT | 0600);
        if (shm_.shmid >= 0) {
            shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
            shm_.readOnly = False;
            if (shm_.shmaddr != reinterpret_cast<char*>(-1)) {
                XShmAttach(d, &shm_);
                usesShm_ = !x_.syncFailed();  // a server on another machine cannot share memory
            }
            // Gone once both sides have detached.
            shmctl(shm_.shmid, IPC_RMID, nullptr);
        }
        if (!usesShm_) {
            if (shm_.shmaddr && shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
            shm_ = {};
        }
    }
    makeConverter();
}

void Grabber::makeConverter() {
    // The display fitted inside the configured size, its shape kept: a viewer of another shape
    // draws it unstretched and its clicks land where it points.
    const int w = output_.mode->width, h = output_.mode->height;
    const VideoSize picture = configuration_.pictureSize({w, h});
    converter_ = std::make_unique<Nv12Converter>(w, h, picture.width, picture.height);
}

void Grabber::releaseImage() {
    if (!image_) return;
    if (usesShm_) {
        XShmDetach(x_.display(), &shm_);
        XSync(x_.display(), False);
        shmdt(shm_.shmaddr);
        image_->data = nullptr;
    }
    XDestroyImage(image_);
    image_ = nullptr;
    shm_ = {};
    usesShm_ = false;
}

void Grabber::makeTarget() {
    Display* d = x_.display();
    const int w = output_.mode->width, h = output_.mode->height;
    XRenderPictFormat* format = XRenderFindVisualFormat(d, DefaultVisual(d, x_.screen()));
    target_ = XCreatePixmap(d, x_.root(), w, h, DefaultDepth(d, x_.screen()));
    targetPicture_ = XRenderCreatePicture(d, target_, format, 0, nullptr);
    desktop_ = XCreatePixmap(d, x_.root(), w, h, DefaultDepth(d, x_.screen()));
    desktopPicture_ = XRenderCreatePicture(d, desktop_, format, 0, nullptr);
    const XRenderColor black{0, 0, 0, 0xffff};
    XRenderFillRectangle(d, PictOpSrc, desktopPicture_, &black, 0, 0, w, h);
    desktopFill_.reset();
}

void Grabber::releaseTarget() {
    Display* d = x_.display();
    if (targetPicture_) XRenderFreePicture(d, targetPicture_);
    if (target_) XFreePixmap(d, target_);
    if (desktopPicture_) XRenderFreePicture(d, desktopPicture_);
    if (desktop_) XFreePixmap(d, desktop_);
    targetPicture_ = desktopPicture_ = 0;
    target_ = desktop_ = 0;
}

void Grabber::setOutput(const Output& output) {
    const bool sizeChanged = !(output.mode == output_.mode);
    output_ = output;
    if (!sizeChanged) return;
    releaseTarget();
    releaseImage();
    makeImage();
    if (composing_) makeTarget();
}

void Grabber::setConfiguration(const StreamConfiguration& configuration) {
    const bool sizeChanged = configuration.width != configuration_.width || configuration.height != configuration_.height;
    configuration_ = configuration;
    if (sizeChanged) makeConverter();
}

void Grabber::setFilter(const ContentFilter& filter) {
    filter_ = filter;
    const bool compose = !filter.leavesNothingOut();
    if (compose == composing_) return;
    composing_ = compose;
    if (compose) {
        // Automatic redirection keeps the screen as it is and gives every top-level window a pixmap.
        if (!redirected_) XCompositeRedirectSubwindows(x_.display(), x_.root(), CompositeRedirectAutomatic);
        redirected_ = true;
        makeTarget();
    } else {
        releaseTarget();
        if (redirected_) XCompositeUnredirectSubwindows(x_.display(), x_.root(), CompositeRedirectAutomatic);
        redirected_ = false;
        composed_.clear();
    }
    x_.syncFailed();
}

namespace {

// What a window shows of itself on the root: its bounding shape (the whole window when it has
// none), moved to where it is, less (dx, dy).
XserverRegion shapeOf(Display* d, const TopLevel& window, int dx, int dy) {
    const XserverRegion region = XFixesCreateRegionFromWindow(d, window.frame, WindowRegionBounding);
    XFixesTranslateRegion(d, region, window.x + window.border - dx, window.y + window.border - dy);
    return region;
}

// The pixmap named by the first of the root's properties `names` that holds one.
Pixmap pixmapProperty(XConnection& x, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        Pixmap found = 0;
        if (XGetWindowProperty(x.display(), x.root(), x.atom(name), 0, 1, False, XA_PIXMAP, &type, &format, &items,
                               &after, &data) == Success &&
            type == XA_PIXMAP && format == 32 && items == 1 && data)
            found = static_cast<Pixmap>(*reinterpret_cast<unsigned long*>(data));
        if (data) XFree(data);
        if (found) return found;
    }
    return 0;
}

}  // namespace

bool Grabber::drawWallpaper() {
    Display* d = x_.display();
    // Where wallpaper setters (and the desktops that draw one) leave it for others to draw.
    const Pixmap wallpaper = pixmapProperty(x_, {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"});
    if (!wallpaper) return false;
    Window root;
    int px, py;
    unsigned int pw = 0, ph = 0, border, depth = 0;
    x_.syncFailed();
    // A setter that went may have left its id behind, no longer a pixmap.
    if (!XGetGeometry(d, wallpaper, &root, &px, &py, &pw, &ph, &border, &depth) || x_.syncFailed() ||
        depth != static_cast<unsigned>(DefaultDepth(d, x_.screen())) || pw == 0 || ph == 0)
        return false;
    XRenderPictureAttributes tiled{};
    tiled.repeat = RepeatNormal;
    const Picture picture = XRenderCreatePicture(d, wallpaper, XRenderFindVisualFormat(d, DefaultVisual(d, x_.screen())),
                                                 CPRepeat, &tiled);
    // Tiled from the root's corner, as the root draws it.
    XRenderComposite(d, PictOpSrc, picture, None, targetPicture_, output_.x, output_.y, 0, 0, 0, 0,
                     output_.mode->width, output_.mode->height);
    XRenderFreePicture(d, picture);
    return !x_.syncFailed();
}

void Grabber::drawDesktop(const std::vector<TopLevel>& windows) {
    if (drawWallpaper()) return;
    Display* d = x_.display();
    const int w = output_.mode->width, h = output_.mode->height;
    // Where the root shows now: the output less every window on it, left out or not.
    XRectangle whole{0, 0, static_cast<unsigned short>(w), static_cast<unsigned short>(h)};
    const XserverRegion bare = XFixesCreateRegion(d, &whole, 1);
    for (const auto& window : windows) {
        const XserverRegion shape = shapeOf(d, window, output_.x, output_.y);
        XFixesSubtractRegion(d, bare, bare, shape);
        XFixesDestroyRegion(d, shape);
    }
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(d, bare, &count);
    if (count > 0) {
        // The root's own colour for what was never seen, kept until the root shows another.
        if (XImage* one = XGetImage(d, x_.root(), output_.x + rects[0].x, output_.y + rects[0].y, 1, 1, AllPlanes,
                                    ZPixmap)) {
            const unsigned long pixel = XGetPixel(one, 0, 0);
            XDestroyImage(one);
            if (desktopFill_ != pixel) {
                desktopFill_ = pixel;
                const XRenderColor colour{static_cast<unsigned short>(((pixel >> 16) & 0xff) * 257),
                                          static_cast<unsigned short>(((pixel >> 8) & 0xff) * 257),
                                          static_cast<unsigned short>((pixel & 0xff) * 257), 0xffff};
                XRenderFillRectangle(d, PictOpSrc, desktopPicture_, &colour, 0, 0, w, h);
            }
        }
        XRenderPictureAttributes include{};
        include.subwindow_mode = IncludeInferiors;
        const Picture root = XRenderCreatePicture(d, x_.root(), XRenderFindVisualFormat(d, DefaultVisual(d, x_.screen())),
                                                  CPSubwindowMode, &include);
        XFixesSetPictureClipRegion(d, desktopPicture_, 0, 0, bare);
        XRenderComposite(d, PictOpSrc, root, None, desktopPicture_, output_.x, output_.y, 0, 0, 0, 0, w, h);
        XFixesSetPictureClipRegion(d, desktopPicture_, 0, 0, None);
        XRenderFreePicture(d, root);
    }
    if (rects) XFree(rects);
    XFixesDestroyRegion(d, bare);
    XRenderComposite(d, PictOpSrc, desktopPicture_, None, targetPicture_, 0, 0, 0, 0, 0, 0, w, h);
}

void Grabber::compose() {
    Display* d = x_.display();
    const auto windows = topLevels(x_);
    if (filter_.mode == ContentFilter::Mode::excluding) {
        drawDesktop(windows);
    } else {
        const XRenderColor black{0, 0, 0, 0xffff};
        XRenderFillRectangle(d, PictOpSrc, targetPicture_, &black, 0, 0, output_.mode->width, output_.mode->height);
    }
    composed_.clear();
    for (const auto& window : windows) {
        if (!shows(filter_, window)) continue;
        if (window.x + window.width <= output_.x || window.y + window.height <= output_.y ||
            window.x >= output_.x + output_.mode->width || window.y >= output_.y + output_.mode->height)
            continue;
        XRenderPictFormat* format = XRenderFindVisualFormat(d, window.visual);
        if (!format) continue;
        const Pixmap pixmap = XCompositeNameWindowPixmap(d, window.frame);
        XRenderPictureAttributes attributes{};
        attributes.subwindow_mode = IncludeInferiors;
        const Picture picture = XRenderCreatePicture(d, pixmap, format, CPSubwindowMode, &attributes);
        const bool hasAlpha = format->type == PictTypeDirect && format->direct.alphaMask;
        // A shaped window shows only its shape; the rest of its pixmap is not on screen.
        const XserverRegion shape = shapeOf(d, window, output_.x, output_.y);
        XFixesSetPictureClipRegion(d, targetPicture_, 0, 0, shape);
        XRenderComposite(d, hasAlpha ? PictOpOver : PictOpSrc, picture, None, targetPicture_, 0, 0, 0, 0,
                         window.x - output_.x, window.y - output_.y, window.width, window.height);
        XFixesSetPictureClipRegion(d, targetPicture_, 0, 0, None);
        XFixesDestroyRegion(d, shape);
        XRenderFreePicture(d, picture);
        XFreePixmap(d, pixmap);
        composed_.push_back(window.frame);
    }
}

void Grabber::drawCursor() {
    XFixesCursorImage* cursor = XFixesGetCursorImage(x_.display());
    if (!cursor) return;
    auto* pixels = reinterpret_cast<std::uint8_t*>(image_->data);
    const int stride = image_->bytes_per_line;
    const int left = cursor->x - cursor->xhot - output_.x;
    const int top = cursor->y - cursor->yhot - output_.y;
    for (int cy = 0; cy < cursor->height; ++cy) {
        const int py = top + cy;
        if (py < 0 || py >= image_->height) continue;
        for (int cx = 0; cx < cursor->width; ++cx) {
            const int px = left + cx;
            if (px < 0 || px >= image_->width) continue;
            // Premultiplied ARGB in the low 32 bits.
            const auto argb = static_cast<std::uint32_t>(cursor->pixels[cy * cursor->width + cx]);
            const std::uint32_t a = argb >> 24;
            if (a == 0) continue;
            std::uint8_t* p = pixels + py * stride + px * 4;
            const std::uint32_t keep = 255 - a;
            p[0] = static_cast<std::uint8_t>((argb & 0xff) + (p[0] * keep + 127) / 255);
            p[1] = static_cast<std::uint8_t>(((argb >> 8) & 0xff) + (p[1] * keep + 127) / 255);
            p[2] = static_cast<std::uint8_t>(((argb >> 16) & 0xff) + (p[2] * keep + 127) / 255);
        }
    }
    XFree(cursor);
}

dispatch::PixelBufferRef Grabber::grab() {
    Display* d = x_.display();
    const Drawable source = composing_ ? target_ : x_.root();
    const int sx = composing_ ? 0 : output_.x;
    const int sy = composing_ ? 0 : output_.y;
    if (composing_) compose();
    if (usesShm_) {
        if (!XShmGetImage(d, source, image_, sx, sy, AllPlanes)) {
            x_.syncFailed();
            throw ScreenSourceError("the X server refused to read the screen");
        }
    } else {
        if (image_) XDestroyImage(image_);
        image_ = XGetImage(d, source, sx, sy, output_.mode->width, output_.mode->height, AllPlanes, ZPixmap);
        if (!image_) {
            x_.syncFailed();
            throw ScreenSourceError("the X server refused to read the screen");
        }
    }
    if (configuration_.showsCursor) drawCursor();
    return converter_->convert(reinterpret_cast<const std::uint8_t*>(image_->data), image_->bytes_per_line);
}

}  // namespace OrbenvaileMedia::x11
