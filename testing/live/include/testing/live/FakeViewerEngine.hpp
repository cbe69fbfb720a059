// A viewer engine that records what the viewer side asks of it, its factory with scripted
// failures, and session media and canvases that record what is done to them.
#pragma once

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "Orbenvaile/LiveCore/ViewerEngineApi.hpp"
#include "dispatch/Executor.hpp"

namespace OrbenvaileLiveTesting {

namespace live = Orbenvaile::live;

class FakeViewerEngine final : public live::ViewerEngineApi {
public:
    std::vector<std::string> calls;  // operation names in order
    std::vector<OrbenvaileEngine::InputEvent> inputs;
    std::vector<OrbenvaileEngine::DrawPiece> pieces;
    std::vector<std::string> clipboard;
    std::map<std::string, std::string> failingFiles;  // path -> the engine's error
    bool stopped = false;
    std::uint64_t nextTag = 1;

    void sendInput(const OrbenvaileEngine::InputEvent& e) override { inputs.push_back(e); }
    void sendDraw(const OrbenvaileEngine::DrawPiece& p) override { pieces.push_back(p); }
    std::uint64_t sendFile(const std::string& path) override {
        calls.push_back("sendFile " + path);
        if (auto it = failingFiles.find(path); it != failingFiles.end()) throw std::runtime_error(it->second);
        return nextTag++;
    }
    void sendClipboard(const std::string& text) override { clipboard.push_back(text); }
    void setCurtain(bool up) override { calls.push_back(up ? "setCurtain up" : "setCurtain down"); }
    void providePassword(const std::string& p) override { calls.push_back("providePassword " + p); }
    void cancelPassword() override { calls.push_back("cancelPassword"); }
    void setHost(const std::string& host, std::uint16_t port) override {
        calls.push_back("setHost " + host + ":" + std::to_string(port));
    }
    void frameUndecodable() override { calls.push_back("frameUndecodable"); }
    void stop() override { calls.push_back("stop"), stopped = true; }
    void stopRinging(bool elsewhere) override { calls.push_back(elsewhere ? "stopRinging elsewhere" : "stopRinging"); }
    void callAdd(const std::string& uid, const std::string& name) override {
        calls.push_back("callAdd " + uid + " " + name);
    }
    void sendAudio(const OrbenvaileEngine::Data& p) override { calls.push_back("sendAudio " + std::to_string(p.size())); }
    void setCamera(bool on) override { calls.push_back(on ? "setCamera on" : "setCamera off"); }
    void submitCamera(const OrbenvaileEngine::Data& f, bool key) override {
        calls.push_back("submitCamera " + std::to_string(f.size()) + (key ? " key" : ""));
    }
};

class FakeViewerEngineFactory final : public live::ViewerEngineFactory {
public:
    std::optional<std::string> failure;  // the engine's error for the next connects
    std::vector<OrbenvaileEngine::ViewerOptions> attempts;
    std::shared_ptr<FakeViewerEngine> last;
    std::shared_ptr<OrbenvaileEngine::ViewerListener> listener;
    std::shared_ptr<OrbenvaileEngine::MediaSink> sink;

    std::shared_ptr<live::ViewerEngineApi> connect(const OrbenvaileEngine::ViewerOptions& options,
                                                   std::shared_ptr<OrbenvaileEngine::ViewerListener> l,
                                                   std::shared_ptr<OrbenvaileEngine::MediaSink> media) override {
        attempts.push_back(options);
        if (failure) throw std::runtime_error(*failure);
        last = std::make_shared<FakeViewerEngine>();
        listener = std::move(l);
        sink = std::move(media);
        return last;
    }
};

// A sink that takes nothing; the viewer side only hands it on.
class NullMediaSink final : public OrbenvaileEngine::MediaSink {
public:
    void onVideo(const OrbenvaileEngine::VideoFrame&) override {}
    void onAudio(const OrbenvaileEngine::AudioPacket&) override {}
    void onCamera(const OrbenvaileEngine::CameraFrame&) override {}
};

// What one session's media went through, kept after the media is released.
struct MediaLog {
    std::vector<std::string> calls;
    bool hasView = false;
    std::optional<OrbenvaileMedia::PathKind> path;
    std::weak_ptr<live::ViewerEngineApi> engine;
};

class FakeViewerMedia final : public live::ViewerMedia {
public:
    FakeViewerMedia(std::shared_ptr<MediaLog> log, bool audioFails) : log_(std::move(log)), audioFails_(audioFails) {}
    std::shared_ptr<OrbenvaileEngine::MediaSink> sink() override { return sink_; }
    void setView(std::weak_ptr<OrbenvaileMedia::VideoSurface> view) override { log_->hasView = !view.expired(); }
    void setEngine(const std::shared_ptr<live::ViewerEngineApi>& e) override { log_->engine = e; }
    void startAudio() override {
        log_->calls.push_back("startAudio");
        if (audioFails_) throw std::runtime_error("no output device");
    }
    void stopAudio() override { log_->calls.push_back("stopAudio"); }
    void setPath(OrbenvaileMedia::PathKind p) override { log_->path = p; }

private:
    std::shared_ptr<MediaLog> log_;
    bool audioFails_;
    std::shared_ptr<OrbenvaileEngine::MediaSink> sink_ = std::make_shared<NullMediaSink>();
};

class FakeCanvas final : public live::ViewerCanvasApi {
public:
    explicit FakeCanvas(std::shared_ptr<OrbenvaileMedia::VideoSurface> surface) : surface_(std::move(surface)) {}
    OrbenvaileMedia::InputView& input() override { return input_; }
    std::shared_ptr<OrbenvaileMedia::VideoSurface> surface() override { return surface_; }

private:
    OrbenvaileMedia::InputView input_;
    std::shared_ptr<OrbenvaileMedia::VideoSurface> surface_;
};

class FakeViewerScreens final : public live::ViewerScreens {
public:
    explicit FakeViewerScreens(dispatch::ExecutorFactory& executors) : executors_(executors) {}

    bool gl = true;  // false: no video view can be made
    bool audioFails = false;
    std::optional<live::ScreenMetrics> screen = live::ScreenMetrics{1512, 982, 2};
    std::map<std::string, std::shared_ptr<live::ViewerCanvasApi>> canvases;
    std::vector<std::shared_ptr<MediaLog>> media;  // one per session made
    std::vector<std::string> removed;

    std::unique_ptr<live::ViewerMedia> makeMedia() override {
        media.push_back(std::make_shared<MediaLog>());
        return std::make_unique<FakeViewerMedia>(media.back(), audioFails);
    }
    std::shared_ptr<live::ViewerCanvasApi> makeCanvas() override {
        if (!gl) return nullptr;
        return std::make_shared<FakeCanvas>(std::make_shared<OrbenvaileMedia::VideoSurface>(executors_));
    }
    void addCanvas(const std::string& id, const std::shared_ptr<live::ViewerCanvasApi>& c) override {
        canvases[id] = c;
    }
    void removeCanvas(const std::string& id) override {
        canvases.erase(id);
        removed.push_back(id);
    }
    std::optional<live::ScreenMetrics> mainScreen() override { return screen; }

private:
    dispatch::ExecutorFactory& executors_;
};

}  // namespace OrbenvaileLiveTesting
