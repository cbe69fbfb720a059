#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "OrbenvaileMedia/MicGate.hpp"
#include "OrbenvaileMedia/MicrophoneCapture.hpp"
#include "OrbenvaileMedia/OpusCodec.hpp"
#include "OrbenvaileMedia/platform/null_audio/NullAudioEngine.hpp"
#include "dispatch/ManualClock.hpp"
#include "testing/media/AudioSignals.hpp"

namespace OrbenvaileMedia {
namespace {

using null_audio::NullAudioEngine;
using OrbenvaileMediaTesting::tone;
using OrbenvaileMediaTesting::toneAmplitude;

TEST(MicGate, LevelDb) {
    const std::pair<std::vector<float>, float> cases[] = {
        {{}, -140.0f},
        {std::vector<float>(480, 0.0f), -140.0f},
        {std::vector<float>(480, 1.0f), 0.0f},
        {std::vector<float>(480, 0.5f), -6.0206f},
        {std::vector<float>(480, -0.5f), -6.0206f},
    };
    for (const auto& [samples, db] : cases) EXPECT_NEAR(MicGate::levelDb(samples), db, 1e-3) << samples.size();
}

TEST(MicGate, Timeline) {
    const std::vector<float> quiet(480, 0.001f);   // -60 dB
    const std::vector<float> loud(480, 0.0316228f);  // -30 dB
    struct Step {
        double at;
        const std::vector<float>* in;
        bool passes;
        bool open;
    };
    const Step steps[] = {
        {0.0, &quiet, false, false},  // a quiet start closes at once
        {1.0, &loud, true, true},
        {1.2, &quiet, true, true},
        {1.45, &quiet, true, true},
        {1.46, &quiet, false, false},
        {1.47, &quiet, false, false},
        {1.5, &loud, true, true},
    };
    MicGate gate(true, -45.0f, 0.45);
    EXPECT_TRUE(gate.isOpen());
    EXPECT_EQ(gate.levelDb(), -100.0f);
    for (const auto& s : steps) {
        const auto out = gate.process(*s.in, s.at);
        EXPECT_EQ(out, s.passes ? *s.in : std::vector<float>(s.in->size(), 0.0f)) << s.at;
        EXPECT_EQ(gate.isOpen(), s.open) << s.at;
    }
    EXPECT_TRUE(gate.process(std::vector<float>{}, 9.0).empty());

    MicGate off(false, -45.0f, 0.45);
    EXPECT_EQ(off.process(quiet, 0.0), quiet);
    EXPECT_TRUE(off.isOpen());
    EXPECT_NEAR(off.levelDb(), -60.0f, 0.01);
}

TEST(MicrophoneCapture, OutputCapacity) {
    const std::tuple<std::size_t, double, std::uint32_t> cases[] = {
        {4800, 44100.0, 5288}, {4800, 48000.0, 4864}, {480, 16000.0, 1504}, {4800, 96000.0, 2464}};
    for (auto [frames, rate, capacity] : cases) EXPECT_EQ(MicrophoneCapture::outputCapacity(frames, rate), capacity) << rate;
}

TEST(MicrophoneCapture, PermissionIsAlwaysGranted) {
    EXPECT_TRUE(MicrophoneCapture::hasPermission());
    bool answer = false;
    MicrophoneCapture::requestPermission([&](bool granted) { answer = granted; });
    EXPECT_TRUE(answer);
}

struct CaptureFixture : ::testing::Test {
    dispatch::ManualClock clock;
    std::shared_ptr<NullAudioEngine> engine =
        std::make_shared<NullAudioEngine>(clock, NullAudioEngine::Options{.autoRender = false});
    std::shared_ptr<AudioGraph> graph = std::make_shared<AudioGraph>(engine);
    MicrophoneCapture capture{graph, clock};
    std::vector<std::pair<Data, std::uint32_t>> packets;
    std::vector<float> converted;
    std::vector<std::string> stopped;

    void SetUp() override {
        capture.onPacket = [this](const Data& p, std::uint32_t at) { packets.emplace_back(p, at); };
        capture.onSamples = [this](const std::vector<float>& s) { converted.insert(converted.end(), s.begin(), s.end()); };
        capture.onStopped = [this](const AudioError& e) { stopped.emplace_back(e.what()); };
    }
};

TEST_F(CaptureFixture, A441StereoToneLeavesAs48kMono) {
    engine->setInputFormat({44100.0, 2});
    capture.start();
    EXPECT_TRUE(capture.isLive());
    for (int i = 0; i < 10; ++i) {
        clock.advance(100'000);
        auto samples = tone(1000, 44100, 2, 4410, 0.5f);
        ASSERT_TRUE(engine->deliverInput({{44100.0, 2}, std::move(samples)}));
    }
    // One second in: about 48,000 frames out, less what the resampler holds back.
    EXPECT_GT(converted.size(), 47'500u);
    EXPECT_LE(converted.size(), 48'000u);
    const std::vector<float> steady(converted.begin() + 4800, converted.end());
    EXPECT_NEAR(toneAmplitude(steady, 1, 0, 48000, 1000), 0.5, 0.02);
    EXPECT_LT(toneAmplitude(steady, 1, 0, 48000, 1102.5), 0.02);  // not played at 44.1 kHz speed
    EXPECT_EQ(packets.size(), converted.size() / 960);

    // The packets decode to the same tone.
    OpusDecoder decoder(1);
    std::vector<float> decoded;
    for (const auto& [p, at] : packets) {
        const auto pcm = decoder.decode(p);
        decoded.insert(decoded.end(), pcm.begin(), pcm.end());
    }
    EXPECT_NEAR(toneAmplitude({decoded.begin() + 9600, decoded.end()}, 1, 0, 48000, 1000), 0.5, 0.1);
}

TEST_F(CaptureFixture, AClosedGateStillYieldsAPacketEvery20Ms) {
    capture.setGate(MicGate(true, -45.0f, 0.45));
    capture.start();
    for (int i = 0; i < 20; ++i) {
        clock.advance(10'000);
        engine->deliverInput({{48000.0, 1}, std::vector<float>(480, 0.0001f)});
    }
    ASSERT_EQ(packets.size(), 10u);
    EXPECT_FALSE(capture.gate().isOpen());
    for (std::size_t i = 1; i < packets.size(); ++i) EXPECT_EQ(packets[i].second - packets[i - 1].second, 20u);
    EXPECT_EQ(packets.back().second, clock.nowMs32());
    OpusDecoder decoder(1);
    for (const auto& [p, at] : packets) {
        const auto pcm = decoder.decode(p);
        EXPECT_LT(OrbenvaileMediaTesting::peak(pcm), 1e-3f);
    }
}

TEST_F(CaptureFixture, GateTimeComesFromTheClock) {
    capture.setGate(MicGate(true, -45.0f, 0.45));
    capture.start();
    engine->deliverInput({{48000.0, 1}, std::vector<float>(960, 0.1f)});  // loud: opens
    EXPECT_TRUE(capture.gate().isOpen());
    clock.advance(400'000);
    engine->deliverInput({{48000.0, 1}, std::vector<float>(960, 0.0f)});
    EXPECT_TRUE(capture.gate().isOpen());  // within the release time
    clock.advance(100'000);
    engine->deliverInput({{48000.0, 1}, std::vector<float>(960, 0.0f)});
    EXPECT_FALSE(capture.gate().isOpen());
    EXPECT_EQ(capture.gate().levelDb(), -140.0f);
}

TEST_F(CaptureFixture, StartTwiceMakesOneEncoderAndOneTap) {
    capture.start();
    const int starts = engine->startCount();
    capture.start();
    EXPECT_EQ(engine->startCount(), starts);
    EXPECT_TRUE(engine->tapInstalled());
    engine->deliverInput({{48000.0, 1}, std::vector<float>(960, 0.1f)});
    EXPECT_EQ(packets.size(), 1u);  // one encoder: one packet per 960 frames

    capture.stop();
    EXPECT_FALSE(capture.isLive());
    EXPECT_FALSE(engine->tapInstalled());
    EXPECT_TRUE(stopped.empty());
    const int stops = engine->stopCount();
    capture.stop();  // not live: nothing
    EXPECT_EQ(engine->stopCount(), stops);

    capture.start();  // and again
    EXPECT_TRUE(capture.isLive());
}

TEST_F(CaptureFixture, StoppingOnItsOwn) {
    struct Case {
        const char* name;
        std::function<void()> cause;
        std::string text;
    };
    const Case cases[] = {
        {"another device", [&] { graph->setDevices("null.input", std::nullopt); }, "another microphone was chosen"},
        {"the input vanishes",
         [&] {
             engine->setInputFormat({0.0, 0});
             engine->changeConfiguration();
         },
         "this machine has no audio input"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stopped.clear();
        engine->setInputFormat({48000.0, 1});
        graph->setDevices(std::nullopt, std::nullopt);
        capture.start();
        c.cause();
        EXPECT_EQ(stopped, std::vector<std::string>{c.text});
        EXPECT_FALSE(capture.isLive());
        EXPECT_FALSE(engine->deliverInput({{48000.0, 1}, std::vector<float>(960)}));
    }
}

TEST_F(CaptureFixture, FailedStartsLeaveItOff) {
    engine->setInputFormat({44100.5, 1});  // no resampler for a fractional rate
    try {
        capture.start();
        FAIL() << "no error";
    } catch (const AudioError& e) {
        EXPECT_EQ(e.microphoneError(), MicrophoneError::noConverter);
        EXPECT_STREQ(e.what(), "the microphone's format cannot be converted for the encoder");
    }
    EXPECT_FALSE(capture.isLive());
    EXPECT_FALSE(engine->tapInstalled());

    engine->setInputFormat({48000.0, 0});
    EXPECT_THROW(capture.start(), AudioError);
    EXPECT_FALSE(capture.isLive());
}

TEST_F(CaptureFixture, BuffersInANewFormatGetANewConverter) {
    capture.start();
    engine->deliverInput({{16000.0, 1}, tone(1000, 16000, 1, 16000)});
    engine->deliverInput({{48000.0, 2}, {}});  // empty: dropped
    EXPECT_GT(converted.size(), 47'000u);
    EXPECT_NEAR(toneAmplitude({converted.begin() + 4800, converted.end()}, 1, 0, 48000, 1000), 0.5, 0.02);
}

}  // namespace
}  // namespace OrbenvaileMedia
