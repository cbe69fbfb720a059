#include "Orbenvaile/LiveCore/HostMedia.hpp"

#include <limits>
#include <mutex>

namespace Orbenvaile::live {

namespace {

using OrbenvaileMedia::HostPipeline;
using OrbenvaileMedia::ScreenCapture;

// The display the pipeline's announcements name: the capture's, set before a move so that the
// first picture of the new display is announced with it.
class ShownDisplay {
public:
    explicit ShownDisplay(OrbenvaileMedia::CaptureDisplay display) : display_(display) {}
    OrbenvaileMedia::CaptureDisplay get() const {
        std::lock_guard lock(lock_);
        return display_;
    }
    void set(const OrbenvaileMedia::CaptureDisplay& display) {
        std::lock_guard lock(lock_);
        display_ = display;
    }
    // Whether the viewer has not been told this yet (and, from now on, has).
    bool untold(const OrbenvaileMedia::CaptureDisplay& display, int width, int height) {
        std::lock_guard lock(lock_);
        const Told now{display, width, height};
        if (told_ == now) return false;
        told_ = now;
        return true;
    }

private:
    struct Told {
        OrbenvaileMedia::CaptureDisplay display;
        int width = 0;
        int height = 0;
        bool operator==(const Told&) const = default;
    };
    mutable std::mutex lock_;
    OrbenvaileMedia::CaptureDisplay display_;
    std::optional<Told> told_;
};

// The capture and the pipeline live together until the capture's stop has gone through, so no
// picture reaches a pipeline that is being destroyed.
struct Parts {
    std::shared_ptr<OrbenvaileMedia::HostVideoTransport> transport;
    std::unique_ptr<HostPipeline> pipeline;
    std::unique_ptr<ScreenCapture> capture;
    std::shared_ptr<ShownDisplay> shown;
    // Tells the viewer what is sent, once for each display, mode and size; on any thread.
    std::function<void(const OrbenvaileMedia::CaptureDisplay&, int, int)> announce;
};

using Done = std::function<void(std::optional<CaptureStartFailure>)>;

// A viewer without a size takes the display's, whatever its mode.
OrbenvaileMedia::VideoSize boundOf(const std::optional<OrbenvaileMedia::VideoSize>& viewer) {
    constexpr int any = std::numeric_limits<int>::max();
    return viewer.value_or(OrbenvaileMedia::VideoSize{any, any});
}

// The step's outcome as `done` takes it; `then` runs first when it went through.
void answer(const std::shared_future<void>& step, const Done& done, const std::function<void()>& then = {}) {
    try {
        step.get();
    } catch (const OrbenvaileMedia::ScreenSourceError& e) {
        done(CaptureStartFailure(e.what(), e.kind() == OrbenvaileMedia::ScreenSourceError::Kind::refusedByPerson));
        return;
    } catch (const std::exception& e) {
        done(std::string(e.what()));
        return;
    } catch (...) {
        done(std::string("unknown error"));
        return;
    }
    if (then) then();
    done(std::nullopt);
}

class CaptureStream final : public HostStream {
public:
    CaptureStream(std::shared_ptr<Parts> parts, const StreamPlan& plan, dispatch::Executor& waiter)
        : parts_(std::move(parts)),
          codec_(plan.codec),
          display_(plan.display),
          bound_(plan.bound),
          waiter_(waiter) {}

    ~CaptureStream() override { stop(); }

    OrbenvaileMedia::VideoCodec codec() const override { return codec_; }
    std::uint32_t display() const override { return display_.id; }
    OrbenvaileMedia::VideoSize size() const override {
        if (!parts_) return {};
        return parts_->capture->pictureSize();
    }

    void start(Done done) override {
        if (!parts_) return;
        auto started = parts_->capture->start().share();
        waiter_.post([started, done = std::move(done)] { answer(started, done); });
    }

    void restart(const OrbenvaileMedia::CaptureDisplay& to, OrbenvaileMedia::VideoSize at, Done done) override {
        if (!parts_) return;
        display_ = to;
        parts_->shown->set(to);
        const OrbenvaileMedia::VideoSize before = size();
        auto moved = parts_->capture->restart(to, at, boundOf(bound_)).share();
        waiter_.post([moved, parts = parts_, to, before, done = std::move(done)] {
            answer(moved, done, [&] {
                // Pictures of the size the encoder has make no new encoder, and so no announcement.
                const auto encoded = parts->pipeline->encodedSize();
                const OrbenvaileMedia::VideoSize now = parts->capture->pictureSize();
                if (parts->announce && encoded && now == before) parts->announce(to, encoded->width, encoded->height);
            });
        });
    }

    void stop() override {
        if (!parts_) return;
        parts_->pipeline->stop();
        auto stopped = parts_->capture->stop().share();
        waiter_.post([parts = std::move(parts_), stopped] { stopped.wait(); });
    }

    void refreshFilter() override { inBackground([](ScreenCapture& c) { return c.refreshFilter(); }); }
    void resize(int width, int height) override {
        bound_ = OrbenvaileMedia::VideoSize{width, height};
        inBackground([width, height](ScreenCapture& c) { return c.resize(width, height); });
    }

private:
    // The step's error is of no use to anybody: the capture stays as it was.
    void inBackground(const std::function<std::future<void>(ScreenCapture&)>& step) {
        if (!parts_) return;
        auto done = step(*parts_->capture).share();
        waiter_.post([done] {
            try {
                done.get();
            } catch (...) {
            }
        });
    }

    std::shared_ptr<Parts> parts_;
    OrbenvaileMedia::VideoCodec codec_;
    OrbenvaileMedia::CaptureDisplay display_;
    std::optional<OrbenvaileMedia::VideoSize> bound_;  // the viewer's size, as it gave it last
    dispatch::Executor& waiter_;
};

}  // namespace

bool CaptureHostMedia::hasPermission() { return ScreenCapture::hasPermission(); }
bool CaptureHostMedia::requestPermission() { return ScreenCapture::requestPermission(); }

std::vector<OrbenvaileMedia::CaptureDisplay> CaptureHostMedia::displays() {
    return OrbenvaileMedia::CaptureDisplay::all(source_);
}

std::shared_ptr<HostStream> CaptureHostMedia::open(const StreamPlan& plan,
                                                   std::shared_ptr<OrbenvaileMedia::HostVideoTransport> transport) {
    auto parts = std::make_shared<Parts>();
    parts->transport = std::move(transport);
    parts->shown = std::make_shared<ShownDisplay>(plan.display);
    parts->pipeline = std::make_unique<HostPipeline>(plan.codec, parts->transport, environment_);
    parts->capture = std::make_unique<ScreenCapture>(source_, environment_.executors, plan.display, plan.width,
                                                     plan.height, plan.framesPerSecond, true, plan.systemSound,
                                                     std::set<std::string>{}, std::set<std::string>{},
                                                     boundOf(plan.bound));
    parts->capture->setCodec(plan.codec);
    if (plan.onEncodedSize) {
        parts->announce = [shown = parts->shown, announce = plan.onEncodedSize](
                              const OrbenvaileMedia::CaptureDisplay& display, int w, int h) {
            if (shown->untold(display, w, h)) announce(display, w, h);
        };
        // The display as the capture has it now, in the mode it last told of: the capture hears of
        // a mode before its first picture. The pipeline is stopped before the capture goes, and
        // the capture's chain ends with it, so both are there while either reports.
        const auto showing = [shown = parts->shown, capture = parts->capture.get()] {
            auto display = shown->get();
            const auto captured = capture->display();
            if (captured.id == display.id) {
                display.pixelWidth = captured.pixelWidth;
                display.pixelHeight = captured.pixelHeight;
            }
            return display;
        };
        parts->pipeline->setOnEncodedSize(
            [showing, announce = parts->announce](int w, int h) { announce(showing(), w, h); });
        // A mode whose pictures keep the size being sent makes no new encoder: the viewer is told
        // the display's new mode all the same. Where the size changes, the new encoder tells it.
        parts->capture->setOnResized([showing, announce = parts->announce, pipeline = parts->pipeline.get()](
                                         const OrbenvaileMedia::CaptureDisplay& display, int w, int h) {
            const auto coming = OrbenvaileMedia::StreamConfiguration{w, h, 1, false, false}.pictureSize(
                {display.pixelWidth, display.pixelHeight});
            const auto encoded = pipeline->encodedSize();
            if (encoded && coming == *encoded) announce(showing(), encoded->width, encoded->height);
        });
    }
    if (plan.onError) {
        parts->pipeline->setOnError([onError = plan.onError](const std::exception& e) { onError(e.what()); });
    }
    if (plan.excludedWindows) parts->capture->setExcludedWindows(plan.excludedWindows);
    if (plan.onStopped) {
        parts->capture->setOnStopped(plan.onStopped);
    }
    parts->pipeline->attach(*parts->capture, plan.systemSound);
    return std::make_shared<CaptureStream>(std::move(parts), plan, waiter_);
}

}  // namespace Orbenvaile::live
