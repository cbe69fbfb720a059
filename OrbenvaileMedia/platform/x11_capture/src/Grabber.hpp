// Reads one output's picture from the X server: the root window through XShm, or, while the
// filter leaves windows out, the shown top-level windows composed from their Composite pixmaps,
// each cut to its shape. Leaving windows out, the desktop shows under them as the person sees it:
// the wallpaper a setter published on the root, else the root as it shows where no window covers
// it (remembered, so what a left-out window covers keeps it). Showing only some applications,
// nothing else shows (black).
// The cursor is blended in when asked; the result is converted to NV12. One thread at a time.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrender.h>

#include <memory>
#include <optional>
#include <vector>

#include "Nv12Converter.hpp"
#include "OrbenvaileMedia/ScreenSource.hpp"
#include "XConnection.hpp"
#include "XScreen.hpp"

namespace OrbenvaileMedia::x11 {

// Throws ScreenSourceError unless the server has what capture needs.
void checkServer(XConnection& x);

class Grabber {
public:
    Grabber(XConnection& x, const Output& output, const ContentFilter& filter, const StreamConfiguration& configuration);
    ~Grabber();
    Grabber(const Grabber&) = delete;
    Grabber& operator=(const Grabber&) = delete;

    void setOutput(const Output& output);
    void setFilter(const ContentFilter& filter);
    void setConfiguration(const StreamConfiguration& configuration);
    bool composing() const { return composing_; }

    // Throws ScreenSourceError when the server refuses the read.
    dispatch::PixelBufferRef grab();
    // The windows the last composed picture was made of (frame ids).
    const std::vector<Window>& composedWindows() const { return composed_; }

private:
    void makeImage();
    void releaseImage();
    void makeConverter();
    void makeTarget();
    void releaseTarget();
    void compose();
    void drawDesktop(const std::vector<TopLevel>& windows);
    bool drawWallpaper();
    void drawCursor();

    XConnection& x_;
    Output output_;
    ContentFilter filter_;
    StreamConfiguration configuration_;
    bool composing_ = false;
    bool redirected_ = false;

    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{};
    bool usesShm_ = false;
    Pixmap target_ = 0;
    Picture targetPicture_ = 0;
    Pixmap desktop_ = 0;            // the root as last seen where no window covered it
    Picture desktopPicture_ = 0;
    std::optional<unsigned long> desktopFill_;  // the root's pixel last seen, under what was never seen
    std::vector<Window> composed_;
    std::unique_ptr<Nv12Converter> converter_;
};

}  // namespace OrbenvaileMedia::x11
