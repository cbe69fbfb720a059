// The platform seam of cameras: the devices and one capture stream (V4L2 on Linux, a fake in
// tests). A device's id is its stable name (/dev/v4l/by-id on Linux) and the first device listed
// is the default.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dispatch/PixelBuffer.hpp"

namespace OrbenvaileMedia {

struct CameraDevice {
    std::string id;
    std::string name;
    bool operator==(const CameraDevice&) const = default;
};

class CameraSource {
public:
    enum class OpenStatus { ok, notAllowed, noCamera };
    struct Started {
        bool running = false;
        // The device itself delivers at most the asked rate.
        bool holdsRate = false;
    };
    // A picture and its presentation time on the monotonic clock, in microseconds.
    using OnPicture = std::function<void(const dispatch::PixelBufferRef& picture, std::int64_t presentationTimeUs)>;

    virtual ~CameraSource() = default;

    virtual std::vector<CameraDevice> devices() = 0;
    // Opens one device of the list: notAllowed when access is refused, noCamera on any other failure.
    virtual OpenStatus open(const std::string& deviceId) = 0;
    // Starts the opened device near 1280 x 720 at `framesPerSecond`; pictures (NV12) come one at a
    // time on the source's own thread.
    virtual Started start(int framesPerSecond, OnPicture onPicture) = 0;
    // Stops and closes; no picture is delivered once this returns. Nothing when closed.
    virtual void close() = 0;
};

}  // namespace OrbenvaileMedia
