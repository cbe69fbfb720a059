// The media sink of one viewer engine: feeds the frames and sound it delivers into one viewer
// pipeline and tells the engine about frames that cannot be decoded, so it asks for a keyframe.
//
// The engine calls the sink on its media thread, one call at a time. The engine is held weakly
// (it holds the sink while it runs); its reference is read and written under a lock that is never
// held while the engine or the pipeline is called.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "OrbenvaileEngine/CoreObjects.hpp"
#include "OrbenvaileMedia/ViewerPipeline.hpp"

namespace OrbenvaileStreaming {

class PipelineMediaSink final : public OrbenvaileEngine::MediaSink {
public:
    using OnReceived = std::function<void(const OrbenvaileEngine::VideoFrame& frame)>;
    using OnCameraFrame = std::function<void(const OrbenvaileEngine::CameraFrame& frame)>;

    // Holds the pipeline strongly and takes over its onUndecodable.
    explicit PipelineMediaSink(std::shared_ptr<OrbenvaileMedia::ViewerPipeline> pipeline);
    ~PipelineMediaSink() override;
    PipelineMediaSink(const PipelineMediaSink&) = delete;
    PipelineMediaSink& operator=(const PipelineMediaSink&) = delete;

    OrbenvaileMedia::ViewerPipeline& pipeline() const { return *pipeline_; }

    // The engine the sink was given to, once connecting has returned it: any object with
    // frameUndecodable(), held weakly. None forgets it.
    template <class Engine>
    void setEngine(const std::shared_ptr<Engine>& engine) {
        std::weak_ptr<Engine> weak = engine;
        setReporter(engine ? Reporter([weak] {
            if (auto e = weak.lock()) e->frameUndecodable();
        })
                           : Reporter());
    }
    void setEngine(std::nullptr_t) { setReporter({}); }
    // Whether an engine was set (it may have gone since).
    bool hasEngine() const;

    // Both are set before frames can arrive and read without a lock.
    void setOnReceived(OnReceived onReceived) { onReceived_ = std::move(onReceived); }
    void setOnCameraFrame(OnCameraFrame onCameraFrame) { onCameraFrame_ = std::move(onCameraFrame); }

    void onVideo(const OrbenvaileEngine::VideoFrame& frame) override;
    void onAudio(const OrbenvaileEngine::AudioPacket& packet) override;
    void onCamera(const OrbenvaileEngine::CameraFrame& frame) override;

private:
    using Reporter = std::function<void()>;
    // Shared with the pipeline's onUndecodable, which holds it weakly.
    struct EngineLink {
        mutable std::mutex lock;
        Reporter report;  // guarded by lock
        void frameUndecodable() const;
    };

    void setReporter(Reporter report);

    const std::shared_ptr<OrbenvaileMedia::ViewerPipeline> pipeline_;
    const std::shared_ptr<EngineLink> link_ = std::make_shared<EngineLink>();
    OnReceived onReceived_;
    OnCameraFrame onCameraFrame_;
};

}  // namespace OrbenvaileStreaming
