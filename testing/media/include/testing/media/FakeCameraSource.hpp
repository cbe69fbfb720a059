// A camera source for tests: scripted devices and open results; the test delivers pictures.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "OrbenvaileMedia/CameraSource.hpp"

namespace OrbenvaileMediaTesting {

class FakeCameraSource final : public OrbenvaileMedia::CameraSource {
public:
    // Scripts.
    std::vector<OrbenvaileMedia::CameraDevice> deviceList;
    std::map<std::string, OpenStatus> openStatus;  // by id; ok when absent
    bool startRuns = true;
    bool holdsRate = false;

    // What it was given.
    std::vector<std::string> opened;
    int starts = 0;
    int closes = 0;
    int askedFramesPerSecond = 0;

    // Hands a picture to the running stream, on the calling thread; false when not running.
    bool deliver(const dispatch::PixelBufferRef& picture, std::int64_t presentationTimeUs);
    bool running() const;

    std::vector<OrbenvaileMedia::CameraDevice> devices() override;
    OpenStatus open(const std::string& deviceId) override;
    Started start(int framesPerSecond, OnPicture onPicture) override;
    void close() override;

private:
    mutable std::mutex mutex_;
    bool open_ = false;
    OnPicture onPicture_;
};

}  // namespace OrbenvaileMediaTesting
