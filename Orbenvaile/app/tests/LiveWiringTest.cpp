// The live parts composed as the program composes them, on a sound system and screens of the
// test's own, with the facade over them: what Settings chooses reaches the parts that use it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <cstdlib>
#include <memory>

#include "AsyncRun.hpp"
#include "Orbenvaile/app/LiveWiring.hpp"
#include "Orbenvaile/LiveRenderer/LocalPreview.hpp"
#include "Orbenvaile/calls/CallDriver.hpp"
#include "Orbenvaile/shell/ShellWindows.hpp"
#include "OrbenvaileEngine/platform/TempFolder.hpp"
#include "OrbenvaileMedia/platform/null_audio/NullAudioEngine.hpp"
#include "testing/live/XDisplay.hpp"
#include "testing/media/FakeScreenSource.hpp"

namespace Orbenvaile::live {
namespace {

using OrbenvaileMedia::null_audio::NullAudioEngine;

struct LiveWiringTest : ::testing::Test {
    static void SetUpTestSuite() {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        if (!QCoreApplication::instance()) app = std::make_unique<QApplication>(args.argc, args.argv);
    }
    static void TearDownTestSuite() { app.reset(); }
    static inline OrbenvaileLiveTesting::TestArgs args;
    static inline std::unique_ptr<QApplication> app;

    OrbenvaileEngine::platform::TempFolder folder{"live-wiring"};
    AppContext context;
    std::shared_ptr<NullAudioEngine> sound =
        std::make_shared<NullAudioEngine>(context.executors, NullAudioEngine::Options{.autoRender = false});
    // Two displays, 3 the main one.
    std::unique_ptr<OrbenvaileMediaTesting::FakeScreenSource> screens = [] {
        auto s = OrbenvaileMediaTesting::FakeScreenSource::withDisplay(3, 1920, 1080);
        s->displayList.displays.push_back({7, OrbenvaileMedia::VideoSize{2560, 1440}});
        s->shareable.displays.push_back(7);
        return s;
    }();
    shell::WindowRegistry windows;
    OrbenvaileEngine::platform::UserDefaults defaults{folder.path() / "settings.json"};
    std::unique_ptr<LiveWiring> wiring;
    std::unique_ptr<LiveCore> facade;

    void SetUp() override {
        sound->setDeviceList(
            {{"mic-2", "USB Microphone", true, false, false}, {"spk-2", "Headset", false, true, false}});
        wiring = std::make_unique<LiveWiring>(LiveWiring::Platform{.context = context,
                                                                   .audio = sound,
                                                                   .screens = screens.get(),
                                                                   .registry = windows,
                                                                   .build = {},
                                                                   .backend = {},
                                                                   .secretsRoot = {},
                                                                   .secrets = {},
                                                                   .helper = {},
                                                                   .account = {context.main, context.clock},
                                                                   .defaults = defaults});
        facade = std::make_unique<LiveCore>(wiring->sides());
    }
    void TearDown() override {
        facade.reset();
        wiring.reset();
    }

    // Runs the main thread's work until `done`; false when it never came.
    template <class F>
    static bool pumpUntil(F done) {
        // By the clock, not a count of turns: a turn with nothing to do returns at once.
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }
};

// The microphone and speaker chosen in Settings are the ones the call's audio opens; none again is
// the desktop's default.
TEST_F(LiveWiringTest, TheChosenDevicesAreTheOnesTheCallOpens) {
    facade->setAudioDevices("mic-2", "spk-2");
    EXPECT_EQ(sound->outputDevice(), "spk-2");

    auto& audio = facade->calls().audio();
    audio.start([](const calls::Bytes&) {});
    ASSERT_TRUE(pumpUntil([&] { return sound->tapInstalled(); }));
    EXPECT_EQ(sound->inputDevice(), "mic-2");
    audio.stop();

    facade->setAudioDevices(std::nullopt, std::nullopt);
    EXPECT_EQ(sound->outputDevice(), std::nullopt);
}

// A viewing session that comes and goes during a call (a screen shared in it, say) leaves the call's
// microphone and the sound system running, and the devices chosen later still reach the call.
TEST_F(LiveWiringTest, AViewingSessionThatEndsLeavesTheCallsSoundRunning) {
    auto& audio = facade->calls().audio();
    audio.start([](const calls::Bytes&) {});
    ASSERT_TRUE(pumpUntil([&] { return sound->tapInstalled(); }));
    {
        auto media = wiring->viewerScreens().makeMedia();
        ASSERT_TRUE(media);
    }
    EXPECT_TRUE(sound->isRunning());
    EXPECT_TRUE(sound->tapInstalled());
    // The engine's change notices still reach the call's graph: a changed device restarts it.
    facade->setAudioDevices(std::nullopt, "spk-2");
    sound->changeConfiguration();
    EXPECT_TRUE(pumpUntil([&] { return sound->isRunning(); }));
    EXPECT_EQ(sound->outputDevice(), "spk-2");
    audio.stop();
}

// The preview shows the display the share settings name, and the main display for 0.
TEST_F(LiveWiringTest, ThePreviewShowsTheDisplayTheShareSettingsName) {
    const auto previewed = [&]() -> std::optional<std::uint32_t> {
        std::unique_ptr<QWidget> widget(wiring->preview());
        auto* preview = dynamic_cast<LocalPreview*>(widget.get());
        if (!preview || !preview->capture()) return std::nullopt;
        const auto id = preview->capture()->display().id;
        preview->leftWindow();
        return id;
    };
    EXPECT_EQ(previewed(), 3u);
    auto set = testing::start(facade->setShareSettings({VideoQuality::high, 1, 7}));
    ASSERT_TRUE(set->done());
    EXPECT_EQ(previewed(), 7u);
    set = testing::start(facade->setShareSettings({VideoQuality::high, 1, 0}));
    EXPECT_EQ(previewed(), 3u);
}

}  // namespace
}  // namespace Orbenvaile::live
