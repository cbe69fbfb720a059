// The host side over the real screen capture and pipeline on an X server the test starts (fake
// encoders, a fake engine): when the display's mode changes under a running stream, the host logs
// the size now sent and tells the viewer that size with the display's new mode.
#include <chrono>
#include <iostream>
#include <thread>

#include "HostFixture.hpp"
#include "Orbenvaile/LiveCore/HostMedia.hpp"
#include "OrbenvaileMedia/platform/x11_capture/X11ScreenSource.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "testing/media/FakeMediaSinks.hpp"
#include "testing/media/FakeVideoBackends.hpp"
#include "testing/media/RandrMode.hpp"
#include "testing/media/Xvfb.hpp"

// Last: X11's macros (None, Status) would stand in for names in the headers above.
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace Orbenvaile::live {
namespace {

using namespace std::chrono_literals;
using OrbenvaileMedia::VideoSize;

// Every frame encoded.
class EncodingTransport final : public OrbenvaileMedia::HostVideoTransport {
public:
    OrbenvaileMedia::FrameDecision frameDecision(bool) override {
        OrbenvaileMedia::FrameDecision d;
        d.encode = true;
        d.bitsPerSecond = 2'000'000;
        d.framesPerSecond = 30;
        return d;
    }
    void submitVideo(OrbenvaileMedia::ByteView, bool, std::uint32_t) override {}
};

TEST(LiveHostModeChangeX11, TheNewSizeSentIsLoggedAndAnnouncedWithTheDisplaysNewMode) {
    std::string why;
    const auto server = OrbenvaileMediaTesting::Xvfb::start(1920, 1080, why);
    if (!server) GTEST_SKIP() << why;
    Display* d = XOpenDisplay(server->display().c_str());
    ASSERT_TRUE(d);

    struct Host : HostFixture {
        void TestBody() override {}
    } host;
    dispatch::SystemExecutors executors;
    OrbenvaileMediaTesting::FakeVideoBackends backends;
    dispatch::SerialExecutor utility{dispatch::QueueName::fromLabel("orbenvaile.utility")};
    dispatch::SerialExecutor waiter{dispatch::QueueName::fromLabel("orbenvaile.media-wait")};
    OrbenvaileMedia::x11::X11ScreenSource source(OrbenvaileMedia::x11::X11CaptureOptions{server->display(), nullptr});
    CaptureHostMedia media{source,
                           {backends, dispatch::systemClock(), executors, utility,
                            [](int, int) { return std::make_unique<OrbenvaileMediaTesting::FakeSoundEncoder>(); }},
                           waiter};
    const auto output = OrbenvaileMedia::CaptureDisplay::all(source).front().id;
    const auto displayIs = [&](VideoSize mode) {
        for (int i = 0; i < 500; ++i) {
            const auto all = OrbenvaileMedia::CaptureDisplay::all(source);
            if (!all.empty() && VideoSize{all[0].pixelWidth, all[0].pixelHeight} == mode) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };

    LiveHost::Deps deps = host.deps();
    deps.media = &media;
    deps.mainDisplay = [output] { return output; };
    auto h = std::make_unique<LiveHost>(std::move(deps), LiveHost::Config{});
    h->startHosting();
    host.engines.last->transportGiven = std::make_shared<EncodingTransport>();
    // Runs the main executor until `line` is logged, for up to ten seconds.
    const auto logged = [&](const std::string& line) {
        for (int i = 0; i < 1000; ++i) {
            host.clock.runPending();
            if (std::find(host.logs.begin(), host.logs.end(), line) != host.logs.end()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    };
    const auto streaming = [&](VideoSize size, std::uint64_t session) {
        return "streaming display " + std::to_string(output) + " " + std::to_string(size.width) + "x" +
               std::to_string(size.height) + " h264 to " + std::to_string(session);
    };

    struct Row {
        const char* name;
        std::uint64_t session;
        VideoSize mode;
        VideoSize newMode;
        VideoSize before;
        VideoSize after;
    };
    const Row rows[] = {
        {"a mode smaller than the viewer's box", 5, {1024, 768}, {960, 540}, {852, 640}, {960, 540}},
        {"a mode larger than the viewer's box", 6, {960, 540}, {1920, 1080}, {960, 540}, {1024, 576}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(OrbenvaileMediaTesting::setFirstOutputMode(d, r.mode.width, r.mode.height));
        ASSERT_TRUE(displayIs(r.mode));
        host.logs.clear();
        host.engines.last->streamInfos.clear();
        h->handle(HostEvent::viewerReady{{.session = r.session, .width = 1024, .height = 640}});
        host.clock.advance(LiveHost::streamDelay);
        ASSERT_TRUE(logged(streaming(r.before, r.session))) << ::testing::PrintToString(host.logs);
        // The viewer has been told the size of the first picture, with the display's mode.
        for (int i = 0; i < 1000 && host.engines.last->streamInfos.empty(); ++i) {
            host.clock.runPending();
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_FALSE(host.engines.last->streamInfos.empty());
        EXPECT_EQ(host.engines.last->streamInfos.front().second,
                  (StreamInfo{output, r.before.width, r.before.height, r.mode.width, r.mode.height, "h264"}));

        ASSERT_TRUE(OrbenvaileMediaTesting::setFirstOutputMode(d, r.newMode.width, r.newMode.height));
        EXPECT_TRUE(logged(streaming(r.after, r.session))) << ::testing::PrintToString(host.logs);
        // The announcement of the new size, with the display's new mode, whichever came first.
        const StreamInfo announced{output, r.after.width, r.after.height, r.newMode.width, r.newMode.height, "h264"};
        for (int i = 0; i < 1000 && (host.engines.last->streamInfos.empty() ||
                                     !(host.engines.last->streamInfos.back().second == announced));
             ++i) {
            host.clock.runPending();
            std::this_thread::sleep_for(10ms);
        }
        const auto infos = host.engines.last->streamInfos;
        ASSERT_FALSE(infos.empty());
        EXPECT_EQ(infos.back().second, announced);
        std::cout << "host on X11, " << r.mode.width << "x" << r.mode.height << " -> " << r.newMode.width << "x"
                  << r.newMode.height << ", viewer 1024x640:" << std::endl;
        for (const auto& line : host.logs) std::cout << "  log: " << line << std::endl;
        for (const auto& [session, info] : infos)
            std::cout << "  stream info: " << info.width << "x" << info.height << " source " << info.sourceWidth
                      << "x" << info.sourceHeight << std::endl;
        h->handle(HostEvent::viewerClosed{r.session, "done"});
        host.clock.runPending();
    }
    h.reset();
    XCloseDisplay(d);
}

}  // namespace
}  // namespace Orbenvaile::live
