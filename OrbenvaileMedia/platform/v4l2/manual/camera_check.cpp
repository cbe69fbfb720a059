// A manual check on a machine with a camera: lists the cameras, runs the default one (or the id
// given) through the call camera for a few seconds with the real encoder, decodes what it sends
// with a camera receiver, and writes the last preview and the last received picture as PPM files.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "OrbenvaileMedia/Camera.hpp"
#include "OrbenvaileMedia/CameraReceiver.hpp"
#include "OrbenvaileMedia/CameraSender.hpp"
#include "OrbenvaileMedia/platform/ffmpeg/FfmpegVideoBackends.hpp"
#include "OrbenvaileMedia/platform/v4l2/V4l2CameraSource.hpp"
#include "dispatch/SerialExecutor.hpp"

namespace {

void writePpm(const std::string& path, const OrbenvaileMedia::RgbImage& image) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << image.width << " " << image.height << "\n255\n";
    out.write(reinterpret_cast<const char*>(image.pixels.data()), static_cast<std::streamsize>(image.pixels.size()));
}

}  // namespace

int main(int argc, char** argv) {
    using namespace OrbenvaileMedia;
    v4l2::V4l2CameraSource source;
    for (const auto& d : Camera::devices(source)) std::printf("camera %s: %s\n", d.id.c_str(), d.name.c_str());
    ffmpeg::FfmpegVideoBackends backends;
    dispatch::SystemExecutors executors;
    CameraSender sender(source, backends, dispatch::systemClock(), executors,
                        argc > 1 ? std::optional<std::string>(argv[1]) : std::nullopt);
    CameraReceiver receiver(backends);
    std::mutex mutex;
    int frames = 0, keyframes = 0, previews = 0, received = 0;
    std::optional<RgbImage> lastPreview, lastReceived;
    receiver.setOnImage([&](const RgbImage& image) {
        std::lock_guard lock(mutex);
        ++received;
        lastReceived = image;
    });
    sender.setOnFrame([&](const Data& frame, bool key, std::uint32_t) {
        {
            std::lock_guard lock(mutex);
            ++frames;
            keyframes += key;
        }
        receiver.push(frame, key);
    });
    sender.setOnPreview([&](const RgbImage& image) {
        std::lock_guard lock(mutex);
        ++previews;
        lastPreview = image;
    });
    try {
        sender.start();
    } catch (const std::exception& e) {
        std::printf("start failed: %s\n", e.what());
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(5));
    sender.stop();
    std::lock_guard lock(mutex);
    std::printf("5 s: %d frames (%d keyframes), %d previews, %d pictures received\n", frames, keyframes, previews,
                received);
    if (lastPreview) writePpm("camera-preview.ppm", *lastPreview);
    if (lastReceived) writePpm("camera-received.ppm", *lastReceived);
    return frames > 0 && received > 0 ? 0 : 1;
}
