#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "OrbenvaileMedia/AudioError.hpp"
#include "OrbenvaileMedia/platform/null_audio/NullAudioEngine.hpp"
#include "dispatch/ManualClock.hpp"

namespace OrbenvaileMedia::null_audio {
namespace {

AudioEngine::RenderCallback constant(float value, int* calls) {
    return [value, calls](std::span<float> out) {
        ++*calls;
        std::fill(out.begin(), out.end(), value);
        return false;
    };
}

TEST(NullAudioEngine, RendersTheSumOfItsSourcesIn10MsBlocksWhileRunning) {
    dispatch::ManualClock clock;
    NullAudioEngine engine(clock);
    int a = 0;
    int b = 0;
    engine.attachSource(constant(0.25f, &a));
    const auto second = engine.attachSource(constant(0.5f, &b));
    clock.advance(50'000);
    EXPECT_EQ(a, 0);  // not running

    engine.start();
    clock.advance(50'000);
    EXPECT_EQ(a, 5);
    auto out = engine.takeRendered();
    ASSERT_EQ(out.size(), 5u * NullAudioEngine::blockFrames * 2);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return s == 0.75f; }));

    engine.detachSource(second);
    clock.advance(10'000);
    EXPECT_EQ(b, 5);
    out = engine.takeRendered();
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float s) { return s == 0.25f; }));

    engine.stop();
    clock.advance(50'000);
    EXPECT_TRUE(engine.takeRendered().empty());
}

TEST(NullAudioEngine, CapturedInputReachesTheTapIn20MsBuffersAsTheyFill) {
    // The graph asks for 4800 frames; the input comes in a device's 10 ms pieces.
    const struct {
        AudioFormat format;
        std::size_t asked;
        std::size_t pieceFrames;
        std::size_t handed;  // frames per buffer
    } rows[] = {
        {{48000.0, 1}, 4800, 480, 960},
        {{44100.0, 2}, 4800, 441, 882},
        {{16000.0, 1}, 4800, 160, 320},
        {{48000.0, 1}, 512, 480, 512},  // never more than asked
    };
    for (const auto& row : rows) {
        dispatch::ManualClock clock;
        NullAudioEngine engine(clock);
        std::vector<std::size_t> tapped;
        std::vector<float> heard;
        engine.installTap(row.format, row.asked, [&](const AudioBuffer& buffer) {
            tapped.push_back(buffer.frames());
            heard.insert(heard.end(), buffer.samples.begin(), buffer.samples.end());
        });
        const auto channels = static_cast<std::size_t>(row.format.channels);
        std::vector<float> piece(row.pieceFrames * channels);
        EXPECT_FALSE(engine.captureInput(piece)) << row.format.sampleRate;  // stopped
        engine.start();
        std::vector<float> sent;
        std::vector<std::size_t> handedAfter;  // buffers handed on after each piece
        for (int i = 0; i < 10; ++i) {
            for (auto& s : piece) s = static_cast<float>(sent.size() + static_cast<std::size_t>(&s - piece.data()));
            sent.insert(sent.end(), piece.begin(), piece.end());
            ASSERT_TRUE(engine.captureInput(piece));
            handedAfter.push_back(tapped.size());
        }
        const std::size_t whole = 10 * row.pieceFrames / row.handed;
        EXPECT_EQ(tapped, std::vector<std::size_t>(whole, row.handed)) << row.format.sampleRate << " " << row.asked;
        // Each buffer goes as soon as its last frame is in.
        for (std::size_t i = 0; i < handedAfter.size(); ++i)
            EXPECT_EQ(handedAfter[i], (i + 1) * row.pieceFrames / row.handed) << row.format.sampleRate << ", piece " << i;
        EXPECT_EQ(heard, std::vector<float>(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(heard.size())));
    }
}

TEST(NullAudioEngine, ScriptedInputsDevicesAndFailures) {
    dispatch::ManualClock clock;
    NullAudioEngine engine(clock);
    std::vector<std::size_t> tapped;
    std::vector<std::size_t> monitored;
    engine.installTap({44100.0, 2}, 4800, [&](const AudioBuffer& buffer) { tapped.push_back(buffer.frames()); });
    EXPECT_FALSE(engine.deliverInput({{44100.0, 2}, std::vector<float>(882)}));  // stopped
    engine.start();
    EXPECT_TRUE(engine.deliverInput({{44100.0, 2}, std::vector<float>(882)}));
    EXPECT_EQ(tapped, std::vector<std::size_t>{441});

    EXPECT_FALSE(engine.deliverMonitor({{48000.0, 2}, std::vector<float>(960)}));
    engine.startMonitor([&](const AudioBuffer& buffer) { monitored.push_back(buffer.frames()); });
    EXPECT_TRUE(engine.deliverMonitor({{48000.0, 2}, std::vector<float>(960)}));
    engine.stopMonitor();
    EXPECT_FALSE(engine.deliverMonitor({{48000.0, 2}, std::vector<float>(960)}));
    EXPECT_EQ(monitored, std::vector<std::size_t>{480});

    EXPECT_TRUE(engine.deviceID("null.input").has_value());
    engine.setDeviceList({{"usb.mic", "USB microphone", true, false, false}});
    EXPECT_TRUE(engine.deviceID("usb.mic").has_value());
    EXPECT_FALSE(engine.deviceID("null.input").has_value());

    int changes = 0;
    engine.setConfigurationChangeHandler([&] { ++changes; });
    engine.changeConfiguration();
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(engine.isRunning());

    engine.failNextStarts(2, "busy");
    EXPECT_THROW(engine.start(), AudioError);
    EXPECT_THROW(engine.start(), AudioError);
    engine.start();
    EXPECT_TRUE(engine.isRunning());

    engine.failVoiceProcessing("refused");
    EXPECT_THROW(engine.setVoiceProcessing(true), AudioError);
    engine.setVoiceProcessing(false);  // turning it off always works
    EXPECT_FALSE(engine.voiceProcessing());
}

}  // namespace
}  // namespace OrbenvaileMedia::null_audio
