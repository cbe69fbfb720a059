// Without a camera (CI has none) only the listing and the refusals can be checked here; the
// capture path is checked by manual/camera-check.sh on a machine with a camera.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OrbenvaileMedia/platform/v4l2/V4l2CameraSource.hpp"

namespace OrbenvaileMedia::v4l2 {
namespace {

namespace fs = std::filesystem;

struct TempFolders : ::testing::Test {
    fs::path root = fs::temp_directory_path() / ("orb-v4l2-" + std::to_string(::getpid()));
    fs::path dev = root / "dev";
    fs::path byId = root / "by-id";
    TempFolders() {
        fs::create_directories(dev);
        fs::create_directories(byId);
    }
    ~TempFolders() override { fs::remove_all(root); }
};

TEST_F(TempFolders, NodesThatAreNotCapturingCamerasAreNotListed) {
    std::ofstream(dev / "video0") << "not a device";
    std::ofstream(dev / "video1x") << "";
    fs::create_symlink(dev / "video0", byId / "usb-Fake_Camera-video-index0");
    V4l2CameraSource source(dev.string(), byId.string());
    EXPECT_TRUE(source.devices().empty());
}

TEST_F(TempFolders, OpeningRefusesIdsItDidNotHandOut) {
    V4l2CameraSource source(dev.string(), byId.string());
    const std::vector<std::string> ids{"", "..", "/etc/passwd", (dev / "nvme0").string(), (dev / "video7").string(),
                                       "usb-Missing-video-index0"};
    for (const auto& id : ids) {
        EXPECT_EQ(source.open(id), CameraSource::OpenStatus::noCamera) << id;
    }
    EXPECT_FALSE(source.start(24, [](const dispatch::PixelBufferRef&, std::int64_t) {}).running);
    source.close();
}

}  // namespace
}  // namespace OrbenvaileMedia::v4l2
