// Screen capture on X11. Displays are the XRandR outputs that show a mode (the primary output is
// the main display). A stream reads its output's rectangle of the root window through XShm at the
// frame rate, draws the XFixes cursor in when asked, and converts to NV12 (BT.709 video range),
// scaling with libswscale where the stream asks for another size. No damage (XDamage) since the last picture gives an idle sample. RandR
// events move or resize the read rectangle; an output that goes away stops the stream.
//
// While the filter leaves windows out, pictures are composed instead: the top-level windows the
// filter shows are drawn from their Composite pixmaps (automatic redirection) in stacking order
// with XRender onto black, so a window left out is gone and what it covered shows.
//
// System sound comes from a SystemAudioInput (the desktop's monitor input), shared by every stream
// that asks for sound; this application's own playback is part of it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "OrbenvaileMedia/ScreenSource.hpp"
#include "dispatch/PixelBuffer.hpp"

namespace OrbenvaileMedia::x11 {

class XConnection;
class Grabber;
class AudioFanOut;

struct X11CaptureOptions {
    std::string display;                           // empty: $DISPLAY
    std::shared_ptr<SystemAudioInput> systemAudio;  // none: streams carry no sound
};

class X11ScreenSource final : public ScreenSource {
public:
    // Throws ScreenSourceError when the display cannot be opened or lacks XShm, XDamage, XFixes,
    // Composite or XRender, or its pixels are not 24-bit TrueColor.
    explicit X11ScreenSource(X11CaptureOptions options = {});
    ~X11ScreenSource() override;

    DisplayList displays() override;
    ShareableContent content() override;
    std::shared_ptr<ScreenStream> startStream(const ContentFilter& filter, const StreamConfiguration& configuration,
                                              ScreenStreamOutput output) override;

private:
    X11CaptureOptions options_;
    std::mutex mutex_;  // the query connection, one call at a time
    std::unique_ptr<XConnection> query_;
    std::shared_ptr<AudioFanOut> audio_;
};

// Reads and converts pictures synchronously on the calling thread, as a stream does at each beat:
// for benchmarks and tools.
class X11FrameGrabber {
public:
    X11FrameGrabber(const std::string& display, std::uint32_t output, const ContentFilter& filter,
                    const StreamConfiguration& configuration);
    ~X11FrameGrabber();
    X11FrameGrabber(const X11FrameGrabber&) = delete;
    X11FrameGrabber& operator=(const X11FrameGrabber&) = delete;

    dispatch::PixelBufferRef grab();

private:
    std::unique_ptr<XConnection> connection_;
    std::unique_ptr<Grabber> grabber_;
};

}  // namespace OrbenvaileMedia::x11
