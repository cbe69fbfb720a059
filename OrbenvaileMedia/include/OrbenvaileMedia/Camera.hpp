// Camera constants, devices and errors for calls: small square pictures at 24 a second.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

#include "OrbenvaileMedia/CameraSource.hpp"

namespace OrbenvaileMedia {

namespace Camera {
inline constexpr int width = 384;
inline constexpr int height = 384;
inline constexpr int framesPerSecond = 24;
inline constexpr int bitsPerSecond = 300000;
inline constexpr int keyframeEvery = 48;

// Linux asks no camera permission: access is decided when a device is opened.
inline bool hasPermission() { return true; }
inline bool isDenied() { return false; }
inline void requestPermission(const std::function<void(bool)>& completion) { completion(true); }

inline std::vector<CameraDevice> devices(CameraSource& source) { return source.devices(); }
// The first camera listed, or none.
inline std::optional<CameraDevice> defaultDevice(CameraSource& source) {
    auto list = source.devices();
    if (list.empty()) return std::nullopt;
    return list.front();
}
}  // namespace Camera

class CameraError : public std::runtime_error {
public:
    enum class Kind { noCamera, notAllowed };
    explicit CameraError(Kind kind)
        : std::runtime_error(kind == Kind::noCamera ? "no camera" : "camera not allowed"), kind(kind) {}
    Kind kind;
};

}  // namespace OrbenvaileMedia
