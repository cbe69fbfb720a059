// The viewer side's real parts: viewer engines through the core interface, each session's media on
// a viewer pipeline with its own sound player, and canvases that are OpenGL views in the renderer.
#pragma once

#include <functional>
#include <memory>

#include "Orbenvaile/LiveCore/ViewerEngineApi.hpp"
#include "OrbenvaileMedia/AudioGraph.hpp"
#include "OrbenvaileMedia/VideoBackend.hpp"
#include "OrbenvaileMedia/platform/AudioEngine.hpp"
#include "dispatch/Clock.hpp"
#include "dispatch/Executor.hpp"

namespace Orbenvaile {
class LiveRenderer;
}

namespace Orbenvaile::live {

class EngineViewerFactory final : public ViewerEngineFactory {
public:
    // `identity` gives this device's key signer at each connect (none: no key).
    explicit EngineViewerFactory(std::function<std::shared_ptr<OrbenvaileEngine::Signer>()> identity)
        : identity_(std::move(identity)) {}

    std::shared_ptr<ViewerEngineApi> connect(const OrbenvaileEngine::ViewerOptions& options,
                                             std::shared_ptr<OrbenvaileEngine::ViewerListener> listener,
                                             std::shared_ptr<OrbenvaileEngine::MediaSink> media) override;

private:
    std::function<std::shared_ptr<OrbenvaileEngine::Signer>()> identity_;
};

class RendererViewerScreens final : public ViewerScreens {
public:
    // `graph` may be none (no sound system): sessions then play nothing. Every session plays
    // through this one graph, the call's too: a graph owns its engine's start, stop and change
    // notices, so a second one on the same engine would stop the first one's sound.
    RendererViewerScreens(LiveRenderer& renderer, OrbenvaileMedia::VideoBackends& backends,
                          std::shared_ptr<OrbenvaileMedia::AudioGraph> graph, dispatch::ExecutorFactory& executors,
                          const dispatch::Clock& clock);

    std::unique_ptr<ViewerMedia> makeMedia() override;
    std::shared_ptr<ViewerCanvasApi> makeCanvas() override;
    void addCanvas(const std::string& id, const std::shared_ptr<ViewerCanvasApi>& canvas) override;
    void removeCanvas(const std::string& id) override;
    std::optional<ScreenMetrics> mainScreen() override;

private:
    LiveRenderer& renderer_;
    OrbenvaileMedia::VideoBackends& backends_;
    std::shared_ptr<OrbenvaileMedia::AudioGraph> graph_;
    dispatch::ExecutorFactory& executors_;
    const dispatch::Clock& clock_;
    std::optional<bool> gl_;  // asked once
};

}  // namespace Orbenvaile::live
