#include "testing/media/FakeMediaSinks.hpp"

#include <algorithm>
#include <stdexcept>

namespace OrbenvaileMediaTesting {

using namespace OrbenvaileMedia;

FrameDecision encodeAt(std::int64_t bitsPerSecond, std::int64_t framesPerSecond) {
    FrameDecision d;
    d.encode = true;
    d.bitsPerSecond = bitsPerSecond;
    d.framesPerSecond = framesPerSecond;
    return d;
}

void FakeHostTransport::script(std::vector<FrameDecision> decisions) {
    std::lock_guard guard(mutex_);
    for (auto& d : decisions) scripted_.push_back(d);
}

std::vector<bool> FakeHostTransport::asked() const {
    std::lock_guard guard(mutex_);
    return asked_;
}

std::vector<FakeHostTransport::Video> FakeHostTransport::videos() const {
    std::lock_guard guard(mutex_);
    return videos_;
}

std::vector<FakeHostTransport::Audio> FakeHostTransport::audios() const {
    std::lock_guard guard(mutex_);
    return audios_;
}

FrameDecision FakeHostTransport::frameDecision(bool idle) {
    std::lock_guard guard(mutex_);
    asked_.push_back(idle);
    if (scripted_.empty()) return standing;
    auto d = scripted_.front();
    scripted_.pop_front();
    return d;
}

void FakeHostTransport::submitVideo(ByteView frame, bool isKeyframe, std::uint32_t captureTimeMs) {
    std::lock_guard guard(mutex_);
    videos_.push_back({Data(frame.begin(), frame.end()), isKeyframe, captureTimeMs});
}

void FakeHostTransport::submitAudio(ByteView packet, std::uint8_t stream, std::uint32_t captureTimeMs) {
    std::lock_guard guard(mutex_);
    audios_.push_back({Data(packet.begin(), packet.end()), stream, captureTimeMs});
}

void FakeAudioPlayback::start() {
    if (failStart) throw std::runtime_error("no output device");
    ++starts;
}

void FakeAudioPlayback::stop() { ++stops; }

void FakeAudioPlayback::push(std::uint8_t stream, std::uint16_t seq, ByteView payload) {
    packets.push_back({stream, seq, Data(payload.begin(), payload.end())});
}

void FakeAudioPlayback::setTargetDepth(int ms) { depths.push_back(ms); }

void FakeAudioPlayback::removeStream(std::uint8_t stream) {
    auto it = std::find(streams.begin(), streams.end(), stream);
    if (it == streams.end()) return;
    streams.erase(it);
    removed.push_back(stream);
}

std::vector<Data> FakeSoundEncoder::encode(const std::vector<float>& interleaved) {
    if (interleaved.size() == 1) throw std::runtime_error("bad block");
    pending_ += interleaved.size();
    std::vector<Data> packets;
    while (pending_ >= 1920) {
        pending_ -= 1920;
        packets.push_back({0xF8, 0xFF, count_++});
    }
    return packets;
}

}  // namespace OrbenvaileMediaTesting
