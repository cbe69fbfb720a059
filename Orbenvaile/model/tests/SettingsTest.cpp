#include <cmath>
#include <thread>

#include "ModelFixture.hpp"

namespace Orbenvaile::testing {
namespace {

using Calls = std::vector<std::string>;

TEST_F(ModelTest, EmptyDefaultsReadAsTheDefaults) {
    makeApp();
    const SettingsModel& s = app->settings;
    EXPECT_FALSE(s.hiddenFromOthers().get());
    EXPECT_TRUE(s.keepAwake().get());
    EXPECT_FALSE(s.unattendedAccess().get());
    EXPECT_FALSE(s.allowsBrowsers().get());
    EXPECT_EQ(s.shareSettings(), (ShareSettings{VideoQuality::high, 0.25, 0}));
    EXPECT_FALSE(s.selectedInputUID().get());
    EXPECT_FALSE(s.selectedOutputUID().get());
    EXPECT_FALSE(s.selectedCameraID().get());
    EXPECT_FALSE(s.startCallsWithCamera().get());
    EXPECT_TRUE(s.micGateEnabled().get());
    EXPECT_EQ(s.micGateThresholdDb().get(), -45.0f);
    EXPECT_EQ(s.displays.get(), (std::vector<DisplayChoice>{{1, "Built-in", true}}));
    EXPECT_TRUE(core->calls.empty());  // creation pushes nothing
}

TEST_F(ModelTest, StoredValuesAndTheirReadRules) {
    using D = OrbenvaileEngine::platform::UserDefaults;
    struct Case {
        const char* what;
        std::function<void(D&)> store;
        std::function<bool(const SettingsModel&)> check;
    };
    const Case cases[] = {
        {"quality Medium (capital) reads high", [](D& d) { d.setString("screenShareQuality", "Medium"); },
         [](const SettingsModel& s) { return s.shareQuality().get() == VideoQuality::high; }},
        {"quality medium", [](D& d) { d.setString("screenShareQuality", "medium"); },
         [](const SettingsModel& s) { return s.shareQuality().get() == VideoQuality::medium; }},
        {"fps 0 reads 0.25", [](D& d) { d.setNumber("screenShareFps", 0); },
         [](const SettingsModel& s) { return s.shareFps().get() == 0.25; }},
        {"fps -3 reads 0.25", [](D& d) { d.setNumber("screenShareFps", -3); },
         [](const SettingsModel& s) { return s.shareFps().get() == 0.25; }},
        {"fps 0.1 as stored", [](D& d) { d.setNumber("screenShareFps", 0.1); },
         [](const SettingsModel& s) { return s.shareFps().get() == 0.1; }},
        {"display 4294967295", [](D& d) { d.setNumber("screenShareDisplay", 4294967295.0); },
         [](const SettingsModel& s) { return s.shareDisplayID().get() == 4294967295u; }},
        {"display 2^32 reads 0", [](D& d) { d.setNumber("screenShareDisplay", 4294967296.0); },
         [](const SettingsModel& s) { return s.shareDisplayID().get() == 0; }},
        {"display -1 reads 0", [](D& d) { d.setNumber("screenShareDisplay", -1); },
         [](const SettingsModel& s) { return s.shareDisplayID().get() == 0; }},
        {"display 1.5 reads 0", [](D& d) { d.setNumber("screenShareDisplay", 1.5); },
         [](const SettingsModel& s) { return s.shareDisplayID().get() == 0; }},
        {"keepAwake text reads true", [](D& d) { d.setString("keepAwake", "no"); },
         [](const SettingsModel& s) { return s.keepAwake().get(); }},
        {"keepAwake false", [](D& d) { d.setBool("keepAwake", false); },
         [](const SettingsModel& s) { return !s.keepAwake().get(); }},
        {"micGateEnabled text reads true", [](D& d) { d.setString("micGateEnabled", "off"); },
         [](const SettingsModel& s) { return s.micGateEnabled().get(); }},
        {"threshold text reads -45", [](D& d) { d.setString("micGateThresholdDb", "loud"); },
         [](const SettingsModel& s) { return s.micGateThresholdDb().get() == -45.0f; }},
        {"threshold -30", [](D& d) { d.setNumber("micGateThresholdDb", -30); },
         [](const SettingsModel& s) { return s.micGateThresholdDb().get() == -30.0f; }},
        {"camera choice", [](D& d) { d.setString("selectedCameraDeviceID", "cam-2"); },
         [](const SettingsModel& s) { return s.selectedCameraID().get() == std::optional<std::string>("cam-2"); }},
    };
    for (const auto& c : cases) {
        D d;
        c.store(d);
        SettingsModel s(d, system(), *main, log);
        EXPECT_TRUE(c.check(s)) << c.what;
    }
}

TEST_F(ModelTest, AssignmentsWriteTheKeyAndPushEveryTime) {
    started();
    SettingsModel& s = app->settings;
    Counter told(s.shareQuality());
    s.setShareQuality(VideoQuality::high);  // the value it holds
    s.setShareQuality(VideoQuality::low);
    EXPECT_EQ(told.take(), 1);
    EXPECT_EQ(defaults.string("screenShareQuality"), std::optional<std::string>("low"));
    s.setShareFps(12);
    s.setShareDisplayID(3);
    s.setSelectedInputUID("mic");
    s.setSelectedInputUID(std::nullopt);
    EXPECT_FALSE(defaults.string("selectedInputDeviceUID"));
    s.setSelectedCameraID("cam");
    s.setStartCallsWithCamera(true);
    s.setMicGateThresholdDb(-30);
    s.setHiddenFromOthers(true);
    s.setUnattendedAccess(true);
    s.setAllowsBrowsers(true);
    run();
    EXPECT_EQ(core->calls, (Calls{"setShareSettings(high,0.250000,0)", "setShareSettings(low,0.250000,0)",
                                  "setShareSettings(low,12.000000,0)", "setShareSettings(low,12.000000,3)",
                                  "setAudioDevices(mic,-)", "setAudioDevices(-,-)", "selectCamera(cam,false)",
                                  "selectCamera(cam,true)", "setMicGate(true,-30)", "setHiddenFromOthers(true)",
                                  "publishThisMac(false)",
                                  // unattended updates the policy but does not republish; browsers do both
                                  "setUnattended(true)", "setAllowsBrowsers(true)"}));
    EXPECT_EQ(defaults.number("screenShareDisplay"), std::optional<double>(3));

    s.setKeepAwake(false);  // at once, outside the job stream
    EXPECT_EQ(power.calls, (Calls{"release(100)"}));
    EXPECT_EQ(defaults.boolean("keepAwake"), std::optional<bool>(false));
}

TEST_F(ModelTest, WithoutAnAppModelChangesAreStillWritten) {
    SettingsModel s(defaults, system(), *main, log);
    s.setAllowsBrowsers(true);
    s.setKeepAwake(false);
    run();
    EXPECT_EQ(defaults.boolean("allowsBrowsers"), std::optional<bool>(true));
    EXPECT_TRUE(core->calls.empty());
    EXPECT_TRUE(power.calls.empty());
}

TEST_F(ModelTest, EffectiveDevicesFallBackToTheDefaultWhileTheStoredChoiceIsPushed) {
    cameras.list = {{"cam-1", "Desk"}};
    cameras.fallback = CameraDevice{"cam-1", "Desk"};
    audio.list = std::vector<AudioHardwareDevice>{{"in-1", "Mic", true, false}};
    audio.defaultIn = AudioHardwareDevice{"in-1", "Mic", true, false};
    defaults.setString("selectedCameraDeviceID", "unplugged");
    started();
    SettingsModel& s = app->settings;
    EXPECT_EQ(s.effectiveCameraID(), std::optional<std::string>("cam-1"));
    EXPECT_EQ(s.effectiveInputUID(), std::optional<std::string>("in-1"));
    EXPECT_FALSE(s.effectiveOutputUID());
    s.setStartCallsWithCamera(true);
    run();
    EXPECT_EQ(core->calls, (Calls{"selectCamera(unplugged,true)"}));
}

TEST_F(ModelTest, LoginItemsFollowTheSystemAndShowTheirErrors) {
    makeApp();
    SettingsModel& s = app->settings;
    openAtLogin.afterRegister = LoginItem::Status::requiresApproval;
    s.setOpenAtLogin(true);
    EXPECT_FALSE(s.openAtLogin.get());
    EXPECT_FALSE(s.openAtLoginError.get());
    relaunchService.error = "not allowed";
    s.setRelaunchService(true);
    EXPECT_EQ(s.relaunchServiceError.get(), std::optional<std::string>("not allowed"));
    EXPECT_TRUE(log.contains("Relaunch service: not allowed"));
    relaunchService.error.reset();
    s.setRelaunchService(true);
    EXPECT_TRUE(s.relaunchService.get());
    EXPECT_FALSE(s.relaunchServiceError.get());

    permissions.audio = AuthorizationStatus::authorized;
    s.requestMicrophoneAccess();
    ASSERT_EQ(permissions.pending.size(), 1u);
    std::thread([&] { permissions.pending[0](); }).join();  // the answer comes on another thread
    EXPECT_EQ(s.microphoneStatus.get(), AuthorizationStatus::notDetermined);
    run();
    EXPECT_EQ(s.microphoneStatus.get(), AuthorizationStatus::authorized);
}

TEST(FpsLabel, OfferedRatesAndOddOnes) {
    std::vector<std::string> labels;
    for (double r : offeredFrameRates) labels.push_back(fpsLabel(r));
    EXPECT_EQ(labels, (std::vector<std::string>{"1 frame every 4 s", "1 frame every 2 s", "1 fps", "2 fps", "3 fps",
                                                "5 fps", "8 fps", "12 fps"}));
    EXPECT_EQ(fpsLabel(2.5), "2 fps");
    EXPECT_EQ(fpsLabel(0.4), "1 frame every 3 s");  // 2.5 rounds away from zero
    EXPECT_EQ(fpsLabel(NAN), "1 frame every 4 s");
    EXPECT_EQ(fpsLabel(INFINITY), "1 frame every 4 s");
    EXPECT_EQ(fpsLabel(0), "1 frame every 4 s");
}

TEST(KeepAwake, AssertionsAreTakenAndReleasedOnce) {
    FakePower power;
    dispatch::RecordingLogSink log;
    {
        KeepAwake k(power, log);
        k.setSystemAwake(false);  // before any true: nothing
        k.setDisplayAwake(false);
        EXPECT_TRUE(power.calls.empty());
        EXPECT_TRUE(log.lines().empty());
        k.setSystemAwake(true);
        k.setSystemAwake(true);
        k.setDisplayAwake(true);
        k.setDisplayAwake(true);  // no second activity declaration
        EXPECT_EQ(power.calls, (Calls{"create(system,Orbenvaile keeps this Mac reachable)",
                                      "declare(Orbenvaile remote session)",
                                      "create(display,Orbenvaile is sharing this screen)"}));
        EXPECT_EQ(log.lines().size(), 2u);
        EXPECT_TRUE(log.contains("Idle sleep prevented: true"));
        power.calls.clear();
    }
    // Dropped with both held: both released, system first.
    EXPECT_EQ(power.calls, (Calls{"release(100)", "release(101)"}));

    FakePower failing;
    failing.failCreate = true;
    KeepAwake k(failing, log);
    log.clear();
    k.setSystemAwake(true);
    EXPECT_TRUE(log.contains("Idle sleep prevented: false"));
    EXPECT_EQ(k.systemAssertion(), 0u);
}

TEST(Devices, ListsDefaultsCameraNamesAndVersions) {
    FakeAudio audio;
    audio.list = std::vector<AudioHardwareDevice>{
        {"headset", "Headset", true, true}, {"nameless", std::nullopt, true, true}, {"spk", "Speakers", false, true}};
    dispatch::RecordingLogSink log;
    EXPECT_EQ(audioDevices(audio, true, log), (std::vector<AudioDevice>{{"headset", "Headset"}}));
    EXPECT_EQ(audioDevices(audio, false, log), (std::vector<AudioDevice>{{"headset", "Headset"}, {"spk", "Speakers"}}));
    EXPECT_TRUE(log.lines().empty());
    audio.list.reset();
    EXPECT_TRUE(audioDevices(audio, true, log).empty());
    EXPECT_TRUE(log.contains("Audio devices: cannot read the list"));
    EXPECT_FALSE(defaultAudioDevice(audio, true));
    audio.defaultOut = AudioHardwareDevice{"spk", "", false, true};
    EXPECT_FALSE(defaultAudioDevice(audio, false));

    FakeCameras cams;
    cams.list = {{"1", "Desk Camera"}, {"2", "Desk Camera"}, {"3", "Desk Camera"}};
    EXPECT_EQ(cameraDevices(cams), (std::vector<AudioDevice>{{"1", "Desk Camera"}, {"2", "Desk Camera 2"},
                                                            {"3", "Desk Camera 3"}}));
    cams.list = {{"1", "A"}, {"2", "A"}, {"3", "A 2"}};
    EXPECT_EQ(cameraDevices(cams), (std::vector<AudioDevice>{{"1", "A"}, {"2", "A 2"}, {"3", "A 2"}}));

    EXPECT_EQ(versionText(nullptr, "1"), "1");
    EXPECT_EQ(versionText("", "1.0"), "1.0");
    EXPECT_EQ(versionText("2.3", "1.0"), "2.3");
}

}  // namespace
}  // namespace Orbenvaile::testing
