#include "OrbenvaileMedia/platform/x11_capture/X11ScreenSource.hpp"

#include <algorithm>
#include <set>

#include "AudioFanOut.hpp"
#include "Grabber.hpp"
#include "X11Stream.hpp"
#include "XConnection.hpp"
#include "XScreen.hpp"

namespace OrbenvaileMedia::x11 {

X11ScreenSource::X11ScreenSource(X11CaptureOptions options)
    : options_(std::move(options)), query_(std::make_unique<XConnection>(options_.display)) {
    checkServer(*query_);
    if (options_.systemAudio) audio_ = std::make_shared<AudioFanOut>(options_.systemAudio);
}

X11ScreenSource::~X11ScreenSource() = default;

ScreenSource::DisplayList X11ScreenSource::displays() {
    std::lock_guard guard(mutex_);
    const auto list = outputs(*query_);
    DisplayList displays;
    displays.mainDisplay = list.primary;
    for (const auto& o : list.outputs) displays.displays.push_back({o.id, o.mode});
    return displays;
}

ShareableContent X11ScreenSource::content() {
    std::lock_guard guard(mutex_);
    ShareableContent content;
    for (const auto& o : outputs(*query_).outputs)
        if (o.mode) content.displays.push_back(o.id);
    for (const auto& t : topLevels(*query_)) {
        content.windows.push_back({static_cast<std::uint32_t>(t.client), t.owner});
        if (t.owner && std::find(content.applications.begin(), content.applications.end(), *t.owner) ==
                           content.applications.end())
            content.applications.push_back(*t.owner);
    }
    return content;
}

std::shared_ptr<ScreenStream> X11ScreenSource::startStream(const ContentFilter& filter,
                                                           const StreamConfiguration& configuration,
                                                           ScreenStreamOutput output) {
    auto stream = std::make_shared<X11Stream>(options_.display, filter.display, filter, configuration,
                                              std::move(output), audio_);
    stream->start();
    return stream;
}

X11FrameGrabber::X11FrameGrabber(const std::string& display, std::uint32_t output, const ContentFilter& filter,
                                 const StreamConfiguration& configuration)
    : connection_(std::make_unique<XConnection>(display)) {
    checkServer(*connection_);
    auto found = findOutput(*connection_, output);
    if (!found || !found->mode) throw ScreenSourceError("display " + std::to_string(output) + " is not available for capture");
    grabber_ = std::make_unique<Grabber>(*connection_, *found, filter, configuration);
}

X11FrameGrabber::~X11FrameGrabber() { grabber_.reset(); }

dispatch::PixelBufferRef X11FrameGrabber::grab() { return grabber_->grab(); }

}  // namespace OrbenvaileMedia::x11
