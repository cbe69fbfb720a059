// Cameras on Video4Linux2 through libv4l2, which converts whatever the device delivers (YUYV,
// MJPEG ...) to planar 4:2:0; pictures are handed on as NV12 (video range, as V4L2 capture
// devices deliver). Devices are the /dev/videoN capture nodes in number order; a device's id is
// its /dev/v4l/by-id name where udev made one, else its /dev/videoN path. Opening reports
// notAllowed when the system refuses access (EACCES, EPERM).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "OrbenvaileMedia/CameraSource.hpp"

namespace OrbenvaileMedia::v4l2 {

class V4l2CameraSource final : public CameraSource {
public:
    // `deviceFolder` and `byIdFolder` are /dev and /dev/v4l/by-id outside tests.
    explicit V4l2CameraSource(std::string deviceFolder = "/dev", std::string byIdFolder = "/dev/v4l/by-id");
    ~V4l2CameraSource() override;

    std::vector<CameraDevice> devices() override;
    OpenStatus open(const std::string& deviceId) override;
    Started start(int framesPerSecond, OnPicture onPicture) override;
    void close() override;

private:
    struct Stream;
    std::string pathFor(const std::string& deviceId) const;

    const std::string deviceFolder_;
    const std::string byIdFolder_;
    std::mutex mutex_;
    int fd_ = -1;                     // guarded by mutex_
    std::unique_ptr<Stream> stream_;  // guarded by mutex_
};

}  // namespace OrbenvaileMedia::v4l2
