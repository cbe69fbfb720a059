// The real capture and pipeline behind the host side's media seam, on a fake screen and fake
// encoders with the real executors: what a stream is made with, and that it carries pictures and
// this computer's sound to the session's transport.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <future>
#include <mutex>

#include "Orbenvaile/LiveCore/HostMedia.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "testing/media/FakeMediaSinks.hpp"
#include "testing/media/FakeScreenSource.hpp"
#include "testing/media/FakeVideoBackends.hpp"

namespace Orbenvaile::live {
namespace {

using namespace std::chrono_literals;

class RecordingTransport final : public OrbenvaileMedia::HostVideoTransport {
public:
    OrbenvaileMedia::FrameDecision frameDecision(bool) override {
        OrbenvaileMedia::FrameDecision d;
        d.encode = true;
        d.bitsPerSecond = 2'000'000;
        d.framesPerSecond = 30;
        return d;
    }
    void submitVideo(OrbenvaileMedia::ByteView, bool keyframe, std::uint32_t) override {
        std::lock_guard lock(mutex);
        frames.push_back(keyframe);
    }
    void submitAudio(OrbenvaileMedia::ByteView, std::uint8_t stream, std::uint32_t) override {
        std::lock_guard lock(mutex);
        audioStreams.push_back(stream);
    }
    std::mutex mutex;
    std::vector<bool> frames;
    std::vector<std::uint8_t> audioStreams;
};

struct CaptureHostMediaTest : ::testing::Test {
    dispatch::SystemExecutors executors;
    std::unique_ptr<OrbenvaileMediaTesting::FakeScreenSource> source =
        OrbenvaileMediaTesting::FakeScreenSource::withDisplay(7, 1920, 1080);
    OrbenvaileMediaTesting::FakeVideoBackends backends;
    dispatch::SerialExecutor utility{dispatch::QueueName::fromLabel("orbenvaile.utility")};
    dispatch::SerialExecutor waiter{dispatch::QueueName::fromLabel("orbenvaile.media-wait")};
    CaptureHostMedia media{*source,
                           {backends, dispatch::systemClock(), executors, utility,
                            [](int, int) { return std::make_unique<OrbenvaileMediaTesting::FakeSoundEncoder>(); }},
                           waiter};
    // Host media over other screens, with the fixture's back-ends.
    std::unique_ptr<CaptureHostMedia> mediaOn(OrbenvaileMedia::ScreenSource& screens) {
        return std::make_unique<CaptureHostMedia>(
            screens,
            OrbenvaileMedia::HostPipeline::Environment{
                backends, dispatch::systemClock(), executors, utility,
                [](int, int) { return std::make_unique<OrbenvaileMediaTesting::FakeSoundEncoder>(); }},
            waiter);
    }
    std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
    std::vector<std::pair<int, int>> sizes;
    std::vector<std::uint32_t> announcedDisplays;
    std::vector<OrbenvaileMedia::VideoSize> announcedSources;  // the display's size each announcement names

    StreamPlan plan(bool sound) {
        StreamPlan p;
        p.session = 5;
        p.codec = OrbenvaileMedia::VideoCodec::h264;
        p.display = {7, 1920, 1080, true};
        p.width = 1280;
        p.height = 720;
        p.framesPerSecond = 30;
        p.systemSound = sound;
        p.excludedWindows = [] { return std::vector<std::uint32_t>{}; };
        p.onEncodedSize = [this](const OrbenvaileMedia::CaptureDisplay& display, int w, int h) {
            std::lock_guard lock(transport->mutex);
            sizes.emplace_back(w, h);
            announcedDisplays.push_back(display.id);
            announcedSources.push_back({display.pixelWidth, display.pixelHeight});
        };
        return p;
    }

    // The start's answer, its words; "no answer" after five seconds.
    static std::optional<std::string> started(HostStream& stream) {
        const auto failure = startFailure(stream);
        return failure ? std::optional(failure->error) : std::nullopt;
    }
    static std::optional<CaptureStartFailure> startFailure(HostStream& stream) {
        return answered([&](auto done) { stream.start(std::move(done)); });
    }
    static std::optional<std::string> moved(HostStream& stream, const OrbenvaileMedia::CaptureDisplay& to,
                                            OrbenvaileMedia::VideoSize size) {
        const auto failure = answered([&](auto done) { stream.restart(to, size, std::move(done)); });
        return failure ? std::optional(failure->error) : std::nullopt;
    }
    static std::optional<CaptureStartFailure> answered(
        const std::function<void(std::function<void(std::optional<CaptureStartFailure>)>)>& step) {
        auto answer = std::make_shared<std::promise<std::optional<CaptureStartFailure>>>();
        auto result = answer->get_future();
        step([answer](std::optional<CaptureStartFailure> failure) { answer->set_value(failure); });
        return result.wait_for(5s) == std::future_status::ready ? result.get()
                                                                : std::optional<CaptureStartFailure>("no answer");
    }
    // Delivers pictures of this size until the viewer has been told `count` sizes.
    bool announced(OrbenvaileMediaTesting::FakeScreenSource& screens, int width, int height, std::size_t count) {
        return eventually([&] {
            screens.lastStream()->deliverFrame(dispatch::PixelBuffer::make(width, height), 0);
            std::lock_guard lock(transport->mutex);
            return sizes.size() >= count;
        });
    }
    // Delivers pictures until the transport has `count` frames.
    bool framesReach(OrbenvaileMediaTesting::FakeScreenStream& screen, int width, int height, std::size_t count) {
        return eventually([&] {
            screen.deliverFrame(dispatch::PixelBuffer::make(width, height), 0);
            std::lock_guard lock(transport->mutex);
            return transport->frames.size() >= count;
        });
    }
    // Waits up to five seconds for `done`.
    static bool eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 500; ++i) {
            if (done()) return true;
            std::this_thread::sleep_for(10ms);
        }
        return done();
    }
};

TEST_F(CaptureHostMediaTest, StreamCarriesPicturesAndTheSystemSound) {
    EXPECT_TRUE(media.hasPermission());
    ASSERT_EQ(media.displays(), (std::vector<OrbenvaileMedia::CaptureDisplay>{{7, 1920, 1080, true}}));
    auto stream = media.open(plan(true), transport);
    EXPECT_EQ(stream->codec(), OrbenvaileMedia::VideoCodec::h264);
    EXPECT_EQ(stream->display(), 7u);
    EXPECT_EQ(started(*stream), std::nullopt);
    auto screen = source->lastStream();
    ASSERT_TRUE(screen);
    EXPECT_EQ(screen->configurations.front(), (OrbenvaileMedia::StreamConfiguration{1280, 720, 30, true, true}));

    screen->deliverFrame(dispatch::PixelBuffer::make(1280, 720), 0);
    std::vector<float> block(1920, 0.25f);  // 20 ms of stereo
    OrbenvaileMedia::Data bytes(block.size() * sizeof(float));
    std::memcpy(bytes.data(), block.data(), bytes.size());
    screen->deliverAudio({true, 32, false, 2, {bytes}, 0});
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(transport->mutex);
        return !transport->frames.empty() && !transport->audioStreams.empty();
    }));
    {
        std::lock_guard lock(transport->mutex);
        EXPECT_EQ(transport->frames, std::vector<bool>{true});
        EXPECT_EQ(transport->audioStreams, std::vector<std::uint8_t>{0}) << "the system's sound is stream 0";
        EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{1280, 720}}));
    }

    stream->stop();
    EXPECT_TRUE(eventually([&] { return screen->stopped(); }));
    EXPECT_FALSE(screen->deliverFrame(dispatch::PixelBuffer::make(1280, 720), 0));
}

TEST_F(CaptureHostMediaTest, WithoutSoundTheCaptureTakesNone) {
    auto stream = media.open(plan(false), transport);
    EXPECT_EQ(started(*stream), std::nullopt);
    EXPECT_FALSE(source->lastStream()->configurations.front().capturesAudio);

    // A capture that cannot start says why.
    source->startError = "no shm";
    auto failing = media.open(plan(false), transport);
    EXPECT_EQ(startFailure(*failing), CaptureStartFailure("no shm", false));
}

// A display of another shape than the viewer's size: the stream's size is that of the pictures it
// sends, the display fitted inside the viewer's size, not the viewer's size itself.
TEST_F(CaptureHostMediaTest, ItsSizeIsThatOfThePicturesSent) {
    auto fourByThree = OrbenvaileMediaTesting::FakeScreenSource::withDisplay(7, 1024, 768);
    auto otherMedia = mediaOn(*fourByThree);
    CaptureHostMedia& other = *otherMedia;
    auto p = plan(false);
    p.display = {7, 1024, 768, true};
    p.width = 1024;
    p.height = 640;
    auto stream = other.open(p, transport);
    ASSERT_EQ(started(*stream), std::nullopt);
    EXPECT_EQ(stream->size(), (OrbenvaileMedia::VideoSize{852, 640}));
    // What the viewer is told it gets.
    ASSERT_TRUE(framesReach(*fourByThree->lastStream(), 852, 640, 1));
    {
        std::lock_guard lock(transport->mutex);
        EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{852, 640}}));
    }
    stream->stop();
    EXPECT_TRUE(eventually([&] { return fourByThree->lastStream()->stopped(); }));
}

// The display's mode changes under the running stream, which then moves to another display whose
// picture has the size being sent: the stream's size (which the host logs) is that of the pictures
// sent, and the move is announced though the encoder goes on as it was.
TEST_F(CaptureHostMediaTest, AfterAModeChangeAMoveToAPictureOfTheSizeSentIsAnnounced) {
    auto fourByThree = OrbenvaileMediaTesting::FakeScreenSource::withDisplay(7, 1024, 768);
    fourByThree->displayList.displays.push_back({8, OrbenvaileMedia::VideoSize{1920, 1080}});
    fourByThree->shareable.displays.push_back(8);
    auto otherMedia = mediaOn(*fourByThree);
    CaptureHostMedia& other = *otherMedia;
    auto p = plan(false);
    p.display = {7, 1024, 768, true};
    p.width = 1024;
    p.height = 640;
    p.bound = OrbenvaileMedia::VideoSize{1024, 640};
    auto stream = other.open(p, transport);
    ASSERT_EQ(started(*stream), std::nullopt);
    ASSERT_TRUE(announced(*fourByThree, 852, 640, 1));

    // A mode of 960 x 540, which the stream and the capture's size follow.
    fourByThree->displayList.displays[0].mode = OrbenvaileMedia::VideoSize{960, 540};
    fourByThree->lastStream()->changeMode({960, 540});
    ASSERT_TRUE(announced(*fourByThree, 960, 540, 2));
    EXPECT_EQ(stream->size(), (OrbenvaileMedia::VideoSize{960, 540}));

    EXPECT_EQ(moved(*stream, {8, 1920, 1080, false}, {960, 540}), std::nullopt);
    EXPECT_EQ(stream->size(), (OrbenvaileMedia::VideoSize{960, 540}));
    ASSERT_TRUE(framesReach(*fourByThree->lastStream(), 960, 540, 3));
    EXPECT_EQ(stream->size(), (OrbenvaileMedia::VideoSize{960, 540}));
    {
        std::lock_guard lock(transport->mutex);
        EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{852, 640}, {960, 540}, {960, 540}}));
        EXPECT_EQ(announcedDisplays, (std::vector<std::uint32_t>{7, 7, 8}));
    }
    stream->stop();
    EXPECT_TRUE(eventually([&] { return fourByThree->lastStream()->stopped(); }));
}

// The display's mode changes under the running stream, to one smaller than the viewer's box and to
// one larger: the viewer is told the size now sent, as a start on the display in its new mode
// sends it, with the display's new mode as its size.
TEST_F(CaptureHostMediaTest, AModeChangeIsAnnouncedWithTheDisplaysNewMode) {
    using OrbenvaileMedia::VideoSize;
    struct Row {
        const char* name;
        VideoSize mode;
        VideoSize box;  // as the host starts it: the smaller of display and viewer, each way
        VideoSize newMode;
        VideoSize before;
        VideoSize after;
        std::optional<VideoSize> configured;  // the capture's size after the change; none: as it was
    };
    const Row rows[] = {
        {"smaller than the box", {1024, 768}, {1024, 640}, {960, 540}, {852, 640}, {960, 540}, VideoSize{960, 540}},
        {"larger than the box", {960, 540}, {960, 540}, {1920, 1080}, {960, 540}, {1024, 576}, VideoSize{1024, 640}},
        // No new encoder: the viewer is told the new mode all the same.
        {"larger, its picture of the size sent", {1920, 1080}, {1024, 640}, {2560, 1440}, {1024, 576}, {1024, 576},
         std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        sizes.clear();
        announcedSources.clear();
        auto screens = OrbenvaileMediaTesting::FakeScreenSource::withDisplay(7, r.mode.width, r.mode.height);
        auto screensMedia = mediaOn(*screens);
        auto p = plan(false);
        p.display = {7, r.mode.width, r.mode.height, true};
        p.width = r.box.width;
        p.height = r.box.height;
        p.bound = VideoSize{1024, 640};
        auto stream = screensMedia->open(p, transport);
        ASSERT_EQ(started(*stream), std::nullopt);
        ASSERT_TRUE(announced(*screens, r.before.width, r.before.height, 1));

        screens->displayList.displays[0].mode = r.newMode;
        const auto configured = screens->lastStream()->changeMode(r.newMode);
        ASSERT_EQ(configured.has_value(), r.configured.has_value());
        if (configured) {
            EXPECT_EQ((VideoSize{configured->width, configured->height}), *r.configured);
        }
        EXPECT_EQ(screens->lastStream()->configurations.back().pictureSize(r.newMode), r.after)
            << "what the stream makes of the new mode";
        EXPECT_EQ(stream->size(), r.after);
        ASSERT_TRUE(announced(*screens, r.after.width, r.after.height, 2));
        {
            std::lock_guard lock(transport->mutex);
            EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{r.before.width, r.before.height},
                                                                {r.after.width, r.after.height}}));
            EXPECT_EQ(announcedSources, (std::vector<VideoSize>{r.mode, r.newMode}));
        }
        stream->stop();
        EXPECT_TRUE(eventually([&] { return screens->lastStream()->stopped(); }));
    }
}

// A screen source whose person refuses to share when the desktop asks them.
class RefusingSource final : public OrbenvaileMedia::ScreenSource {
public:
    explicit RefusingSource(OrbenvaileMedia::ScreenSource& inner) : inner_(inner) {}
    DisplayList displays() override { return inner_.displays(); }
    OrbenvaileMedia::ShareableContent content() override { return inner_.content(); }
    std::shared_ptr<OrbenvaileMedia::ScreenStream> startStream(const OrbenvaileMedia::ContentFilter&,
                                                               const OrbenvaileMedia::StreamConfiguration&,
                                                               OrbenvaileMedia::ScreenStreamOutput) override {
        throw OrbenvaileMedia::ScreenSourceError("screen sharing was not allowed (start sharing the screen)",
                                                 OrbenvaileMedia::ScreenSourceError::Kind::refusedByPerson);
    }

private:
    OrbenvaileMedia::ScreenSource& inner_;
};

// The person's refusal reaches the host side as theirs, not as a capture that could not start.
TEST_F(CaptureHostMediaTest, ThePersonsRefusalToShareIsToldApartFromAFailure) {
    RefusingSource refusing(*source);
    auto askingMedia = mediaOn(refusing);
    CaptureHostMedia& asking = *askingMedia;
    auto stream = asking.open(plan(false), transport);
    EXPECT_EQ(startFailure(*stream),
              CaptureStartFailure("screen sharing was not allowed (start sharing the screen)", true));
    stream->stop();
}

// The screen source stops the stream by itself (its display was turned off): the stream says so;
// moved to another display it shows that one, announced as the display its pictures come from.
TEST_F(CaptureHostMediaTest, AStopOfItsOwnIsToldAndAMoveShowsTheOtherDisplay) {
    source->displayList.displays.push_back({8, OrbenvaileMedia::VideoSize{1920, 1080}});
    source->shareable.displays.push_back(8);
    auto p = plan(false);
    std::promise<OrbenvaileMedia::StreamStop> stoppedWith;
    p.onStopped = [&](const OrbenvaileMedia::StreamStop& stop) { stoppedWith.set_value(stop); };
    auto stream = media.open(p, transport);
    ASSERT_EQ(started(*stream), std::nullopt);
    auto first = source->lastStream();
    ASSERT_TRUE(framesReach(*first, 1280, 720, 1));

    first->stopByPlatform("display 7 is not available for capture", OrbenvaileMedia::StreamStop::Kind::displayGone);
    auto reason = stoppedWith.get_future();
    ASSERT_EQ(reason.wait_for(5s), std::future_status::ready);
    const auto stop = reason.get();
    EXPECT_EQ(stop.kind, OrbenvaileMedia::StreamStop::Kind::displayGone);
    EXPECT_EQ(stop.error, "display 7 is not available for capture");

    const OrbenvaileMedia::CaptureDisplay other{8, 1920, 1080, false};
    EXPECT_EQ(moved(*stream, other, {1280, 720}), std::nullopt);
    EXPECT_EQ(stream->display(), 8u);
    EXPECT_EQ(stream->size(), (OrbenvaileMedia::VideoSize{1280, 720}));
    ASSERT_EQ(source->streams.size(), 2u);
    auto second = source->lastStream();
    EXPECT_EQ(second->filters.front().display, 8u);
    EXPECT_FALSE(first->deliverFrame(dispatch::PixelBuffer::make(1280, 720), 0));
    ASSERT_TRUE(framesReach(*second, 1280, 720, 2));
    {
        std::lock_guard lock(transport->mutex);
        // Of the same size, the pictures go on through the same encoder; the viewer is told the
        // new display all the same.
        EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{1280, 720}, {1280, 720}}));
        EXPECT_EQ(announcedDisplays, (std::vector<std::uint32_t>{7, 8}));
    }

    // A display that cannot be captured says why.
    EXPECT_EQ(moved(*stream, {9, 800, 600, false}, {800, 600}), "display 9 is not available for capture");
    stream->stop();
}

}  // namespace
}  // namespace Orbenvaile::live
