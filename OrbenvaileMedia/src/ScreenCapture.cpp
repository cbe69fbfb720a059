#include "OrbenvaileMedia/ScreenCapture.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "OrbenvaileMedia/CaptureFilter.hpp"

namespace OrbenvaileMedia {

CaptureError::CaptureError(std::uint32_t display)
    : display_(display), description_("display " + std::to_string(display) + " is not available for capture") {}

CaptureError CaptureError::displayNotFound(std::uint32_t display) { return CaptureError(display); }

struct ScreenCapture::State {
    ScreenSource& source;
    const int framesPerSecond;
    const bool showsCursor;
    const bool capturesAudio;
    dispatch::Executor* queue = nullptr;
    dispatch::Executor* audioQueue = nullptr;
    dispatch::Executor* chain = nullptr;

    mutable std::mutex lock;
    std::set<std::string> excludedApps;       // guarded by lock
    std::set<std::string> onlyApps;           // guarded by lock
    // Its size is the mode the stream shows, else the one the source listed at the last start
    // or resize: a mode may have changed since the display was chosen.
    CaptureDisplay display;                   // guarded by lock
    int width;                                // guarded by lock
    int height;                               // guarded by lock
    VideoSize limit;                          // guarded by lock
    // The codec the pictures are encoded with, whose encoder takes no picture beyond its limit.
    std::optional<VideoCodec> codec;          // guarded by lock
    // The size of the whole pictures of the current box since the last start, resize, restart or
    // mode change.
    std::optional<VideoSize> sent;            // guarded by lock
    std::shared_ptr<ScreenStream> stream;     // guarded by lock
    bool stopped = false;                     // guarded by lock

    dispatch::PixelBufferRef lastFrame;       // on queue only

    // Set before start; read from the queues without a lock.
    OnFrame onFrame;
    OnIdle onIdle;
    OnAudio onAudio;
    OnStopped onStopped;
    OnResized onResized;
    ExcludedWindows excludedWindows = [] { return std::vector<std::uint32_t>{}; };

    State(ScreenSource& source, CaptureDisplay display, int width, int height, int fps, bool cursor, bool audio,
          std::set<std::string> excluded, std::set<std::string> only, std::optional<VideoSize> bound)
        : source(source),
          framesPerSecond(fps),
          showsCursor(cursor),
          capturesAudio(audio),
          excludedApps(std::move(excluded)),
          onlyApps(std::move(only)),
          display(display),
          width(width),
          height(height),
          limit(bound.value_or(VideoSize{width, height})) {}

    StreamConfiguration configuration() const {
        std::lock_guard guard(lock);
        return configurationLocked();
    }
    StreamConfiguration configurationLocked() const {
        return {width, height, framesPerSecond, showsCursor, capturesAudio};
    }

    // Applies the capture's size to a running stream; again where a mode change the stream
    // reported meanwhile gave it another one.
    void configure(ScreenStream& running) {
        auto applied = configuration();
        running.updateConfiguration(applied);
        for (int again = 0; again < 2 && configuration() != applied; ++again) {
            applied = configuration();
            running.updateConfiguration(applied);
        }
    }

    // The display's mode is `now`: the output size follows it as a start on the display would
    // have it, the smaller of mode and bound each way (at least 320 x 200, even), then fitted to
    // the codec, so that the stream, which fits the display inside its size, never makes a picture
    // larger than the display nor one the encoder made for it refuses. False when the mode is the
    // one stored.
    bool takeModeLocked(VideoSize now) {
        if (now.width <= 0 || now.height <= 0) return false;
        if (now.width == display.pixelWidth && now.height == display.pixelHeight) return false;
        display.pixelWidth = now.width;
        display.pixelHeight = now.height;
        const auto side = [](int mode, int bound, int least) {
            const int shorter = std::min(mode, bound);
            return shorter <= least ? least : shorter & ~1;
        };
        const VideoSize fit = forCodecLocked({side(now.width, limit.width, 320), side(now.height, limit.height, 200)});
        width = fit.width;
        height = fit.height;
        return true;
    }

    // The size fitted to the codec where one is set: its encoder takes pictures of no other.
    VideoSize forCodecLocked(VideoSize size) const {
        return codec ? fitted(*codec, size.width, size.height) : size;
    }

    ContentFilter filter(std::uint32_t displayId, const ShareableContent& content) {
        std::set<std::string> excluded, only;
        {
            std::lock_guard guard(lock);
            excluded = excludedApps;
            only = onlyApps;
        }
        std::vector<std::uint32_t> windows;
        if (only.empty()) windows = excludedWindows();
        return makeFilter(displayId, content, excluded, only, windows);
    }

    // On the queue, so no picture handled before it counts afterwards.
    void clearLastFrame() {
        queue->runSync([this] { forgetLastFrame(); });
    }
    void forgetLastFrame() {
        lastFrame.reset();
        std::lock_guard guard(lock);
        sent.reset();
    }

    VideoSize pictureSize() const {
        std::lock_guard guard(lock);
        // A resize the stream refused keeps the new box with pictures of the old one.
        if (sent && fillsBoxLocked(*sent)) return *sent;
        return StreamConfiguration{width, height, framesPerSecond, false, false}.pictureSize(
            {display.pixelWidth, display.pixelHeight});
    }

    // Takes the stream out under the lock and stops it outside.
    void takeAndStopStream() {
        std::shared_ptr<ScreenStream> taken;
        {
            std::lock_guard guard(lock);
            taken = std::move(stream);
            stream.reset();
        }
        stopQuietly(taken);
    }

    static void stopQuietly(const std::shared_ptr<ScreenStream>& stream) {
        if (!stream) return;
        try {
            stream->stop();
        } catch (const std::exception&) {
        }
    }

    // Whether a picture is of the capture's current size: a display of any shape fitted inside it
    // meets it on one side and stays within it on the other. A late picture of an earlier size
    // does not.
    bool fillsBox(const dispatch::PixelBuffer& picture) const {
        std::lock_guard guard(lock);
        return fillsBoxLocked({picture.width(), picture.height()});
    }
    bool fillsBoxLocked(VideoSize picture) const {
        const VideoSize box = StreamConfiguration{width, height, 1, false, false}.pictureSize({width, height});
        return (picture.width == box.width && picture.height <= box.height) ||
               (picture.height == box.height && picture.width <= box.width);
    }
    void noteSent(const dispatch::PixelBuffer& picture) {
        const VideoSize size{picture.width(), picture.height()};
        std::lock_guard guard(lock);
        if (fillsBoxLocked(size)) sent = size;
    }

    // The display's current mode as the source lists it; the stored one where it lists none.
    VideoSize currentMode(const CaptureDisplay& stored) {
        try {
            for (const auto& d : source.displays().displays)
                if (d.id == stored.id && d.mode) return *d.mode;
        } catch (const std::exception&) {
        }
        return {stored.pixelWidth, stored.pixelHeight};
    }

    CaptureDisplay displayNow() const {
        std::lock_guard guard(lock);
        return display;
    }

    // True when the display's mode was another than the one stored.
    bool beginCapture(const std::shared_ptr<State>& self);
    std::optional<StreamConfiguration> modeShown(const std::weak_ptr<State>& self, VideoSize now);
    void reportResized();
    void handleScreen(const ScreenSample& sample);
    void handleAudio(const AudioSample& sample);
    void streamStopped(const ScreenStream* stopped, const StreamStop& stop);
};

bool ScreenCapture::State::beginCapture(const std::shared_ptr<State>& self) {
    CaptureDisplay shown;
    {
        std::lock_guard guard(lock);
        if (stopped) return false;
        shown = display;
    }
    const std::uint32_t displayId = shown.id;
    const auto content = source.content();
    if (std::find(content.displays.begin(), content.displays.end(), displayId) == content.displays.end())
        throw CaptureError::displayNotFound(displayId);
    const auto contentFilter = filter(displayId, content);

    std::weak_ptr<State> weak = self;
    ScreenStreamOutput output;
    output.screenQueue = queue;
    output.audioQueue = audioQueue;
    output.onScreen = [weak](const ScreenSample& sample) {
        if (auto state = weak.lock()) state->handleScreen(sample);
    };
    if (capturesAudio) {
        output.onAudio = [weak](const AudioSample& sample) {
            if (auto state = weak.lock()) state->handleAudio(sample);
        };
    }
    output.onStopped = [weak](const ScreenStream* stream, const StreamStop& stop) {
        if (auto state = weak.lock()) state->streamStopped(stream, stop);
    };
    output.onModeChanged = [weak](VideoSize mode) -> std::optional<StreamConfiguration> {
        if (auto state = weak.lock()) return state->modeShown(weak, mode);
        return std::nullopt;
    };
    const VideoSize now = currentMode(shown);
    bool changed;
    {
        std::lock_guard guard(lock);
        changed = takeModeLocked(now);
        sent.reset();
    }
    auto started = source.startStream(contentFilter, configuration(), std::move(output));
    std::lock_guard guard(lock);
    stream = std::move(started);
    return changed;
}

// On the stream's thread, before its first picture of this mode.
std::optional<StreamConfiguration> ScreenCapture::State::modeShown(const std::weak_ptr<State>& self, VideoSize now) {
    std::lock_guard guard(lock);
    if (stopped) return std::nullopt;
    const VideoSize before{width, height};
    if (!takeModeLocked(now)) return std::nullopt;
    // Posted under the lock, so that a capture being destroyed has not let go of its queues yet.
    // On the queue behind pictures of the old mode and ahead of those of the new one.
    queue->post([self] {
        if (auto state = self.lock()) state->forgetLastFrame();
    });
    chain->post([self] {
        if (auto state = self.lock()) state->reportResized();
    });
    if (before == VideoSize{width, height}) return std::nullopt;
    return configurationLocked();
}

void ScreenCapture::State::reportResized() {
    CaptureDisplay shown;
    int w, h;
    {
        std::lock_guard guard(lock);
        shown = display;
        w = width;
        h = height;
    }
    if (onResized) onResized(shown, w, h);
}

void ScreenCapture::State::handleScreen(const ScreenSample& sample) {
    if (!sample.status) return;
    switch (*sample.status) {
        case ScreenSample::FrameStatus::complete:
            if (!sample.picture) return;
            lastFrame = sample.picture;
            noteSent(*sample.picture);
            if (onFrame) onFrame(sample.picture, sample.presentationTimeUs);
            return;
        case ScreenSample::FrameStatus::idle: {
            // lastFrame is cleared at every resize and restart, so it came after the last of them;
            // the stream follows a mode change of its display by itself, so the picture's shape is
            // judged against the capture's size alone, not against a display stored at the start.
            if (lastFrame && fillsBox(*lastFrame) && onIdle) onIdle(lastFrame);
            return;
        }
        default: return;
    }
}

namespace {
std::vector<float> floats(const Data& buffer) {
    std::vector<float> samples(buffer.size() / 4);
    if (!samples.empty()) std::memcpy(samples.data(), buffer.data(), samples.size() * 4);
    return samples;
}
}  // namespace

std::vector<float> interleave(const std::vector<std::vector<float>>& channels) {
    const std::size_t c = channels.size();
    if (c == 0) return {};
    std::size_t frames = channels[0].size();
    for (const auto& ch : channels) frames = std::min(frames, ch.size());
    std::vector<float> out(c * frames);
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t k = 0; k < c; ++k) out[k + c * i] = channels[k][i];
    return out;
}

void ScreenCapture::State::handleAudio(const AudioSample& sample) {
    if (!onAudio) return;
    if (!sample.isFloat || sample.bitsPerChannel != 32) return;
    std::vector<std::vector<float>> arrays;
    for (const auto& buffer : sample.buffers)
        if (!buffer.empty()) arrays.push_back(floats(buffer));

    std::vector<float> samples;
    if (sample.nonInterleaved) {
        if (arrays.size() == 1) arrays.push_back(arrays[0]);
        samples = interleave(arrays);
    } else if (!arrays.empty()) {
        // A mono source becomes stereo.
        samples = sample.channelsPerFrame == 1 ? interleave({arrays[0], arrays[0]}) : arrays[0];
    }
    if (!samples.empty()) onAudio(samples, sample.presentationTimeUs);
}

void ScreenCapture::State::streamStopped(const ScreenStream* stoppedStream, const StreamStop& stop) {
    {
        std::lock_guard guard(lock);
        if (stream.get() == stoppedStream) stream.reset();
    }
    if (onStopped) onStopped(stop);
}

ScreenCapture::ScreenCapture(ScreenSource& source, dispatch::ExecutorFactory& executors, CaptureDisplay display,
                             int width, int height, int framesPerSecond, bool showsCursor, bool capturesAudio,
                             std::set<std::string> excludingApps, std::set<std::string> onlyApps,
                             std::optional<VideoSize> bound)
    : state_(std::make_shared<State>(source, display, width, height, framesPerSecond, showsCursor, capturesAudio,
                                     std::move(excludingApps), std::move(onlyApps), bound)),
      queue_(executors.makeExecutor(dispatch::queues::capture)),
      audioQueue_(executors.makeExecutor(dispatch::queues::captureAudio)),
      chain_(executors.makeExecutor(dispatch::QueueName{"orbenvaile.capture.chain", "orb-capt-chain"})) {
    state_->queue = queue_.get();
    state_->audioQueue = audioQueue_.get();
    state_->chain = chain_.get();
}

ScreenCapture::~ScreenCapture() {
    {
        std::lock_guard guard(state_->lock);
        state_->stopped = true;
    }
    chain_.reset();
    state_->takeAndStopStream();
    audioQueue_.reset();
    queue_.reset();
}

bool ScreenCapture::hasPermission() { return true; }
bool ScreenCapture::requestPermission() { return true; }

CaptureDisplay ScreenCapture::display() const {
    std::lock_guard guard(state_->lock);
    return state_->display;
}

int ScreenCapture::width() const {
    std::lock_guard guard(state_->lock);
    return state_->width;
}

int ScreenCapture::height() const {
    std::lock_guard guard(state_->lock);
    return state_->height;
}

VideoSize ScreenCapture::pictureSize() const { return state_->pictureSize(); }

void ScreenCapture::setOnFrame(OnFrame onFrame) { state_->onFrame = std::move(onFrame); }
void ScreenCapture::setOnIdle(OnIdle onIdle) { state_->onIdle = std::move(onIdle); }
void ScreenCapture::setOnAudio(OnAudio onAudio) { state_->onAudio = std::move(onAudio); }
void ScreenCapture::setOnStopped(OnStopped onStopped) { state_->onStopped = std::move(onStopped); }
void ScreenCapture::setOnResized(OnResized onResized) { state_->onResized = std::move(onResized); }
void ScreenCapture::setCodec(VideoCodec codec) {
    std::lock_guard guard(state_->lock);
    state_->codec = codec;
}
void ScreenCapture::setExcludedWindows(ExcludedWindows excludedWindows) {
    state_->excludedWindows = std::move(excludedWindows);
}

std::future<void> ScreenCapture::runInOrder(std::function<void()> step, bool passesError) {
    auto promise = std::make_shared<std::promise<void>>();
    auto future = promise->get_future();
    chain_->post([promise, step = std::move(step), passesError] {
        try {
            step();
            promise->set_value();
        } catch (...) {
            if (passesError)
                promise->set_exception(std::current_exception());
            else
                promise->set_value();
        }
    });
    return future;
}

std::future<void> ScreenCapture::start() {
    return runInOrder(
        [state = state_] {
            if (state->beginCapture(state)) state->reportResized();
        },
        true);
}

std::future<void> ScreenCapture::resize(int w, int h) {
    return runInOrder(
        [state = state_, w, h] {
            // The display's mode now, not the one it had when it was chosen.
            const VideoSize now = state->currentMode(state->displayNow());
            CaptureDisplay display;
            VideoSize fitted;
            std::shared_ptr<ScreenStream> stream;
            {
                std::lock_guard guard(state->lock);
                state->limit = {w, h};
                if (state->stopped) return;
                if (now.width > 0 && now.height > 0) {
                    state->display.pixelWidth = now.width;
                    state->display.pixelHeight = now.height;
                }
                display = state->display;
                fitted = state->forCodecLocked(display.fitted(w, h));
                if (fitted.width == state->width && fitted.height == state->height) return;
                state->width = fitted.width;
                state->height = fitted.height;
                stream = state->stream;
            }
            if (stream) state->configure(*stream);
            state->clearLastFrame();
            if (state->onResized) state->onResized(display, fitted.width, fitted.height);
        },
        true);
}

std::future<void> ScreenCapture::restart(CaptureDisplay to, std::optional<VideoSize> size,
                                        std::optional<VideoSize> bound) {
    return runInOrder(
        [state = state_, to, size, bound] {
            VideoSize limit;
            std::shared_ptr<ScreenStream> old;
            {
                std::lock_guard guard(state->lock);
                if (state->stopped || to == state->display) return;
                limit = state->limit;
                old = std::move(state->stream);
                state->stream.reset();
            }
            State::stopQuietly(old);
            const auto fitted = size ? *size : to.fitted(limit.width, limit.height);
            {
                std::lock_guard guard(state->lock);
                if (bound)
                    state->limit = *bound;
                else if (size)
                    state->limit = *size;
                state->display = to;
                state->width = fitted.width;
                state->height = fitted.height;
            }
            state->clearLastFrame();
            state->beginCapture(state);
            state->reportResized();
        },
        true);
}

namespace {
void refreshStep(const std::shared_ptr<ScreenCapture::State>& state);
}

std::future<void> ScreenCapture::refreshFilter() {
    return runInOrder([state = state_] { refreshStep(state); }, false);
}

std::future<void> ScreenCapture::setApps(std::set<std::string> excluded, std::set<std::string> only) {
    {
        std::lock_guard guard(state_->lock);
        state_->excludedApps = std::move(excluded);
        state_->onlyApps = std::move(only);
    }
    return runInOrder([state = state_] { refreshStep(state); }, false);
}

namespace {
void refreshStep(const std::shared_ptr<ScreenCapture::State>& state) {
    std::shared_ptr<ScreenStream> stream;
    std::uint32_t displayId;
    {
        std::lock_guard guard(state->lock);
        stream = state->stream;
        displayId = state->display.id;
    }
    if (!stream) return;
    const auto content = state->source.content();
    if (std::find(content.displays.begin(), content.displays.end(), displayId) == content.displays.end()) return;
    stream->updateFilter(state->filter(displayId, content));
}
}  // namespace

std::future<void> ScreenCapture::pause() {
    return runInOrder(
        [state = state_] {
            state->takeAndStopStream();
            state->clearLastFrame();
        },
        false);
}

std::future<void> ScreenCapture::stop() {
    {
        std::lock_guard guard(state_->lock);
        state_->stopped = true;
    }
    return runInOrder(
        [state = state_] { state->takeAndStopStream(); },
        false);
}

dispatch::Timer ScreenCapture::later(dispatch::Micros delay, dispatch::Task task) {
    return queue_->after(delay, std::move(task));
}

}  // namespace OrbenvaileMedia
