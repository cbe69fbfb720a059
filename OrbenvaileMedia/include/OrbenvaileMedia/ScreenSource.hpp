// The platform seam of screen capture: the displays, the shareable windows and applications, and
// capture streams made from a content filter and a configuration (X11 on Linux, a fake in tests).
//
// Linux meanings, decided once: a display id is an XRandR output id and the main display is the
// primary output (the first one when none is primary); a window id is an X window id (the client
// window a window manager frames); an application's id is the WM_CLASS class and its name the
// WM_CLASS instance, with its process id from _NET_WM_PID. Screen recording is always allowed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "OrbenvaileMedia/Bytes.hpp"
#include "OrbenvaileMedia/CaptureDisplay.hpp"
#include "dispatch/Executor.hpp"
#include "dispatch/PixelBuffer.hpp"

namespace OrbenvaileMedia {

// An error the platform reported, passed on as it is, with its kind. `refusedByPerson`: the person
// at the computer refused to share the screen when the desktop asked them (its share dialog), their
// own stop and not a failure.
class ScreenSourceError : public std::runtime_error {
public:
    enum class Kind { failed, refusedByPerson };
    explicit ScreenSourceError(const std::string& what, Kind kind = Kind::failed)
        : std::runtime_error(what), kind_(kind) {}
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

struct CaptureApplication {
    std::string id;    // WM_CLASS class on X11
    std::string name;  // WM_CLASS instance on X11
    std::int32_t processId = 0;
    bool operator==(const CaptureApplication&) const = default;
};

struct CaptureWindow {
    std::uint32_t id = 0;
    std::optional<CaptureApplication> owner;
    bool operator==(const CaptureWindow&) const = default;
};

// What can be captured now: display ids, the on-screen windows in stacking order (bottom first)
// and the applications that own them.
struct ShareableContent {
    std::vector<std::uint32_t> displays;
    std::vector<CaptureWindow> windows;
    std::vector<CaptureApplication> applications;
};

// What a stream shows of one display. Including: only the listed applications' windows.
// Excluding: everything but the listed applications' windows, except the windows listed, which
// stay visible; with no application listed nothing is left out.
struct ContentFilter {
    enum class Mode { including, excluding };
    std::uint32_t display = 0;
    Mode mode = Mode::excluding;
    std::vector<CaptureApplication> applications;
    std::vector<std::uint32_t> exceptingWindows;
    bool operator==(const ContentFilter&) const = default;

    bool leavesNothingOut() const { return mode == Mode::excluding && applications.empty(); }
};

// Pictures are always NV12 in BT.709 video range, at most one per 1/fps seconds, with at most five
// waiting to be handled.
struct StreamConfiguration {
    int width = 0;
    int height = 0;
    int framesPerSecond = 0;
    bool showsCursor = false;
    bool capturesAudio = false;
    bool operator==(const StreamConfiguration&) const = default;

    // The size of the pictures a stream of a display this size sends: the display scaled to fit
    // inside width x height with its shape kept, with no bars, even and at least 2 x 2. Every
    // back-end sends this size, so what a viewer draws and where its clicks land match the display.
    VideoSize pictureSize(VideoSize display) const;
};

struct ScreenSample {
    enum class FrameStatus { complete, idle, blank, suspended, started, stopped };
    std::optional<FrameStatus> status;  // none: the sample carries no status and is ignored
    dispatch::PixelBufferRef picture;
    std::int64_t presentationTimeUs = 0;
};

// System sound as the platform hands it over: one byte buffer per channel (non-interleaved) or one
// buffer of interleaved frames.
struct AudioSample {
    bool isFloat = true;
    int bitsPerChannel = 32;
    bool nonInterleaved = false;
    int channelsPerFrame = 2;
    std::vector<Data> buffers;
    std::int64_t presentationTimeUs = 0;
};

class ScreenStream {
public:
    virtual ~ScreenStream() = default;
    // Each throws ScreenSourceError.
    virtual void updateConfiguration(const StreamConfiguration& configuration) = 0;
    virtual void updateFilter(const ContentFilter& filter) = 0;
    // Stops capturing; no sample, mode or stop is reported once this returns.
    virtual void stop() = 0;
};

// A stream that stopped by itself: what happened, for the owner to decide on, and the platform's
// words for the log. `endedByPerson`: the person ended the cast from the desktop (its sharing
// indicator, a revoke), which nothing may undo by starting it again. `endedByDesktop`: the desktop
// ended the cast without the person (its cast service went away, the monitor it showed); starting
// it again would ask the person anew, so nothing does that either.
struct StreamStop {
    enum class Kind { displayGone, endedByPerson, endedByDesktop, failed };
    Kind kind = Kind::failed;
    std::string error;
};

// Where a stream delivers: screen samples posted onto `screenQueue`, audio samples onto
// `audioQueue`, and a stop of its own on any thread. `onModeChanged` is called on the stream's own
// thread with the size of the display's mode before the first picture of each mode (the first
// picture of the stream too); the configuration it gives back is the one that picture and those
// after it are made with.
struct ScreenStreamOutput {
    dispatch::Executor* screenQueue = nullptr;
    dispatch::Executor* audioQueue = nullptr;
    std::function<void(const ScreenSample&)> onScreen;
    std::function<void(const AudioSample&)> onAudio;  // absent without audio
    std::function<void(const ScreenStream* stream, const StreamStop& stop)> onStopped;
    std::function<std::optional<StreamConfiguration>(VideoSize mode)> onModeChanged;  // none: keep it
};

class ScreenSource {
public:
    struct Display {
        std::uint32_t id = 0;
        std::optional<VideoSize> mode;  // none: no current mode
    };
    struct DisplayList {
        std::vector<Display> displays;  // in the system's order
        std::uint32_t mainDisplay = 0;
    };

    virtual ~ScreenSource() = default;
    virtual DisplayList displays() = 0;
    // Throws ScreenSourceError.
    virtual ShareableContent content() = 0;
    // Makes and starts a stream; throws ScreenSourceError.
    virtual std::shared_ptr<ScreenStream> startStream(const ContentFilter& filter,
                                                      const StreamConfiguration& configuration,
                                                      ScreenStreamOutput output) = 0;
};

// System sound for a capture (the desktop's monitor input on Linux): 48 kHz, stereo, 32-bit float
// interleaved, delivered on the input's own thread. This application's own playback is part of it.
class SystemAudioInput {
public:
    using OnSamples = std::function<void(const float* interleaved, std::size_t frames, std::int64_t presentationTimeUs)>;
    virtual ~SystemAudioInput() = default;
    // False when it cannot start.
    virtual bool start(OnSamples onSamples) = 0;
    // No samples once this returns.
    virtual void stop() = 0;
};

}  // namespace OrbenvaileMedia
