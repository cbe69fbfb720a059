#include "testing/media/FakeCameraSource.hpp"

namespace OrbenvaileMediaTesting {

using OrbenvaileMedia::CameraDevice;

bool FakeCameraSource::deliver(const dispatch::PixelBufferRef& picture, std::int64_t presentationTimeUs) {
    OnPicture onPicture;
    {
        std::lock_guard lock(mutex_);
        onPicture = onPicture_;
    }
    if (!onPicture) return false;
    onPicture(picture, presentationTimeUs);
    return true;
}

bool FakeCameraSource::running() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(onPicture_);
}

std::vector<CameraDevice> FakeCameraSource::devices() {
    std::lock_guard lock(mutex_);
    return deviceList;
}

FakeCameraSource::OpenStatus FakeCameraSource::open(const std::string& deviceId) {
    std::lock_guard lock(mutex_);
    opened.push_back(deviceId);
    const auto it = openStatus.find(deviceId);
    const auto status = it == openStatus.end() ? OpenStatus::ok : it->second;
    open_ = status == OpenStatus::ok;
    return status;
}

FakeCameraSource::Started FakeCameraSource::start(int framesPerSecond, OnPicture onPicture) {
    std::lock_guard lock(mutex_);
    ++starts;
    askedFramesPerSecond = framesPerSecond;
    if (!open_ || !startRuns) return {false, false};
    onPicture_ = std::move(onPicture);
    return {true, holdsRate};
}

void FakeCameraSource::close() {
    std::lock_guard lock(mutex_);
    ++closes;
    open_ = false;
    onPicture_ = nullptr;
}

}  // namespace OrbenvaileMediaTesting
