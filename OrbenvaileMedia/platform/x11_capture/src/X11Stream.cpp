#include "X11Stream.hpp"

#include "signal_stack/SignalStack.hpp"

#include <pthread.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>

#include <cstring>
#include <thread>

namespace OrbenvaileMedia::x11 {

namespace {
std::string unavailable(std::uint32_t id) { return "display " + std::to_string(id) + " is not available for capture"; }
}  // namespace

X11Stream::X11Stream(const std::string& display, std::uint32_t outputId, const ContentFilter& filter,
                     const StreamConfiguration& configuration, ScreenStreamOutput output,
                     std::shared_ptr<AudioFanOut> audio)
    : outputId_(outputId), output_(std::move(output)), audio_(std::move(audio)), configuration_(configuration) {
    if (configuration.width <= 0 || configuration.height <= 0 || configuration.framesPerSecond <= 0)
        throw ScreenSourceError("invalid capture configuration");
    x_ = std::make_unique<XConnection>(display);
    checkServer(*x_);
    auto found = findOutput(*x_, outputId);
    if (!found || !found->mode) throw ScreenSourceError(unavailable(outputId));
    mode_ = *found->mode;
    grabber_ = std::make_unique<Grabber>(*x_, *found, filter, configuration);

    Display* d = x_->display();
    int error;
    XDamageQueryExtension(d, &damageEvent_, &error);
    XRRQueryExtension(d, &randrEvent_, &error);
    rootDamage_ = XDamageCreate(d, x_->root(), XDamageReportNonEmpty);
    XRRSelectInput(d, x_->root(), RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    XFixesSelectCursorInput(d, x_->root(), XFixesDisplayCursorNotifyMask);
    if (x_->syncFailed()) throw ScreenSourceError("the X server refused to watch the screen");
}

X11Stream::~X11Stream() { stop(); }

dispatch::Micros X11Stream::interval() const {
    return static_cast<dispatch::Micros>(1'000'000 / std::max(1, configuration_.framesPerSecond));
}

void X11Stream::start() {
    executor_ = std::make_unique<dispatch::SerialExecutor>(dispatch::QueueName{"orbenvaile.capture.x11", "orb-capt-x11"});
    std::weak_ptr<X11Stream> weak = weak_from_this();
    executor_->runSync([this, weak] {
        timer_ = executor_->every(interval(), [weak] {
            if (auto self = weak.lock()) self->beat();
        });
    });
    if (configuration_.capturesAudio && audio_ && output_.onAudio) {
        auto onAudio = output_.onAudio;
        auto* queue = output_.audioQueue;
        audioListener_ = audio_->add([onAudio, queue](const float* samples, std::size_t frames, std::int64_t timeUs) {
            AudioSample sample;
            sample.isFloat = true;
            sample.bitsPerChannel = 32;
            sample.nonInterleaved = false;
            sample.channelsPerFrame = 2;
            sample.buffers.emplace_back(frames * 2 * sizeof(float));
            std::memcpy(sample.buffers[0].data(), samples, sample.buffers[0].size());
            sample.presentationTimeUs = timeUs;
            queue->post([onAudio, sample = std::move(sample)] { onAudio(sample); });
        });
    }
}

void X11Stream::readEvents() {
    Display* d = x_->display();
    while (XPending(d)) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type == damageEvent_ + XDamageNotify) {
            damaged_ = true;
        } else if (event.type == randrEvent_ + RRScreenChangeNotify) {
            XRRUpdateConfiguration(&event);
            geometryChanged_ = true;
        } else if (event.type == randrEvent_ + RRNotify) {
            geometryChanged_ = true;
        } else {
            damaged_ = true;  // a cursor change, among others
        }
    }
}

void X11Stream::syncWindowDamage() {
    Display* d = x_->display();
    const auto& shown = grabber_->composedWindows();
    for (auto it = windowDamage_.begin(); it != windowDamage_.end();) {
        if (std::find(shown.begin(), shown.end(), it->first) == shown.end()) {
            XDamageDestroy(d, it->second);
            it = windowDamage_.erase(it);
        } else {
            XDamageSubtract(d, it->second, None, None);
            ++it;
        }
    }
    // Windows under a window left out change without damaging the screen.
    for (Window w : shown)
        if (!windowDamage_.count(w)) windowDamage_.emplace(w, XDamageCreate(d, w, XDamageReportNonEmpty));
    x_->clearError();
}

void X11Stream::beat() {
    if (halted_) return;
    readEvents();
    if (geometryChanged_) {
        geometryChanged_ = false;
        auto found = findOutput(*x_, outputId_);
        if (!found || !found->mode) return fail(StreamStop::Kind::displayGone, unavailable(outputId_));
        grabber_->setOutput(*found);
        mode_ = *found->mode;
        damaged_ = true;
    }
    if (!tellMode()) return;
    if (configuration_.showsCursor) {
        Window root, child;
        int rx = 0, ry = 0, wx, wy;
        unsigned int mask;
        if (XQueryPointer(x_->display(), x_->root(), &root, &child, &rx, &ry, &wx, &wy, &mask) &&
            (rx != pointerX_ || ry != pointerY_)) {
            pointerX_ = rx;
            pointerY_ = ry;
            damaged_ = true;
        }
    }
    // The capture is behind: skip this beat and keep what changed for the next.
    if (waiting_->load() >= queueDepth) return;

    ScreenSample sample;
    if (!damaged_ && sentPicture_) {
        sample.status = ScreenSample::FrameStatus::idle;
    } else {
        // Changes after this point damage again and make the next picture.
        XDamageSubtract(x_->display(), rootDamage_, None, None);
        damaged_ = false;
        try {
            sample.picture = grabber_->grab();
        } catch (const ScreenSourceError& e) {
            return fail(StreamStop::Kind::failed, e.what());
        }
        if (grabber_->composing()) syncWindowDamage();
        sample.status = ScreenSample::FrameStatus::complete;
        sentPicture_ = true;
    }
    sample.presentationTimeUs = static_cast<std::int64_t>(dispatch::systemClock().nowUs());
    waiting_->fetch_add(1);
    output_.screenQueue->post([onScreen = output_.onScreen, waiting = waiting_, sample = std::move(sample)] {
        waiting->fetch_sub(1);
        onScreen(sample);
    });
}

bool X11Stream::tellMode() {
    if (toldMode_ == mode_) return true;
    toldMode_ = mode_;
    if (!output_.onModeChanged) return true;
    const auto configuration = output_.onModeChanged(mode_);
    if (!configuration) return true;
    try {
        grabber_->setConfiguration(*configuration);
    } catch (const ScreenSourceError& e) {
        fail(StreamStop::Kind::failed, e.what());
        return false;
    }
    // The capture keeps its frame rate: only the size changes here.
    configuration_.width = configuration->width;
    configuration_.height = configuration->height;
    damaged_ = true;
    return true;
}

void X11Stream::fail(StreamStop::Kind kind, const std::string& error) {
    halt();
    // Reported from a thread of its own: the capture may drop its last reference to this stream
    // while handling it, which must not happen on the stream's own executor.
    std::thread([self = shared_from_this(), stop = StreamStop{kind, error}] {
        signal_stack::ensureForThisThread();
        pthread_setname_np(pthread_self(), "orb-capt-fail");
        {
            std::lock_guard guard(self->stopMutex_);
            if (self->stopped_) return;
        }
        if (self->output_.onStopped) self->output_.onStopped(self.get(), stop);
    }).detach();
}

void X11Stream::halt() {
    if (halted_) return;
    halted_ = true;
    timer_.cancel();
    Display* d = x_->display();
    for (auto& [w, damage] : windowDamage_) XDamageDestroy(d, damage);
    windowDamage_.clear();
    if (rootDamage_) XDamageDestroy(d, rootDamage_);
    rootDamage_ = 0;
    grabber_.reset();
    x_->syncFailed();
}

void X11Stream::updateConfiguration(const StreamConfiguration& configuration) {
    if (configuration.width <= 0 || configuration.height <= 0 || configuration.framesPerSecond <= 0)
        throw ScreenSourceError("invalid capture configuration");
    std::exception_ptr failure;
    executor_->runSync([&] {
        if (halted_) return;
        try {
            grabber_->setConfiguration(configuration);
        } catch (...) {
            failure = std::current_exception();
            return;
        }
        const bool rateChanged = configuration.framesPerSecond != configuration_.framesPerSecond;
        configuration_ = configuration;
        damaged_ = true;
        if (rateChanged) {
            std::weak_ptr<X11Stream> weak = weak_from_this();
            timer_ = executor_->every(interval(), [weak] {
                if (auto self = weak.lock()) self->beat();
            });
        }
    });
    if (failure) std::rethrow_exception(failure);
}

void X11Stream::updateFilter(const ContentFilter& filter) {
    executor_->runSync([&] {
        if (halted_) return;
        grabber_->setFilter(filter);
        damaged_ = true;
    });
}

void X11Stream::stop() {
    {
        std::lock_guard guard(stopMutex_);
        if (stopped_) return;
        stopped_ = true;
    }
    if (audioListener_) audio_->remove(*audioListener_);
    if (!executor_) {
        if (x_) halt();
        return;
    }
    if (executor_->isCurrent()) {
        // The last reference went inside a beat: the executor is joined once that beat is over.
        halt();
        std::thread([executor = std::move(executor_)] {
            signal_stack::ensureForThisThread();
            pthread_setname_np(pthread_self(), "orb-capt-end");
        }).detach();
        return;
    }
    executor_->runSync([this] { halt(); });
    executor_.reset();
}

}  // namespace OrbenvaileMedia::x11
