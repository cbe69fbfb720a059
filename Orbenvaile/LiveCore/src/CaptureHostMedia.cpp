#include "Orbenvaile/LiveCore/HostMedia.hpp"

namespace Orbenvaile::live {

namespace {

using OrbenvaileMedia::HostPipeline;
using OrbenvaileMedia::ScreenCapture;

// The capture and the pipeline live together until the capture's stop has gone through, so no
// picture reaches a pipeline that is being destroyed.
struct Parts {
    std::shared_ptr<OrbenvaileMedia::HostVideoTransport> transport;
    std::unique_ptr<HostPipeline> pipeline;
    std::unique_ptr<ScreenCapture> capture;
};

class CaptureStream final : public HostStream {
public:
    CaptureStream(std::shared_ptr<Parts> parts, const StreamPlan& plan, dispatch::Executor& waiter)
        : parts_(std::move(parts)), codec_(plan.codec), display_(plan.display.id), waiter_(waiter) {}

    ~CaptureStream() override { stop(); }

    OrbenvaileMedia::VideoCodec codec() const override { return codec_; }
    std::uint32_t display() const override { return display_; }

    void start(std::function<void(std::optional<std::string>)> done) override {
        if (!parts_) return;
        auto started = parts_->capture->start().share();
        waiter_.post([started, done = std::move(done)] {
            try {
                started.get();
                done(std::nullopt);
            } catch (const std::exception& e) {
                done(std::string(e.what()));
            } catch (...) {
                done(std::string("unknown error"));
            }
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
    std::uint32_t display_;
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
    parts->pipeline = std::make_unique<HostPipeline>(plan.codec, parts->transport, environment_);
    if (plan.onEncodedSize) parts->pipeline->setOnEncodedSize(plan.onEncodedSize);
    if (plan.onError) {
        parts->pipeline->setOnError([onError = plan.onError](const std::exception& e) { onError(e.what()); });
    }
    parts->capture = std::make_unique<ScreenCapture>(source_, environment_.executors, plan.display, plan.width,
                                                     plan.height, plan.framesPerSecond, true, plan.systemSound,
                                                     std::set<std::string>{}, std::set<std::string>{});
    if (plan.excludedWindows) parts->capture->setExcludedWindows(plan.excludedWindows);
    parts->pipeline->attach(*parts->capture, plan.systemSound);
    return std::make_shared<CaptureStream>(std::move(parts), plan, waiter_);
}

}  // namespace Orbenvaile::live
