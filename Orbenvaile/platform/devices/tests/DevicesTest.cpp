#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "Orbenvaile/platform/Devices.hpp"
#include "OrbenvaileMedia/platform/null_audio/NullAudioEngine.hpp"
#include "dispatch/ManualClock.hpp"
#include "testing/media/FakeCameraSource.hpp"
#include "testing/media/FakeScreenSource.hpp"

namespace Orbenvaile::platform {
namespace {

TEST(DevicesTest, CameraAccessTable) {
    const auto answers = [](std::map<std::string, int> errors) {
        return [errors](const std::string& device) { return errors.at(device); };
    };
    using A = AuthorizationStatus;
    EXPECT_EQ(cameraAccess({}, answers({})), A::authorized);  // no camera: nothing refuses
    EXPECT_EQ(cameraAccess({"/dev/video0"}, answers({{"/dev/video0", 0}})), A::authorized);
    EXPECT_EQ(cameraAccess({"/dev/video0"}, answers({{"/dev/video0", EACCES}})), A::denied);
    EXPECT_EQ(cameraAccess({"/dev/video0", "/dev/video1"}, answers({{"/dev/video0", EACCES}, {"/dev/video1", 0}})),
              A::authorized);
    EXPECT_EQ(cameraAccess({"/dev/video0"}, answers({{"/dev/video0", ENOENT}})), A::authorized);  // gone, not refused
    DesktopPermissions permissions;
    EXPECT_EQ(permissions.status(Permissions::Media::audio), A::authorized);
    EXPECT_TRUE(permissions.screenRecordingGranted());
}

TEST(DevicesTest, SoundDevicesLeaveMonitorSourcesOut) {
    dispatch::ManualClock clock;
    OrbenvaileMedia::null_audio::NullAudioEngine engine(clock);
    engine.setDeviceList({{"mic", "Microphone", true, false, false},
                          {"out.monitor", "Monitor of Speakers", true, false, true},
                          {"out", "Speakers", false, true, false}});
    MediaAudioHardware hardware(&engine);
    dispatch::RecordingLogSink log;
    EXPECT_EQ(audioDevices(hardware, true, log), (std::vector<AudioDevice>{{"mic", "Microphone"}}));
    EXPECT_EQ(audioDevices(hardware, false, log), (std::vector<AudioDevice>{{"out", "Speakers"}}));
    EXPECT_EQ(hardware.defaultDevice(true), std::nullopt);
    MediaAudioHardware none(nullptr);
    EXPECT_EQ(none.devices(), std::nullopt);
}

TEST(DevicesTest, CamerasInOrderWithTheFirstAsDefault) {
    OrbenvaileMediaTesting::FakeCameraSource source;
    MediaCameraList cameras(source);
    EXPECT_EQ(cameras.defaultDevice(), std::nullopt);
    source.deviceList = {{"/dev/video0", "Cam"}, {"/dev/video2", "Cam"}};
    ASSERT_TRUE(cameras.defaultDevice());
    EXPECT_EQ(cameras.defaultDevice()->id, "/dev/video0");
    EXPECT_EQ(cameraDevices(cameras), (std::vector<AudioDevice>{{"/dev/video0", "Cam"}, {"/dev/video2", "Cam 2"}}));
}

TEST(DevicesTest, ScreensAreNumberedByTheirIdsWithTheMainOneMarked) {
    OrbenvaileMediaTesting::FakeScreenSource source;
    source.displayList.displays = {{71, std::nullopt}, {72, std::nullopt}};
    source.displayList.mainDisplay = 72;
    MediaScreenList screens(&source);
    const auto list = screens.screens();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].number, std::optional<std::uint32_t>(71));
    EXPECT_EQ(list[0].name, "Display 1");
    EXPECT_FALSE(list[0].isMain);
    EXPECT_TRUE(list[1].isMain);
    EXPECT_TRUE(MediaScreenList(nullptr).screens().empty());
}

}  // namespace
}  // namespace Orbenvaile::platform
