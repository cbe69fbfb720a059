#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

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
    DesktopPermissions permissions(false, [] { return DesktopAccess::Control::xtest; });
    EXPECT_EQ(permissions.status(Permissions::Media::audio), A::authorized);
    EXPECT_TRUE(permissions.screenRecordingGranted());
}

// The desktop's own settings program: the running desktop's first, else any installed.
TEST(DevicesTest, SettingsProgramTable) {
    const SettingsApp gnome{"GNOME Settings", "gnome-control-center"};
    const SettingsApp kde{"KDE System Settings", "systemsettings"};
    const struct {
        const char* desktop;
        std::vector<std::string> installed;
        std::optional<SettingsApp> found;
    } cases[] = {
        {"GNOME", {"gnome-control-center", "systemsettings"}, gnome},
        {"KDE", {"gnome-control-center", "systemsettings"}, kde},
        {"ubuntu:GNOME", {"systemsettings", "gnome-control-center"}, gnome},
        {"KDE", {"gnome-control-center", "systemsettings5"}, SettingsApp{"KDE System Settings", "systemsettings5"}},
        {"sway", {"systemsettings"}, kde},
        {"", {"gnome-control-center"}, gnome},
        {"GNOME", {}, std::nullopt},
        {"KDE", {"xterm"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop);
        const auto found = desktopSettingsApp(c.desktop, [&](const std::string& program) -> std::optional<std::string> {
            if (std::find(c.installed.begin(), c.installed.end(), program) == c.installed.end()) return std::nullopt;
            return "/usr/bin/" + program;
        });
        ASSERT_EQ(found.has_value(), c.found.has_value());
        if (found) {
            EXPECT_EQ(found->first, *c.found);
            EXPECT_EQ(found->second, "/usr/bin/" + c.found->program);
        }
    }
}

// Waits up to five seconds for `path` to exist.
bool appears(const std::filesystem::path& path) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!std::filesystem::exists(path)) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// A settings program found on PATH is what the rows name and what "Open Settings" starts; without
// one the rows offer nothing.
TEST(DevicesTest, SettingsProgramOnPathIsNamedAndStarted) {
    char pattern[] = "/tmp/orbenvaile-devices-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::filesystem::path folder(pattern);
    const auto marker = folder / "started";
    const auto write = [](const std::filesystem::path& at, const std::string& text, std::filesystem::perms mode) {
        std::ofstream(at) << text;
        std::filesystem::permissions(at, mode);
    };
    const auto exec = std::filesystem::perms::owner_all;
    std::filesystem::create_directory(folder / "bin");
    std::filesystem::create_directory(folder / "other");
    std::filesystem::create_directory(folder / "other" / "systemsettings");  // a folder is no program
    write(folder / "other" / "gnome-control-center", "#!/bin/sh\n", std::filesystem::perms::owner_read);  // not executable
    EXPECT_EQ(findOnPath("gnome-control-center", (folder / "other").string()), std::nullopt);
    EXPECT_EQ(findOnPath("systemsettings", (folder / "other").string()), std::nullopt);
    write(folder / "bin" / "gnome-control-center", "#!/bin/sh\necho \"$@\" > '" + marker.string() + "'\n", exec);
    const std::string path = "relative:" + (folder / "other").string() + ":" + (folder / "bin").string();
    EXPECT_EQ(findOnPath("gnome-control-center", path), (folder / "bin" / "gnome-control-center").string());
    EXPECT_EQ(findOnPath("../bin/gnome-control-center", path), std::nullopt);
    EXPECT_FALSE(launchDetached((folder / "missing").string(), {}));

    const char* oldPath = std::getenv("PATH");
    const std::string savedPath = oldPath ? oldPath : "";
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
    DesktopPermissions permissions(true, [] { return DesktopAccess::Control::portal; });
    EXPECT_EQ(permissions.desktop(), (DesktopAccess{true, DesktopAccess::Control::portal, "GNOME Settings"}));
    EXPECT_TRUE(permissions.openSettings());
    EXPECT_TRUE(appears(marker)) << "the settings program did not start";
    ::setenv("PATH", (folder / "other").string().c_str(), 1);
    EXPECT_EQ(permissions.desktop().settingsApp, std::nullopt);
    EXPECT_FALSE(permissions.openSettings());
    ::setenv("PATH", savedPath.c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
    std::filesystem::remove_all(folder);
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
