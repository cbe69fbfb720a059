#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "OrbenvaileMedia/AnnexB.hpp"
#include "OrbenvaileMedia/Camera.hpp"
#include "OrbenvaileMedia/CameraEncoder.hpp"
#include "OrbenvaileMedia/CameraScaler.hpp"
#include "OrbenvaileMedia/CameraSender.hpp"
#include "OrbenvaileMedia/FrameRateLimiter.hpp"
#include "dispatch/ManualClock.hpp"
#include "testing/media/FakeCameraSource.hpp"
#include "testing/media/FakeVideoBackends.hpp"
#include "testing/media/Patterns.hpp"

namespace OrbenvaileMedia {
namespace {

using namespace OrbenvaileMediaTesting;

TEST(FrameRateLimiter, AdmitsOnASteadyCadence) {
    struct Step {
        double now;
        bool admitted;
        double dueAfter;
    };
    const double i = 1.0 / 24;
    const Step steps[] = {
        {0.0, true, i},            // first picture: due 0.041667
        {0.030, false, i},         // 11.7 ms early: refused, due unchanged
        {0.0375, true, 2 * i},     // 4.2 ms early, within the slack: due 0.083333
        {0.100, true, 3 * i},      // due 0.125
        {0.0, true, i},            // the clock went back: schedule restarts
        {0.5, true, 0.5 + i},      // fell more than one interval behind
        {0.5 + i - 0.004, true, 0.5 + 2 * i},  // early, but within the slack
    };
    FrameRateLimiter limiter{i, 0.005, std::nullopt};
    for (const auto& s : steps) {
        EXPECT_EQ(limiter.admits(s.now), s.admitted) << s.now;
        ASSERT_TRUE(limiter.due);
        EXPECT_NEAR(*limiter.due, s.dueAfter, 1e-9) << s.now;
    }
}

struct CameraEncoderFixture : ::testing::Test {
    dispatch::ManualClock clock;
    FakeVideoBackends backends;
    std::vector<bool> keyframes;
    std::vector<std::uint32_t> times;
    dispatch::PixelBufferRef picture = dispatch::PixelBuffer::make(384, 384);

    std::unique_ptr<CameraEncoder> make() {
        auto encoder = std::make_unique<CameraEncoder>(backends, clock, 384, 384);
        encoder->setOnFrame([this](const Data&, bool key, std::uint32_t t) {
            keyframes.push_back(key);
            times.push_back(t);
        });
        return encoder;
    }
    std::vector<int> keyframeIndexes() const {
        std::vector<int> out;
        for (std::size_t i = 0; i < keyframes.size(); ++i) {
            if (keyframes[i]) out.push_back(static_cast<int>(i) + 1);
        }
        return out;
    }
};

TEST_F(CameraEncoderFixture, OpensBaselineH264AndRetriesAllowingSoftware) {
    backends.failOpenings(1, -38);
    auto encoder = make();
    ASSERT_EQ(backends.openings.size(), 2u);
    EXPECT_FALSE(backends.openings[0].allowsSoftware);
    EXPECT_TRUE(backends.openings[1].allowsSoftware);
    const auto& s = backends.openings[1];
    EXPECT_EQ(s.codec, VideoCodec::h264);
    EXPECT_TRUE(s.h264Baseline);
    EXPECT_EQ(s.bitsPerSecond, 300000);
    EXPECT_EQ(s.framesPerSecond, 24);
    EXPECT_EQ(s.width, 384);
    backends.failOpenings(2, -38);
    EXPECT_THROW(make(), VideoError);
}

TEST_F(CameraEncoderFixture, KeyframesAtPictures1_49_97AndAfterARequest) {
    auto encoder = make();
    for (int i = 0; i < 100; ++i) {
        clock.advance(41'667);
        ASSERT_TRUE(encoder->encode(picture, i));
    }
    EXPECT_EQ(keyframeIndexes(), (std::vector<int>{1, 49, 97}));
    EXPECT_EQ(times[1], static_cast<std::uint32_t>((1'000'000 + 2 * 41'667) / 1000));
    // Picture 101 after a request, then 48 accepted pictures later.
    encoder->requestKeyframe();
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(encoder->encode(picture, 100 + i));
    EXPECT_EQ(keyframeIndexes(), (std::vector<int>{1, 49, 97, 101, 149}));
}

TEST_F(CameraEncoderFixture, RefusedPictureKeepsTheRequestAndTheCount) {
    auto encoder = make();
    ASSERT_TRUE(encoder->encode(picture, 0));  // 1: keyframe
    encoder->requestKeyframe();
    backends.encoders.back()->refuseNext = -1;
    EXPECT_FALSE(encoder->encode(picture, 1));
    ASSERT_TRUE(encoder->encode(picture, 2));  // the request is still pending
    backends.encoders.back()->refuseNext = -1;
    EXPECT_FALSE(encoder->encode(picture, 3));
    for (int i = 0; i < 48; ++i) ASSERT_TRUE(encoder->encode(picture, 4 + i));
    EXPECT_EQ(keyframeIndexes(), (std::vector<int>{1, 2, 50}));
}

// A picture whose luma rises steadily from left to right.
dispatch::PixelBufferRef horizontalRamp(int width, int height) {
    auto p = dispatch::PixelBuffer::make(width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) p->luma()[y * p->lumaStride() + x] = static_cast<std::uint8_t>(16 + x * 200 / width);
    }
    for (int y = 0; y < p->chromaHeight(); ++y) std::fill_n(p->chroma() + y * p->chromaStride(), 2 * p->chromaWidth(), 128);
    return p;
}

TEST(CameraScaler, CentreSquareOf1280x720BecomesThe384x384Picture) {
    CameraScaler scaler(384, 384);
    const auto source = horizontalRamp(1280, 720);
    const auto out = scaler.scaled(*source);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->width(), 384);
    EXPECT_EQ(out->height(), 384);
    // Column c shows source column 280 + (c + 0.5) x 720 / 384 - 0.5: the centre 720 x 720 square.
    for (int c : {0, 100, 192, 300, 383}) {
        const double x = 280 + (c + 0.5) * 720.0 / 384 - 0.5;
        const double expected = 16 + x * 200 / 1280;
        for (int row : {0, 200, 383}) {
            EXPECT_NEAR(out->luma()[row * out->lumaStride() + c], expected, 2.0) << "column " << c;
        }
    }
    // A portrait picture gives its middle band.
    const auto tall = scaler.scaled(*horizontalRamp(720, 1280));
    ASSERT_TRUE(tall);
    EXPECT_NEAR(tall->luma()[0], 16, 2.0);
}

struct SenderFixture : ::testing::Test {
    dispatch::ManualClock clock;
    FakeVideoBackends backends;
    FakeCameraSource source;
    std::vector<bool> frames;
    std::vector<RgbImage> previews;

    SenderFixture() { source.deviceList = {{"usb-A-video-index0", "Camera A"}, {"usb-B-video-index0", "Camera B"}}; }

    std::unique_ptr<CameraSender> make(std::optional<std::string> id) {
        auto sender = std::make_unique<CameraSender>(source, backends, clock, clock, std::move(id));
        sender->setOnFrame([this](const Data& frame, bool key, std::uint32_t) {
            EXPECT_FALSE(AnnexB::split(frame).empty());
            frames.push_back(key);
        });
        sender->setOnPreview([this](const RgbImage& image) { previews.push_back(image); });
        return sender;
    }
    void deliver(double seconds) {
        source.deliver(thirdsPicture(1280, 720), static_cast<std::int64_t>(std::llround(seconds * 1e6)));
        clock.runPending();
    }
};

TEST_F(SenderFixture, StartTwiceMakesOneSessionAndPicturesFlow) {
    auto sender = make(std::nullopt);
    sender->start();
    sender->start();
    EXPECT_TRUE(sender->isRunning());
    EXPECT_EQ(source.starts, 1);
    EXPECT_EQ(source.askedFramesPerSecond, 24);
    EXPECT_EQ(backends.openings.size(), 1u);
    EXPECT_EQ(source.opened, (std::vector<std::string>{"usb-A-video-index0"}));

    deliver(0.0);
    deliver(0.010);  // the camera cannot hold 24 a second here: the limiter refuses this one
    deliver(0.042);
    EXPECT_EQ(frames, (std::vector<bool>{true, false}));
    ASSERT_EQ(previews.size(), 2u);
    EXPECT_EQ(previews[0].width, 384);
    EXPECT_EQ(previews[0].height, 384);
    // Mirrored: the bright right third of the picture shows on the left.
    EXPECT_GT(previews[0].pixels[0], 200);
    sender->setMirrorsPreview(false);
    deliver(0.084);
    EXPECT_LT(previews.back().pixels[0], 60);

    sender->stop();
    EXPECT_FALSE(sender->isRunning());
    EXPECT_FALSE(source.running());
    EXPECT_EQ(backends.invalidatedEncoders, 1);
    // Started again: a new encoder, so the first frame is a keyframe again.
    sender->start();
    deliver(1.0);
    EXPECT_EQ(frames.back(), true);
}

TEST_F(SenderFixture, CameraHoldingTheRateNeedsNoLimiter) {
    source.holdsRate = true;
    auto sender = make(std::nullopt);
    sender->start();
    deliver(0.0);
    deliver(0.010);
    EXPECT_EQ(frames.size(), 2u);
}

TEST_F(SenderFixture, DeviceChoiceTable) {
    struct Case {
        std::optional<std::string> id;
        std::string opened;
    };
    const Case cases[] = {
        {std::nullopt, "usb-A-video-index0"},
        {"usb-B-video-index0", "usb-B-video-index0"},
        {"usb-gone-video-index0", "usb-A-video-index0"},  // an unknown id opens the default
    };
    for (const auto& c : cases) {
        source.opened.clear();
        auto sender = make(c.id);
        sender->start();
        EXPECT_EQ(source.opened, std::vector<std::string>{c.opened});
    }
    EXPECT_EQ(Camera::defaultDevice(source), source.deviceList[0]);
}

TEST_F(SenderFixture, StartFailuresTable) {
    auto kindOf = [&](auto&& script) {
        FakeCameraSource fresh;
        fresh.deviceList = source.deviceList;
        script(fresh);
        CameraSender sender(fresh, backends, clock, clock, std::nullopt);
        try {
            sender.start();
        } catch (const CameraError& e) {
            EXPECT_FALSE(sender.isRunning());
            EXPECT_FALSE(fresh.running());
            return e.kind == CameraError::Kind::notAllowed ? std::string("notAllowed") : std::string("noCamera");
        } catch (const VideoError& e) {
            EXPECT_FALSE(fresh.running());
            EXPECT_EQ(fresh.closes, 1);
            return e.description();
        }
        return std::string("started");
    };
    EXPECT_EQ(kindOf([](FakeCameraSource& s) { s.openStatus["usb-A-video-index0"] = CameraSource::OpenStatus::notAllowed; }),
              "notAllowed");
    EXPECT_EQ(kindOf([](FakeCameraSource& s) { s.openStatus["usb-A-video-index0"] = CameraSource::OpenStatus::noCamera; }),
              "noCamera");
    EXPECT_EQ(kindOf([](FakeCameraSource& s) { s.deviceList.clear(); }), "noCamera");
    EXPECT_EQ(kindOf([](FakeCameraSource& s) { s.startRuns = false; }), "noCamera");
    backends.failOpenings(2, -12);
    EXPECT_EQ(kindOf([](FakeCameraSource&) {}), "no hardware H.264 encoder for 384x384 (status -12)");
    EXPECT_EQ(kindOf([](FakeCameraSource&) {}), "started");
}

TEST_F(SenderFixture, RequestedKeyframeComesWithTheNextPicture) {
    auto sender = make(std::nullopt);
    sender->start();
    deliver(0.0);
    deliver(0.042);
    sender->requestKeyframe();
    deliver(0.084);
    EXPECT_EQ(frames, (std::vector<bool>{true, false, true}));
}

}  // namespace
}  // namespace OrbenvaileMedia
