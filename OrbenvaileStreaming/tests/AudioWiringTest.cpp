#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "OrbenvaileMedia/OpusCodec.hpp"
#include "OrbenvaileMedia/platform/null_audio/NullAudioEngine.hpp"
#include "OrbenvaileStreaming/AudioWiring.hpp"
#include "dispatch/ManualClock.hpp"

namespace OrbenvaileStreaming {
namespace {

using OrbenvaileMedia::AudioBuffer;
using OrbenvaileMedia::AudioPlayer;
using OrbenvaileMedia::Data;

std::vector<float> tone(std::size_t frames, int channels) {
    std::vector<float> out(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = 0.3f * static_cast<float>(std::sin(static_cast<double>(i / static_cast<std::size_t>(channels)) * 0.05));
    return out;
}

TEST(AudioWiring, OpusEncodersMakeWhole20MsPacketsThatDecode) {
    const auto factory = opusSoundEncoders();
    auto stereo = factory(2, 64'000);
    // 30 ms in: one packet now, the rest waits for the next block.
    EXPECT_EQ(stereo->encode(tone(1440, 2)).size(), 1u);
    const auto packets = stereo->encode(tone(1440, 2));
    ASSERT_EQ(packets.size(), 2u);
    OrbenvaileMedia::OpusDecoder decoder(2);
    EXPECT_EQ(decoder.decode(packets[0]).size(), 1920u);

    auto mono = factory(1, 24'000);
    EXPECT_EQ(mono->encode(tone(960, 1)).size(), 1u);
}

TEST(AudioWiring, PlaybackDrivesItsPlayer) {
    dispatch::ManualClock clock;
    auto player = std::make_shared<AudioPlayer>(nullptr, 60, clock, clock);
    PlayerPlayback playback(player);
    OrbenvaileMedia::OpusEncoder encoder(2, 48'000);
    const auto packets = encoder.encode(tone(960 * 3, 2));
    ASSERT_EQ(packets.size(), 3u);

    playback.setTargetDepth(120);
    playback.start();
    playback.push(0, 0, packets[0]);
    playback.push(0, 1, packets[1]);
    EXPECT_EQ(player->stats().packets, 2);
    EXPECT_EQ(player->stats().targetDepthMs, 120);
    playback.removeStream(0);
    playback.removeStream(9);  // a stream it does not have
    playback.push(0, 2, packets[2]);
    EXPECT_EQ(player->stats().packets, 3);
    playback.stop();
}

TEST(AudioWiring, SystemSoundComesFromTheMonitorStampedAtItsFirstSample) {
    dispatch::ManualClock clock(5'000'000);
    auto engine = std::make_shared<OrbenvaileMedia::null_audio::NullAudioEngine>(clock);
    MonitorSystemAudio input(engine, clock);
    struct Got {
        std::size_t frames;
        float first;
        std::int64_t timeUs;
    };
    std::vector<Got> got;
    ASSERT_TRUE(input.start([&](const float* s, std::size_t frames, std::int64_t t) { got.push_back({frames, s[0], t}); }));
    EXPECT_TRUE(engine->monitoring());

    AudioBuffer stereo{{48'000.0, 2}, std::vector<float>(960, 0.25f)};  // 10 ms
    EXPECT_TRUE(engine->deliverMonitor(stereo));
    EXPECT_TRUE(engine->deliverMonitor(AudioBuffer{{44'100.0, 2}, std::vector<float>(882, 0.5f)}));  // dropped
    EXPECT_TRUE(engine->deliverMonitor(AudioBuffer{{48'000.0, 1}, std::vector<float>(480, 0.5f)}));  // dropped
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].frames, 480u);
    EXPECT_EQ(got[0].first, 0.25f);
    EXPECT_EQ(got[0].timeUs, 5'000'000 - 10'000);

    input.stop();
    EXPECT_FALSE(engine->monitoring());
    EXPECT_FALSE(engine->deliverMonitor(stereo));
    input.stop();  // twice is harmless

    ASSERT_TRUE(input.start([&](const float*, std::size_t frames, std::int64_t) { got.push_back({frames, 0, 0}); }));
    EXPECT_TRUE(engine->deliverMonitor(stereo));
    EXPECT_EQ(got.size(), 2u);
}

}  // namespace
}  // namespace OrbenvaileStreaming
