// What the host side needs of the media pipeline to show this screen to one viewer: the displays,
// the screen-recording permission, and a stream (a screen capture feeding an encoder pipeline into
// the engine's transport of that session). The real one is built on the media module's capture
// and host pipeline; tests use a fake.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrbenvaileMedia/CaptureDisplay.hpp"
#include "OrbenvaileMedia/HostPipeline.hpp"
#include "OrbenvaileMedia/HostVideoTransport.hpp"
#include "OrbenvaileMedia/ScreenSource.hpp"
#include "OrbenvaileMedia/VideoCodec.hpp"
#include "dispatch/Executor.hpp"

namespace Orbenvaile::live {

// One stream as the host side decided it.
struct StreamPlan {
    std::uint64_t session = 0;
    OrbenvaileMedia::VideoCodec codec = OrbenvaileMedia::VideoCodec::h264;
    OrbenvaileMedia::CaptureDisplay display;
    int width = 0;  // the capture size, fitted to the codec
    int height = 0;
    // The viewer's size, into which the capture fits its display's new mode when the mode
    // changes; none: the display's own size, whatever its mode.
    std::optional<OrbenvaileMedia::VideoSize> bound;
    int framesPerSecond = 60;
    // The viewer hears this computer: the capture takes the system's sound and the pipeline
    // encodes it.
    bool systemSound = false;
    // Read by the capture whenever it builds its filter, on its own thread.
    std::function<std::vector<std::uint32_t>()> excludedWindows;
    // On the pipeline's thread: the display the capture shows, with its mode as the pictures show
    // it, with the size of each new encoder (again when the capture moved to a display of the
    // same size), and errors.
    std::function<void(const OrbenvaileMedia::CaptureDisplay& display, int width, int height)> onEncodedSize;
    std::function<void(const std::string& error)> onError;
    // On any thread: the capture stopped by itself (its display went away, the person ended the
    // cast, it broke), with what kind of stop it was and the platform's words.
    std::function<void(const OrbenvaileMedia::StreamStop& stop)> onStopped;
};

// A capture's start or move that did not go through: the platform's words, and whether the person
// at this computer refused to share when the desktop asked them (their own stop, not a failure).
struct CaptureStartFailure {
    // Not explicit: a failure is made from its words alone.
    CaptureStartFailure(std::string error, bool refusedByPerson = false)
        : error(std::move(error)), refusedByPerson(refusedByPerson) {}
    std::string error;
    bool refusedByPerson = false;
    bool operator==(const CaptureStartFailure&) const = default;
};

class HostStream {
public:
    virtual ~HostStream() = default;
    virtual OrbenvaileMedia::VideoCodec codec() const = 0;
    // The display the capture shows, or moves to.
    virtual std::uint32_t display() const = 0;
    // The size of the pictures the capture sends (its display fitted inside its output size), once
    // its last start or move has gone through.
    virtual OrbenvaileMedia::VideoSize size() const = 0;
    // Starts the capture, also again after it stopped by itself; `done` gets none or the failure,
    // once, on any thread.
    virtual void start(std::function<void(std::optional<CaptureStartFailure> failure)> done) = 0;
    // Moves the capture to another display at the given size, also one that stopped by itself;
    // `done` as for start.
    virtual void restart(const OrbenvaileMedia::CaptureDisplay& display, OrbenvaileMedia::VideoSize size,
                         std::function<void(std::optional<CaptureStartFailure> failure)> done) = 0;
    // Stops the pipeline now and the capture soon after.
    virtual void stop() = 0;
    // The capture's filter from fresh window lists; a new size bound. Both in the background.
    virtual void refreshFilter() = 0;
    virtual void resize(int width, int height) = 0;
};

class HostMedia {
public:
    virtual ~HostMedia() = default;
    virtual bool hasPermission() = 0;
    virtual bool requestPermission() = 0;
    // Main display first.
    virtual std::vector<OrbenvaileMedia::CaptureDisplay> displays() = 0;
    // A stream that is made but not started.
    virtual std::shared_ptr<HostStream> open(const StreamPlan& plan,
                                             std::shared_ptr<OrbenvaileMedia::HostVideoTransport> transport) = 0;
};

// The media module's screen capture and host pipeline. For the system's sound, the source must
// be made with the desktop's sound input and the environment with an Opus sound-encoder factory.
// `waiter` waits for the capture's steps so nobody else has to; it may block for a moment, and it
// must outlive every stream (a stream's pipeline and capture are let go there).
class CaptureHostMedia final : public HostMedia {
public:
    CaptureHostMedia(OrbenvaileMedia::ScreenSource& source, OrbenvaileMedia::HostPipeline::Environment environment,
                     dispatch::Executor& waiter)
        : source_(source), environment_(std::move(environment)), waiter_(waiter) {}

    bool hasPermission() override;
    bool requestPermission() override;
    std::vector<OrbenvaileMedia::CaptureDisplay> displays() override;
    std::shared_ptr<HostStream> open(const StreamPlan& plan,
                                     std::shared_ptr<OrbenvaileMedia::HostVideoTransport> transport) override;

private:
    OrbenvaileMedia::ScreenSource& source_;
    OrbenvaileMedia::HostPipeline::Environment environment_;
    dispatch::Executor& waiter_;
};

}  // namespace Orbenvaile::live
