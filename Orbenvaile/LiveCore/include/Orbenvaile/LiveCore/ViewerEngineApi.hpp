// What the viewer side of the facade needs of a viewer engine, of a session's media (decoding and
// sound) and of its window content, as narrow interfaces: the engine's application-side objects,
// the media pipeline and the renderer's canvases plug in behind them, tests use fakes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "OrbenvaileEngine/CoreObjects.hpp"
#include "OrbenvaileEngine/Records.hpp"
#include "OrbenvaileMedia/InputView.hpp"
#include "OrbenvaileMedia/PathKind.hpp"
#include "OrbenvaileMedia/VideoSurface.hpp"

namespace Orbenvaile::live {

// One running viewer engine.
class ViewerEngineApi {
public:
    virtual ~ViewerEngineApi() = default;
    virtual void sendInput(const OrbenvaileEngine::InputEvent& event) = 0;
    virtual void sendDraw(const OrbenvaileEngine::DrawPiece& piece) = 0;
    // The tag of the transfer; throws the engine's error when the file cannot go.
    virtual std::uint64_t sendFile(const std::string& path) = 0;
    virtual void sendClipboard(const std::string& text) = 0;
    virtual void setCurtain(bool up) = 0;
    virtual void providePassword(const std::string& password) = 0;
    virtual void cancelPassword() = 0;
    // Where the host is reached from the next attempt on; the attempt under way is left alone.
    virtual void setHost(const std::string& host, std::uint16_t port) = 0;
    // What a call link asks of its engine; a session outside a call never uses these.
    virtual void stopRinging(bool /*answeredElsewhere*/) {}
    virtual void callAdd(const std::string& /*uid*/, const std::string& /*name*/) {}
    virtual void share(const OrbenvaileEngine::ShareInfo& /*share*/) {}
    virtual void sendAudio(const OrbenvaileEngine::Data& /*packet*/) {}
    virtual void setCamera(bool /*on*/) {}
    virtual void submitCamera(const OrbenvaileEngine::Data& /*frame*/, bool /*isKeyframe*/) {}
    virtual void frameUndecodable() = 0;
    virtual void stop() = 0;
};

// Connects viewer engines; throws the engine's error when a session cannot be set up.
class ViewerEngineFactory {
public:
    virtual ~ViewerEngineFactory() = default;
    virtual std::shared_ptr<ViewerEngineApi> connect(const OrbenvaileEngine::ViewerOptions& options,
                                                     std::shared_ptr<OrbenvaileEngine::ViewerListener> listener,
                                                     std::shared_ptr<OrbenvaileEngine::MediaSink> media) = 0;
};

// The media of one session: the sink the engine feeds, the pipeline behind it and its sound.
class ViewerMedia {
public:
    virtual ~ViewerMedia() = default;
    virtual std::shared_ptr<OrbenvaileEngine::MediaSink> sink() = 0;
    // Where pictures are drawn; an empty pointer draws them nowhere.
    virtual void setView(std::weak_ptr<OrbenvaileMedia::VideoSurface> view) = 0;
    // The engine told about frames that cannot be decoded; held weakly.
    virtual void setEngine(const std::shared_ptr<ViewerEngineApi>& engine) = 0;
    // Throws when the sound cannot start.
    virtual void startAudio() = 0;
    virtual void stopAudio() = 0;
    virtual void setPath(OrbenvaileMedia::PathKind path) = 0;
};

// The window content of one session: the video view and its input layer.
class ViewerCanvasApi {
public:
    virtual ~ViewerCanvasApi() = default;
    virtual OrbenvaileMedia::InputView& input() = 0;
    virtual std::shared_ptr<OrbenvaileMedia::VideoSurface> surface() = 0;
};

// The size of the main screen in points with its scale.
struct ScreenMetrics {
    double width = 0;
    double height = 0;
    double scale = 1;
};

// Makes the media and window content of sessions and keeps the canvases where windows find them.
class ViewerScreens {
public:
    virtual ~ViewerScreens() = default;
    virtual std::unique_ptr<ViewerMedia> makeMedia() = 0;
    // None when no video view can be made here (no OpenGL).
    virtual std::shared_ptr<ViewerCanvasApi> makeCanvas() = 0;
    virtual void addCanvas(const std::string& id, const std::shared_ptr<ViewerCanvasApi>& canvas) = 0;
    virtual void removeCanvas(const std::string& id) = 0;
    // None without a screen.
    virtual std::optional<ScreenMetrics> mainScreen() = 0;
};

}  // namespace Orbenvaile::live
