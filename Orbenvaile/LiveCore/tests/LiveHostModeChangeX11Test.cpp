// The host side over the real screen capture and pipeline on an X server the test starts (fake
// encoders, a fake engine): when the display's mode changes under a running stream, the host logs
// the size now sent and tells the viewer that size with the display's new mode. With the real
// H.264 encoder, a mode beyond the codec's limit goes on being sent, fitted to it, after a mode
// change and after a viewer's resize.
#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "HostFixture.hpp"
#include "Orbenvaile/LiveCore/HostMedia.hpp"
#include "OrbenvaileMedia/AnnexB.hpp"
#include "OrbenvaileMedia/H264SPS.hpp"
#include "OrbenvaileMedia/platform/ffmpeg/FfmpegVideoBackends.hpp"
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

// A live host over the real screen capture of the X server at `display`, its encoders from
// `Backends`, hosting from the start; `h` last, so that it goes before what it uses.
template <class Backends>
struct HostOnX11 {
    explicit HostOnX11(const std::string& display)
        : source(OrbenvaileMedia::x11::X11CaptureOptions{display, nullptr}),
          media{source,
                {backends, dispatch::systemClock(), executors, utility,
                 [](int, int) { return std::make_unique<OrbenvaileMediaTesting::FakeSoundEncoder>(); }},
                waiter},
          output(OrbenvaileMedia::CaptureDisplay::all(source).front().id) {
        LiveHost::Deps deps = host.deps();
        deps.media = &media;
        deps.mainDisplay = [id = output] { return id; };
        h = std::make_unique<LiveHost>(std::move(deps), LiveHost::Config{});
        h->startHosting();
    }

    // Whether the capture sees the display at `mode`, within five seconds.
    bool displayIs(VideoSize mode) {
        for (int i = 0; i < 500; ++i) {
            const auto all = OrbenvaileMedia::CaptureDisplay::all(source);
            if (!all.empty() && VideoSize{all[0].pixelWidth, all[0].pixelHeight} == mode) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    // Runs the main executor until `line` is logged, for up to ten seconds.
    bool logged(const std::string& line) {
        for (int i = 0; i < 1000; ++i) {
            host.clock.runPending();
            if (std::find(host.logs.begin(), host.logs.end(), line) != host.logs.end()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    std::string streaming(VideoSize size, std::uint64_t session) const {
        return "streaming display " + std::to_string(output) + " " + std::to_string(size.width) + "x" +
               std::to_string(size.height) + " h264 to " + std::to_string(session);
    }

    struct Host : HostFixture {
        void TestBody() override {}
    } host;
    dispatch::SystemExecutors executors;
    Backends backends;
    dispatch::SerialExecutor utility{dispatch::QueueName::fromLabel("orbenvaile.utility")};
    dispatch::SerialExecutor waiter{dispatch::QueueName::fromLabel("orbenvaile.media-wait")};
    OrbenvaileMedia::x11::X11ScreenSource source;
    CaptureHostMedia media;
    const std::uint32_t output;
    std::unique_ptr<LiveHost> h;
};

TEST(LiveHostModeChangeX11, TheNewSizeSentIsLoggedAndAnnouncedWithTheDisplaysNewMode) {
    std::string why;
    const auto server = OrbenvaileMediaTesting::Xvfb::start(1920, 1080, why);
    if (!server) GTEST_SKIP() << why;
    Display* d = XOpenDisplay(server->display().c_str());
    ASSERT_TRUE(d);

    HostOnX11<OrbenvaileMediaTesting::FakeVideoBackends> x(server->display());
    auto& host = x.host;
    auto& h = x.h;
    const auto output = x.output;
    host.engines.last->transportGiven = std::make_shared<EncodingTransport>();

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
        ASSERT_TRUE(x.displayIs(r.mode));
        host.logs.clear();
        host.engines.last->streamInfos.clear();
        h->handle(HostEvent::viewerReady{{.session = r.session, .width = 1024, .height = 640}});
        host.clock.advance(LiveHost::streamDelay);
        ASSERT_TRUE(x.logged(x.streaming(r.before, r.session))) << ::testing::PrintToString(host.logs);
        // The viewer has been told the size of the first picture, with the display's mode.
        for (int i = 0; i < 1000 && host.engines.last->streamInfos.empty(); ++i) {
            host.clock.runPending();
            std::this_thread::sleep_for(10ms);
        }
        ASSERT_FALSE(host.engines.last->streamInfos.empty());
        EXPECT_EQ(host.engines.last->streamInfos.front().second,
                  (StreamInfo{output, r.before.width, r.before.height, r.mode.width, r.mode.height, "h264"}));

        ASSERT_TRUE(OrbenvaileMediaTesting::setFirstOutputMode(d, r.newMode.width, r.newMode.height));
        EXPECT_TRUE(x.logged(x.streaming(r.after, r.session))) << ::testing::PrintToString(host.logs);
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

// Every frame encoded; the frames that reach the viewer, each with the size its encoder declared
// in the parameter sets last sent.
class RecordingTransport final : public OrbenvaileMedia::HostVideoTransport {
public:
    OrbenvaileMedia::FrameDecision frameDecision(bool) override {
        OrbenvaileMedia::FrameDecision d;
        d.encode = true;
        d.bitsPerSecond = 4'000'000;
        d.framesPerSecond = 30;
        return d;
    }
    void submitVideo(OrbenvaileMedia::ByteView frame, bool, std::uint32_t) override {
        std::lock_guard lock(m_);
        for (const auto& unit : OrbenvaileMedia::AnnexB::split(frame)) {
            if (const auto sps = OrbenvaileMedia::H264SequenceParameters::fromNal(unit))
                declared_ = VideoSize{static_cast<int>(sps->width), static_cast<int>(sps->height)};
        }
        frames_.push_back(declared_);
        cv_.notify_all();
    }
    std::vector<VideoSize> since(std::size_t from) const {
        std::lock_guard lock(m_);
        return {frames_.begin() + static_cast<std::ptrdiff_t>(std::min(from, frames_.size())), frames_.end()};
    }
    // Until `count` frames of `size` have come since the `from`th, calling `nudge` between short
    // waits; false at `patience`.
    bool waitFor(VideoSize size, std::size_t from, std::size_t count, std::chrono::milliseconds patience,
                 const std::function<void()>& nudge) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        std::unique_lock lock(m_);
        while (true) {
            std::size_t seen = 0;
            for (std::size_t i = from; i < frames_.size(); ++i) seen += frames_[i] == size ? 1 : 0;
            if (seen >= count) return true;
            if (std::chrono::steady_clock::now() >= deadline) return false;
            lock.unlock();
            nudge();
            lock.lock();
            cv_.wait_for(lock, 50ms);
        }
    }
    static std::string runs(const std::vector<VideoSize>& sizes) {
        std::string out;
        for (std::size_t i = 0; i < sizes.size();) {
            std::size_t j = i;
            while (j < sizes.size() && sizes[j] == sizes[i]) ++j;
            out += " " + std::to_string(sizes[i].width) + "x" + std::to_string(sizes[i].height) + " (" +
                   std::to_string(j - i) + ")";
            i = j;
        }
        return out.empty() ? " nothing" : out;
    }

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    VideoSize declared_;
    std::vector<VideoSize> frames_;
};

// A display that changes to 5120 x 2880 under a running h264 stream, with a viewer that gave no
// size and with one on a 5K screen, and a viewer on a 5K display that grows to 5120 x 2880: the
// pictures sent after the change are fitted to the codec, so the encoder made for them takes them
// and frames keep reaching the viewer, each within 4096 x 2304.
TEST(LiveHostModeChangeX11, AModeBeyondTheCodecsLimitKeepsBeingSentWithinIt) {
    if (!OrbenvaileMedia::ffmpeg::FfmpegVideoBackends::hasEncoder(OrbenvaileMedia::VideoCodec::h264))
        GTEST_SKIP() << "this libavcodec has no H.264 encoder";
    std::string why;
    // The screen holds the largest mode; the output shows a smaller one first.
    const auto server = OrbenvaileMediaTesting::Xvfb::start(5120, 2880, why);
    if (!server) GTEST_SKIP() << why;
    Display* d = XOpenDisplay(server->display().c_str());
    ASSERT_TRUE(d);
    const Window root = DefaultRootWindow(d);
    GC gc = XCreateGC(d, root, 0, nullptr);
    unsigned long shade = 0;
    // The screen changes, so that the capture has something new to send.
    const auto nudge = [&] {
        shade = (shade + 0x202020) & 0xffffff;
        XSetForeground(d, gc, shade);
        XFillRectangle(d, root, gc, 0, 0, 5120, 2880);
        XSync(d, False);
    };

    HostOnX11<OrbenvaileMedia::ffmpeg::FfmpegVideoBackends> x(server->display());
    auto& host = x.host;
    auto& h = x.h;

    const VideoSize first{1920, 1080};
    const VideoSize fiveK{5120, 2880};
    const VideoSize limit = *OrbenvaileMedia::maxSize(OrbenvaileMedia::VideoCodec::h264);
    struct Row {
        const char* name;
        std::uint64_t session;
        VideoSize viewer;  // 0 x 0: no size given
        VideoSize mode;    // at the start; the first pictures are 1920 x 1080
        // What changes under the running stream: the display's mode, else the viewer's size.
        std::optional<VideoSize> newMode;
        std::optional<VideoSize> resizedTo;
    };
    const Row rows[] = {
        {"a viewer without a size", 7, {0, 0}, first, fiveK, std::nullopt},
        {"a viewer on a 5K screen", 8, fiveK, first, fiveK, std::nullopt},
        {"a viewer on a 5K display growing to 5K", 9, first, fiveK, std::nullopt, fiveK},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(OrbenvaileMediaTesting::setFirstOutputMode(d, r.mode.width, r.mode.height));
        ASSERT_TRUE(x.displayIs(r.mode));
        host.logs.clear();
        auto transport = std::make_shared<RecordingTransport>();
        host.engines.last->transportGiven = transport;
        h->handle(HostEvent::viewerReady{{.session = r.session, .width = r.viewer.width, .height = r.viewer.height}});
        host.clock.advance(LiveHost::streamDelay);
        ASSERT_TRUE(x.logged(x.streaming(first, r.session))) << ::testing::PrintToString(host.logs);
        ASSERT_TRUE(transport->waitFor(first, 0, 3, 20s, nudge))
            << "no frames of the first mode:" << RecordingTransport::runs(transport->since(0));

        const auto before = transport->since(0);
        const std::size_t changedAt = before.size();
        if (r.newMode) {
            ASSERT_TRUE(OrbenvaileMediaTesting::setFirstOutputMode(d, r.newMode->width, r.newMode->height));
        } else {
            h->handle(HostEvent::resize{r.session, r.resizedTo->width, r.resizedTo->height});
        }
        EXPECT_TRUE(x.logged(x.streaming(limit, r.session))) << ::testing::PrintToString(host.logs);
        EXPECT_TRUE(transport->waitFor(limit, changedAt, 5, 30s, nudge))
            << "no frames after the change; since it:" << RecordingTransport::runs(transport->since(changedAt));
        const auto after = transport->since(changedAt);
        for (const VideoSize& size : after) {
            EXPECT_LE(size.width, limit.width);
            EXPECT_LE(size.height, limit.height);
        }
        const VideoSize changed = r.newMode ? *r.newMode : *r.resizedTo;
        std::cout << "host on X11 with the H.264 encoder, " << (r.newMode ? "mode " : "viewer ") << first.width << "x"
                  << first.height << " -> " << changed.width << "x" << changed.height << ", " << r.name
                  << ": frames before" << RecordingTransport::runs(before) << "; after"
                  << RecordingTransport::runs(after) << std::endl;
        for (const auto& line : host.logs) std::cout << "  log: " << line << std::endl;
        h->handle(HostEvent::viewerClosed{r.session, "done"});
        host.clock.runPending();
    }
    h.reset();
    XFreeGC(d, gc);
    XCloseDisplay(d);
}

}  // namespace
}  // namespace Orbenvaile::live
