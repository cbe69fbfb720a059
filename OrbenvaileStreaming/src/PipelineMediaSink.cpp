#include "OrbenvaileStreaming/PipelineMediaSink.hpp"

#include "OrbenvaileMedia/VideoCodec.hpp"

namespace OrbenvaileStreaming {

void PipelineMediaSink::EngineLink::frameUndecodable() const {
    Reporter r;
    {
        std::lock_guard guard(lock);
        r = report;
    }
    if (r) r();
}

PipelineMediaSink::PipelineMediaSink(std::shared_ptr<OrbenvaileMedia::ViewerPipeline> pipeline)
    : pipeline_(std::move(pipeline)) {
    std::weak_ptr<EngineLink> weak = link_;
    pipeline_->setOnUndecodable([weak] {
        if (auto link = weak.lock()) link->frameUndecodable();
    });
}

// The pipeline may outlive the sink: its callback then finds the link gone.
PipelineMediaSink::~PipelineMediaSink() = default;

void PipelineMediaSink::setReporter(Reporter report) {
    std::lock_guard guard(link_->lock);
    link_->report = std::move(report);
}

bool PipelineMediaSink::hasEngine() const {
    std::lock_guard guard(link_->lock);
    return static_cast<bool>(link_->report);
}

void PipelineMediaSink::onVideo(const OrbenvaileEngine::VideoFrame& frame) {
    const auto codec = OrbenvaileMedia::videoCodecFromWireName(frame.codec);
    if (!codec) {
        // Nothing can decode it: the engine asks the host for a keyframe (it limits how often).
        link_->frameUndecodable();
        return;
    }
    if (onReceived_) onReceived_(frame);
    pipeline_->receive(frame.data, *codec, frame.isKeyframe, frame.captureTimeMs);
}

void PipelineMediaSink::onAudio(const OrbenvaileEngine::AudioPacket& packet) {
    pipeline_->audio().push(packet.stream, packet.seq, packet.payload);
}

void PipelineMediaSink::onCamera(const OrbenvaileEngine::CameraFrame& frame) {
    if (onCameraFrame_) onCameraFrame_(frame);
}

}  // namespace OrbenvaileStreaming
