#include "testing/media/FakeScreenSource.hpp"

namespace OrbenvaileMediaTesting {

using namespace OrbenvaileMedia;

FakeScreenStream::FakeScreenStream(ContentFilter filter, StreamConfiguration configuration, ScreenStreamOutput output)
    : filters{std::move(filter)}, configurations{configuration}, output_(std::move(output)) {}

bool FakeScreenStream::stopped() const {
    std::lock_guard guard(mutex_);
    return stopped_;
}

bool FakeScreenStream::deliver(ScreenSample sample) {
    std::lock_guard guard(mutex_);
    if (stopped_) return false;
    output_.screenQueue->post([onScreen = output_.onScreen, sample = std::move(sample)] { onScreen(sample); });
    return true;
}

bool FakeScreenStream::deliverFrame(dispatch::PixelBufferRef picture, std::int64_t timeUs) {
    return deliver({ScreenSample::FrameStatus::complete, std::move(picture), timeUs});
}

bool FakeScreenStream::deliverIdle() { return deliver({ScreenSample::FrameStatus::idle, nullptr, 0}); }

bool FakeScreenStream::deliverAudio(AudioSample sample) {
    std::lock_guard guard(mutex_);
    if (stopped_ || !output_.onAudio) return false;
    output_.audioQueue->post([onAudio = output_.onAudio, sample = std::move(sample)] { onAudio(sample); });
    return true;
}

std::optional<StreamConfiguration> FakeScreenStream::changeMode(VideoSize mode) {
    std::function<std::optional<StreamConfiguration>(VideoSize)> onModeChanged;
    {
        std::lock_guard guard(mutex_);
        if (stopped_) return std::nullopt;
        onModeChanged = output_.onModeChanged;
    }
    if (!onModeChanged) return std::nullopt;
    const auto configuration = onModeChanged(mode);
    if (configuration) {
        std::lock_guard guard(mutex_);
        configurations.push_back(*configuration);
    }
    return configuration;
}

void FakeScreenStream::stopByPlatform(const std::string& error, StreamStop::Kind kind) {
    std::function<void(const ScreenStream*, const StreamStop&)> onStopped;
    {
        std::lock_guard guard(mutex_);
        stopped_ = true;
        onStopped = output_.onStopped;
    }
    onStopped(this, {kind, error});
}

void FakeScreenStream::throwScriptedFailure() {
    if (!failNextUpdate) return;
    const auto error = *failNextUpdate;
    failNextUpdate.reset();
    throw ScreenSourceError(error);
}

void FakeScreenStream::updateConfiguration(const StreamConfiguration& configuration) {
    std::lock_guard guard(mutex_);
    throwScriptedFailure();
    configurations.push_back(configuration);
}

void FakeScreenStream::updateFilter(const ContentFilter& filter) {
    std::lock_guard guard(mutex_);
    throwScriptedFailure();
    filters.push_back(filter);
}

void FakeScreenStream::stop() {
    std::lock_guard guard(mutex_);
    stopped_ = true;
}

std::shared_ptr<FakeScreenStream> FakeScreenSource::lastStream() const {
    std::lock_guard guard(mutex_);
    return streams.empty() ? nullptr : streams.back();
}

std::unique_ptr<FakeScreenSource> FakeScreenSource::withDisplay(std::uint32_t id, int width, int height) {
    auto source = std::make_unique<FakeScreenSource>();
    source->displayList = {{{id, VideoSize{width, height}}}, id};
    source->shareable.displays = {id};
    return source;
}

ScreenSource::DisplayList FakeScreenSource::displays() {
    std::lock_guard guard(mutex_);
    return displayList;
}

ShareableContent FakeScreenSource::content() {
    std::lock_guard guard(mutex_);
    ++contentCalls;
    if (contentError) throw ScreenSourceError(*contentError);
    return shareable;
}

std::shared_ptr<ScreenStream> FakeScreenSource::startStream(const ContentFilter& filter,
                                                            const StreamConfiguration& configuration,
                                                            ScreenStreamOutput output) {
    std::lock_guard guard(mutex_);
    if (startError) throw ScreenSourceError(*startError);
    auto stream = std::make_shared<FakeScreenStream>(filter, configuration, std::move(output));
    streams.push_back(stream);
    return stream;
}

}  // namespace OrbenvaileMediaTesting
