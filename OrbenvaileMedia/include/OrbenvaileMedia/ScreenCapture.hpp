// Captures one display through a ScreenSource at a chosen output size and frame rate, optionally
// with the system's sound, and hands out pictures, idle samples and sound through callbacks.
//
// Every operation that touches the stream runs strictly after the ones called before it, on one
// serial executor (the operation chain), and returns a future of its step: start, resize and
// restart carry their step's error; the others never fail. A step runs to its end even when its
// caller stops waiting. stop() marks the capture stopped at once, so steps still waiting in the
// chain do nothing when their turn comes.
//
// When the screen has not changed the source sends an idle sample; the capture then hands out the
// last complete picture again through onIdle, but only while it still has the current output size.
//
// When the display's mode changes under a running stream, the output size follows it as a start on
// the display in that mode has it: the smaller of the new mode and the last bound, each way (at
// least 320 x 200, even), fitted to the codec where one is set, so a picture is never larger than
// its display nor than its encoder takes, after a mode change as at the start. A resize fits the
// display inside the new bound, then to the codec, the same way.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OrbenvaileMedia/CaptureDisplay.hpp"
#include "OrbenvaileMedia/ScreenSource.hpp"
#include "OrbenvaileMedia/VideoCodec.hpp"
#include "dispatch/Executor.hpp"

namespace OrbenvaileMedia {

class CaptureError : public std::exception {
public:
    static CaptureError displayNotFound(std::uint32_t display);
    std::uint32_t display() const { return display_; }
    // "display 7 is not available for capture"
    const std::string& description() const { return description_; }
    const char* what() const noexcept override { return description_.c_str(); }

private:
    explicit CaptureError(std::uint32_t display);
    std::uint32_t display_;
    std::string description_;
};

class ScreenCapture {
public:
    using OnFrame = std::function<void(const dispatch::PixelBufferRef& picture, std::int64_t presentationTimeUs)>;
    using OnIdle = std::function<void(const dispatch::PixelBufferRef& lastPicture)>;
    using OnAudio = std::function<void(const std::vector<float>& interleaved, std::int64_t presentationTimeUs)>;
    using OnStopped = std::function<void(const StreamStop& stop)>;
    using OnResized = std::function<void(const CaptureDisplay& display, int width, int height)>;
    using ExcludedWindows = std::function<std::vector<std::uint32_t>()>;

    // Nothing starts here. `width` x `height` is the output size and, unless `bound` is given, the
    // first bound; `framesPerSecond` must fit in 32 bits.
    ScreenCapture(ScreenSource& source, dispatch::ExecutorFactory& executors, CaptureDisplay display, int width,
                  int height, int framesPerSecond, bool showsCursor, bool capturesAudio,
                  std::set<std::string> excludingApps, std::set<std::string> onlyApps,
                  std::optional<VideoSize> bound = std::nullopt);
    // Stops a running stream; steps still waiting finish without starting anything.
    ~ScreenCapture();
    ScreenCapture(const ScreenCapture&) = delete;
    ScreenCapture& operator=(const ScreenCapture&) = delete;

    // Always true on X11.
    static bool hasPermission();
    static bool requestPermission();

    // With the size of its mode as the stream last showed it (before a stream, as the source
    // listed it at the last start or resize).
    CaptureDisplay display() const;
    int width() const;
    int height() const;
    // The size of the pictures a stream sends: that of its whole pictures since the last start,
    // resize, restart or mode change; before the first of them, the display's mode fitted inside
    // width() x height() with its shape kept.
    VideoSize pictureSize() const;

    // Set before start(). onFrame and onIdle run on "orbenvaile.capture", onAudio on
    // "orbenvaile.capture.audio", onStopped where the source reports the stop, onResized (also
    // after a mode change of the display) on the operation chain. excludedWindows is called from
    // the chain whenever a filter is built.
    void setOnFrame(OnFrame onFrame);
    void setOnIdle(OnIdle onIdle);
    void setOnAudio(OnAudio onAudio);
    void setOnStopped(OnStopped onStopped);
    void setOnResized(OnResized onResized);
    void setExcludedWindows(ExcludedWindows excludedWindows);
    // The codec the pictures are encoded with; set before start(). A mode change and a resize fit
    // the output size to it, as the start's size was.
    void setCodec(VideoCodec codec);

    // Starts capturing; again only after pause() or a stop by the source. Throws ScreenSourceError
    // or CaptureError::displayNotFound through the future.
    std::future<void> start();
    // A new bound; the display fitted inside it, and to the codec where one is set, is applied and
    // reported through onResized when it changed.
    std::future<void> resize(int width, int height);
    // Moves to another display (also starting a paused or unstarted capture), fitted to the last
    // bound; with a size, at that size, which becomes the bound unless `bound` is given.
    std::future<void> restart(CaptureDisplay display, std::optional<VideoSize> size = std::nullopt,
                              std::optional<VideoSize> bound = std::nullopt);
    // Rebuilds the filter from fresh window lists.
    std::future<void> refreshFilter();
    // Replaces both application sets at once (at the call), then rebuilds the filter.
    std::future<void> setApps(std::set<std::string> excluded, std::set<std::string> only);
    // Stops the stream but stays startable.
    std::future<void> pause();
    // Stops for good.
    std::future<void> stop();

    // A one-shot timer on the capture executor.
    [[nodiscard]] dispatch::Timer later(dispatch::Micros delay, dispatch::Task task);

    struct State;

private:
    std::future<void> runInOrder(std::function<void()> step, bool passesError);

    std::shared_ptr<State> state_;
    std::unique_ptr<dispatch::Executor> queue_;
    std::unique_ptr<dispatch::Executor> audioQueue_;
    std::unique_ptr<dispatch::Executor> chain_;
};

// Interleaves equal-length channels (`count` of them, shortest length wins): element c + count * i
// is sample i of channel c.
std::vector<float> interleave(const std::vector<std::vector<float>>& channels);

}  // namespace OrbenvaileMedia
