#include "Orbenvaile/LiveCore/EngineViewers.hpp"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>

#include "LiveSupport.hpp"
#include "Orbenvaile/LiveCore/LiveCore.hpp"
#include "Orbenvaile/LiveRenderer/LiveRenderer.hpp"
#include "Orbenvaile/LiveRenderer/ViewerCanvas.hpp"
#include "Orbenvaile/model/Core.hpp"
#include "OrbenvaileMedia/AudioGraph.hpp"
#include "OrbenvaileMedia/AudioPlayer.hpp"
#include "OrbenvaileMedia/ViewerPipeline.hpp"
#include "OrbenvaileStreaming/AudioWiring.hpp"
#include "OrbenvaileStreaming/PipelineMediaSink.hpp"

namespace Orbenvaile::live {

namespace E = OrbenvaileEngine;

namespace {

// The engine's error as the user's sentence.
[[noreturn]] void rethrow(const E::EngineError& error) {
    throw LiveCore::describe(std::make_exception_ptr(error));
}

class EngineViewer final : public ViewerEngineApi {
public:
    explicit EngineViewer(std::shared_ptr<E::ViewerEngine> engine) : engine_(std::move(engine)) {}
    void sendInput(const E::InputEvent& event) override { engine_->sendInput(event); }
    void sendDraw(const E::DrawPiece& piece) override { engine_->sendDraw(piece); }
    std::uint64_t sendFile(const std::string& path) override {
        try {
            return engine_->sendFile(path);
        } catch (const E::EngineError& e) {
            rethrow(e);
        }
    }
    void sendClipboard(const std::string& text) override { engine_->sendClipboard(text); }
    void setCurtain(bool up) override { engine_->setCurtain(up); }
    void providePassword(const std::string& password) override { engine_->providePassword(password); }
    void cancelPassword() override { engine_->cancelPassword(); }
    void setHost(const std::string& host, std::uint16_t port) override { engine_->setHost(host, port); }
    void frameUndecodable() override { engine_->frameUndecodable(); }
    void stop() override { engine_->stop(); }
    void stopRinging(bool answeredElsewhere) override { engine_->stopRinging(answeredElsewhere); }
    void callAdd(const std::string& uid, const std::string& name) override { engine_->callAdd(uid, name); }
    void share(const E::ShareInfo& share) override { engine_->share(share); }
    void sendAudio(const E::Data& packet) override { engine_->sendAudio(packet); }
    void setCamera(bool on) override { engine_->setCamera(on); }
    void submitCamera(const E::Data& frame, bool isKeyframe) override { engine_->submitCamera(frame, isKeyframe); }

private:
    std::shared_ptr<E::ViewerEngine> engine_;
};

class PipelineMedia final : public ViewerMedia {
public:
    explicit PipelineMedia(std::shared_ptr<OrbenvaileMedia::ViewerPipeline> pipeline)
        : pipeline_(std::move(pipeline)), sink_(std::make_shared<OrbenvaileStreaming::PipelineMediaSink>(pipeline_)) {}
    std::shared_ptr<E::MediaSink> sink() override { return sink_; }
    void setView(std::weak_ptr<OrbenvaileMedia::VideoSurface> view) override { pipeline_->setView(std::move(view)); }
    void setEngine(const std::shared_ptr<ViewerEngineApi>& engine) override { sink_->setEngine(engine); }
    void startAudio() override { pipeline_->start(); }
    void stopAudio() override { pipeline_->stop(); }
    void setPath(OrbenvaileMedia::PathKind path) override { pipeline_->setPath(path); }

private:
    std::shared_ptr<OrbenvaileMedia::ViewerPipeline> pipeline_;
    std::shared_ptr<OrbenvaileStreaming::PipelineMediaSink> sink_;
};

// The canvas belongs to the session; a window that shows it only borrows it.
class RendererCanvas final : public ViewerCanvasApi {
public:
    explicit RendererCanvas(std::shared_ptr<OrbenvaileMedia::VideoSurface> surface)
        : surface_(surface), canvas_(new ViewerCanvas(std::move(surface))) {}
    // Sessions end from posted work, never inside the canvas's own event handling.
    ~RendererCanvas() override { delete canvas_.data(); }
    OrbenvaileMedia::InputView& input() override { return canvas_ ? canvas_->input() : spare_; }
    std::shared_ptr<OrbenvaileMedia::VideoSurface> surface() override { return surface_; }
    ViewerCanvas* widget() const { return canvas_; }

private:
    std::shared_ptr<OrbenvaileMedia::VideoSurface> surface_;
    QPointer<ViewerCanvas> canvas_;
    OrbenvaileMedia::InputView spare_;  // once a window has destroyed the widget
};

}  // namespace

std::shared_ptr<ViewerEngineApi> EngineViewerFactory::connect(const E::ViewerOptions& options,
                                                              std::shared_ptr<E::ViewerListener> listener,
                                                              std::shared_ptr<E::MediaSink> media) {
    try {
        return std::make_shared<EngineViewer>(
            E::ViewerEngine::connect(options, identity_ ? identity_() : nullptr, listener, media));
    } catch (const E::EngineError& e) {
        rethrow(e);
    }
}

RendererViewerScreens::RendererViewerScreens(LiveRenderer& renderer, OrbenvaileMedia::VideoBackends& backends,
                                             std::shared_ptr<OrbenvaileMedia::AudioGraph> graph,
                                             dispatch::ExecutorFactory& executors, const dispatch::Clock& clock)
    : renderer_(renderer), backends_(backends), graph_(std::move(graph)), executors_(executors), clock_(clock) {}

std::unique_ptr<ViewerMedia> RendererViewerScreens::makeMedia() {
    auto player = std::make_shared<OrbenvaileMedia::AudioPlayer>(
        graph_, OrbenvaileMedia::AudioPlayer::targetDepthMs(OrbenvaileMedia::PathKind::direct), executors_, clock_);
    auto pipeline = std::make_shared<OrbenvaileMedia::ViewerPipeline>(
        backends_, std::make_unique<OrbenvaileStreaming::PlayerPlayback>(std::move(player)));
    return std::make_unique<PipelineMedia>(std::move(pipeline));
}

std::shared_ptr<ViewerCanvasApi> RendererViewerScreens::makeCanvas() {
    if (!gl_) gl_ = VideoGLView::glAvailable();
    if (!*gl_) return nullptr;
    return std::make_shared<RendererCanvas>(std::make_shared<OrbenvaileMedia::VideoSurface>(executors_));
}

void RendererViewerScreens::addCanvas(const std::string& id, const std::shared_ptr<ViewerCanvasApi>& canvas) {
    if (auto* c = dynamic_cast<RendererCanvas*>(canvas.get())) renderer_.canvases[id] = c->widget();
}

void RendererViewerScreens::removeCanvas(const std::string& id) {
    renderer_.canvases.erase(id);
}

std::optional<ScreenMetrics> RendererViewerScreens::mainScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    const QRect g = screen->geometry();
    return ScreenMetrics{static_cast<double>(g.width()), static_cast<double>(g.height()), screen->devicePixelRatio()};
}

}  // namespace Orbenvaile::live
