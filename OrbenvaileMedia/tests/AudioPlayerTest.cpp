#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "OrbenvaileMedia/AudioPlayer.hpp"
#include "OrbenvaileMedia/OpusCodec.hpp"
#include "OrbenvaileMedia/PCMRing.hpp"
#include "OrbenvaileMedia/platform/null_audio/NullAudioEngine.hpp"
#include "dispatch/ManualClock.hpp"
#include "testing/media/AudioSignals.hpp"

namespace OrbenvaileMedia {
namespace {

using null_audio::NullAudioEngine;
using OrbenvaileMediaTesting::tone;
using OrbenvaileMediaTesting::toneAmplitude;

bool silent(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float s) { return s == 0.0f; });
}

std::vector<float> iota(std::size_t n, float from = 1.0f) {
    std::vector<float> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = from + static_cast<float>(i);
    return v;
}

TEST(PCMRing, ReadsAndWrites) {
    {  // 1,024 read from 100
        PCMRing ring(38'400);
        ring.write(iota(100));
        std::vector<float> dest(1024, -1.0f);
        EXPECT_EQ(ring.read(dest), 100u);
        EXPECT_EQ(dest[99], 100.0f);
        EXPECT_TRUE(std::all_of(dest.begin() + 100, dest.end(), [](float s) { return s == 0.0f; }));
        EXPECT_EQ(ring.available(), 0u);
    }
    {  // 40,000 into an empty ring keep the last 38,400
        PCMRing ring(38'400);
        EXPECT_EQ(ring.write(iota(40'000)), 1'600u);
        EXPECT_EQ(ring.available(), 38'400u);
        std::vector<float> first(1);
        ring.read(first);
        EXPECT_EQ(first[0], 1'601.0f);
    }
    {  // wrapping, and overwriting the oldest unread samples
        PCMRing ring(8);
        ring.write(iota(6));
        std::vector<float> four(4);
        EXPECT_EQ(ring.read(four), 4u);
        EXPECT_EQ(ring.write(iota(5, 7.0f)), 0u);  // 5, 6 | 7..11 across the end
        EXPECT_EQ(ring.write(iota(3, 12.0f)), 2u);  // 5 and 6 are overwritten
        std::vector<float> all(8);
        EXPECT_EQ(ring.read(all), 8u);
        EXPECT_EQ(all, iota(8, 7.0f));
    }
}

TEST(AudioPlayer, TargetDepthFollowsThePath) {
    const std::pair<PathKind, int> cases[] = {
        {PathKind::direct, 60}, {PathKind::udpRelay, 60}, {PathKind::webTransport, 60}, {PathKind::tcpTunnel, 120}};
    for (auto [path, ms] : cases) EXPECT_EQ(AudioPlayer::targetDepthMs(path), ms) << pathKindName(path);
}

// Encodes seconds of a tone into 20 ms packets.
std::vector<Data> packetsOf(int channels, double frequency, int count, float amplitude = 0.5f) {
    OpusEncoder encoder(channels, channels == 2 ? 48000 : 24000);
    return encoder.encode(tone(frequency, 48000, channels, 960 * static_cast<std::size_t>(count), amplitude));
}

struct PlayerFixture : ::testing::Test {
    dispatch::ManualClock clock;
    std::vector<std::vector<float>> blocks;
    std::vector<dispatch::Micros> mixedAt;
    std::vector<std::string> mixedOn;

    // Pushes the packets due at each tick, then runs that tick: tick k at t0 + 20 ms x k.
    void playTicks(AudioPlayer& player, const std::vector<std::vector<std::tuple<std::uint8_t, std::uint16_t, Data>>>& perTick) {
        const auto t0 = clock.nowUs();
        player.start();
        for (std::size_t k = 0; k < perTick.size(); ++k) {
            for (const auto& [stream, seq, payload] : perTick[k]) player.push(stream, seq, payload);
            clock.advanceTo(t0 + 20'000 * k);
        }
    }

    void record(AudioPlayer& player) {
        player.onMix = [this](const std::vector<float>& block) {
            blocks.push_back(block);
            mixedAt.push_back(clock.nowUs());
            mixedOn.push_back(dispatch::currentQueueLabel());
        };
    }
};

TEST_F(PlayerFixture, WithoutAGraphItMixesEvery20MsAndPlaysNothing) {
    AudioPlayer player(nullptr, 60, clock, clock);
    record(player);
    const auto t0 = clock.nowUs();
    player.start();
    player.start();  // idempotent
    clock.advance(100'000);
    ASSERT_EQ(mixedAt.size(), 6u);
    for (std::size_t i = 0; i < mixedAt.size(); ++i) EXPECT_EQ(mixedAt[i], t0 + 20'000 * i);
    for (const auto& q : mixedOn) EXPECT_EQ(q, "orbenvaile.audio.playout");
    for (const auto& b : blocks) EXPECT_EQ(b.size(), AudioPlayer::blockSamples);
    EXPECT_EQ(player.ringAvailableForTesting(), 0u);

    player.stop();
    clock.advance(100'000);
    EXPECT_EQ(mixedAt.size(), 6u);
    player.start();  // works again
    clock.advance(20'000);
    EXPECT_EQ(mixedAt.size(), 8u);
}

TEST_F(PlayerFixture, MonoIsHeardOnBothSidesAndStreamsAddUpUnclipped) {
    AudioPlayer player(nullptr, 20, clock, clock);
    record(player);
    const auto mono = packetsOf(1, 1000, 20, 0.7f);
    const auto stereo = packetsOf(2, 440, 20, 0.7f);
    std::vector<std::vector<std::tuple<std::uint8_t, std::uint16_t, Data>>> ticks;
    for (std::uint16_t i = 0; i < 10; ++i) ticks.push_back({{3, i, mono[i]}, {0, i, stereo[i]}});
    playTicks(player, ticks);
    EXPECT_EQ(player.stats().packets, 20);

    // The same packets through decoders of our own: the mix is their plain sum.
    OpusDecoder monoDecoder(1);
    OpusDecoder stereoDecoder(2);
    float loudest = 0.0f;
    ASSERT_GE(blocks.size(), 10u);
    for (std::size_t b = 0; b < 10; ++b) {
        const auto m = monoDecoder.decode(mono[b]);
        const auto s = stereoDecoder.decode(stereo[b]);
        std::vector<float> expected(1920);
        for (std::size_t i = 0; i < 960; ++i) {
            expected[2 * i] = s[2 * i] + m[i];
            expected[2 * i + 1] = s[2 * i + 1] + m[i];
        }
        EXPECT_EQ(blocks[b], expected) << "block " << b;
        loudest = std::max(loudest, OrbenvaileMediaTesting::peak(blocks[b]));
    }
    EXPECT_GT(loudest, 1.0f);  // no clipping or limiting
}

TEST_F(PlayerFixture, FirstPacketOfStreamZeroMakesATwoChannelEntry) {
    AudioPlayer player(nullptr, 20, clock, clock);
    record(player);
    // Left carries a tone, right nothing: a two-channel decoder keeps them apart.
    auto pcm = tone(440, 48000, 2, 960 * 10, 0.5f);
    for (std::size_t i = 1; i < pcm.size(); i += 2) pcm[i] = 0.0f;
    OpusEncoder encoder(2, 48000);
    const auto packets = encoder.encode(pcm);
    std::vector<std::vector<std::tuple<std::uint8_t, std::uint16_t, Data>>> ticks;
    for (std::uint16_t i = 0; i < packets.size(); ++i) ticks.push_back({{0, i, packets[i]}});
    playTicks(player, ticks);
    std::vector<float> all;
    for (const auto& b : blocks) all.insert(all.end(), b.begin(), b.end());
    EXPECT_GT(toneAmplitude(all, 2, 0, 48000, 440), 0.3);
    EXPECT_LT(toneAmplitude(all, 2, 1, 48000, 440), 0.1);
}

TEST_F(PlayerFixture, LostIsConcealedAndStarvedIsSilent) {
    AudioPlayer player(nullptr, 20, clock, clock);
    record(player);
    const auto packets = packetsOf(1, 1000, 8);
    auto p = [&](std::uint16_t seq) { return std::tuple<std::uint8_t, std::uint16_t, Data>{5, seq, packets[seq]}; };
    // 4 never comes; 5 is there when 4 is due, so 4 is lost; after 7 the stream runs dry.
    playTicks(player, {{p(0)}, {p(1)}, {p(2)}, {p(3)}, {p(5)}, {p(6)}, {p(7)}, {}, {}, {}});
    ASSERT_EQ(blocks.size(), 10u);
    EXPECT_EQ(player.stats().lost, 1);
    for (int b = 0; b < 8; ++b) EXPECT_FALSE(silent(blocks[static_cast<std::size_t>(b)])) << "block " << b;
    EXPECT_TRUE(silent(blocks[8]));
    EXPECT_TRUE(silent(blocks[9]));
}

TEST_F(PlayerFixture, SameTargetDepthKeepsStreamsAndANewOneRestartsThem) {
    AudioPlayer player(nullptr, 60, clock, clock);
    record(player);
    const auto packets = packetsOf(1, 1000, 12);
    auto p = [&](std::uint16_t seq) { return std::tuple<std::uint8_t, std::uint16_t, Data>{1, seq, packets[seq]}; };
    playTicks(player, {{p(0), p(1), p(2)}, {p(4)}, {}, {}});  // frames 0..2, then 3 is lost
    player.push(1, 3, packets[3]);  // late
    auto stats = player.stats();
    EXPECT_EQ(stats.lost, 1);
    EXPECT_EQ(stats.late, 1);

    player.setTargetDepth(60);
    stats = player.stats();
    EXPECT_EQ(stats.lost, 1);
    EXPECT_EQ(stats.late, 1);

    player.setTargetDepth(100);
    stats = player.stats();
    EXPECT_EQ(stats.lost, 0);
    EXPECT_EQ(stats.late, 0);
    EXPECT_EQ(stats.targetDepthMs, 100);
    EXPECT_EQ(stats.packets, 5);
    blocks.clear();
    for (std::uint16_t i = 5; i < 9; ++i) player.push(1, i, packets[i]);
    clock.advance(20'000 * 3);
    ASSERT_EQ(blocks.size(), 3u);
    for (const auto& b : blocks) EXPECT_TRUE(silent(b));  // the stream fills again: 4 of 5 frames
    player.push(1, 9, packets[9]);
    clock.advance(20'000);
    EXPECT_FALSE(silent(blocks.back()));
}

TEST_F(PlayerFixture, RingKeepsBetweenOneAndFourBlocks) {
    auto engine = std::make_shared<NullAudioEngine>(clock, NullAudioEngine::Options{.autoRender = false});
    auto graph = std::make_shared<AudioGraph>(engine);
    AudioPlayer player(graph, 60, clock, clock);
    record(player);
    player.start();
    EXPECT_EQ(engine->sourceCount(), 1u);
    EXPECT_TRUE(engine->isRunning());

    player.writeRingForTesting(8'000);
    clock.runPending();  // the first tick
    EXPECT_EQ(player.stats().skipped, 1);
    EXPECT_TRUE(blocks.empty());
    EXPECT_EQ(player.ringAvailableForTesting(), 8'000u);

    engine->renderNow(3'500);  // 7,000 samples read: 1,000 left
    clock.advance(20'000);
    EXPECT_EQ(blocks.size(), 2u);
    EXPECT_EQ(player.ringAvailableForTesting(), 1'000u + 2 * AudioPlayer::blockSamples);
    EXPECT_EQ(player.stats().skipped, 1);

    clock.advance(20'000);  // 4,840 left: one block
    EXPECT_EQ(blocks.size(), 3u);

    player.stop();
    EXPECT_EQ(engine->sourceCount(), 0u);
    EXPECT_FALSE(engine->isRunning());
}

TEST_F(PlayerFixture, TheRenderThreadOnlyCopiesFromTheRing) {
    auto engine = std::make_shared<NullAudioEngine>(clock, NullAudioEngine::Options{.autoRender = false});
    auto graph = std::make_shared<AudioGraph>(engine);
    AudioPlayer player(graph, 20, clock, clock);
    record(player);
    const auto packets = packetsOf(1, 1000, 10);
    for (std::uint16_t i = 0; i < 10; ++i) player.push(2, i, packets[i]);
    player.start();

    // Packets wait in the jitter buffer, yet rendering before any tick gives silence and pulls,
    // decodes and mixes nothing.
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(silent(engine->renderNow(480)));
    EXPECT_TRUE(blocks.empty());
    EXPECT_EQ(player.stats().depthMs, 0);

    clock.runPending();  // one tick on the playout queue mixes two blocks into the empty ring
    ASSERT_EQ(blocks.size(), 2u);
    for (const auto& q : mixedOn) EXPECT_EQ(q, "orbenvaile.audio.playout");
    const auto out = engine->renderNow(1920);
    EXPECT_EQ(out, [&] {
        std::vector<float> both = blocks[0];
        both.insert(both.end(), blocks[1].begin(), blocks[1].end());
        return both;
    }());

    player.setMuted(true);
    player.writeRingForTesting(1920);
    EXPECT_TRUE(silent(engine->renderNow(480)));
    EXPECT_TRUE(player.isMuted());
}

TEST_F(PlayerFixture, PlaysThroughTheNullEngineInTenMsBlocks) {
    auto engine = std::make_shared<NullAudioEngine>(clock);
    auto graph = std::make_shared<AudioGraph>(engine);
    AudioPlayer player(graph, 60, clock, clock);
    const auto packets = packetsOf(2, 440, 50);
    // The network delivers one packet every 20 ms.
    auto network = clock.makeExecutor(dispatch::QueueName::fromLabel("test.network"));
    std::uint16_t sent = 0;
    auto feeder = network->every(20'000, [&] {
        if (sent < packets.size()) player.push(0, sent, packets[sent]), ++sent;
    });
    player.start();
    clock.advance(800'000);
    const auto out = engine->takeRendered();
    EXPECT_EQ(out.size(), 80u * 960u);
    const std::vector<float> steady(out.begin() + 48'000, out.end());
    EXPECT_NEAR(toneAmplitude(steady, 2, 0, 48000, 440), 0.5, 0.1);
    EXPECT_NEAR(toneAmplitude(steady, 2, 1, 48000, 440), 0.5, 0.1);
}

TEST_F(PlayerFixture, StartFailsWhenTheEngineCannotStart) {
    auto engine = std::make_shared<NullAudioEngine>(clock);
    auto graph = std::make_shared<AudioGraph>(engine);
    AudioPlayer player(graph, 60, clock, clock);
    record(player);
    engine->failNextStarts(1, "no sound server");
    EXPECT_THROW(player.start(), AudioError);
    EXPECT_EQ(engine->sourceCount(), 0u);
    clock.advance(100'000);
    EXPECT_TRUE(blocks.empty());
    player.start();  // the next one works
    clock.advance(20'000);
    EXPECT_FALSE(blocks.empty());
}

TEST_F(PlayerFixture, ResetForgetsOneStream) {
    AudioPlayer player(nullptr, 20, clock, clock);
    const auto packets = packetsOf(1, 1000, 3);
    player.push(1, 0, packets[0]);
    player.push(2, 0, packets[0]);
    player.reset(1);
    player.push(1, 0, packets[0]);  // a fresh entry: not a duplicate
    player.push(2, 0, packets[0]);  // a duplicate
    const auto stats = player.stats();
    EXPECT_EQ(stats.packets, 4);
    EXPECT_EQ(stats.bytes, 4 * static_cast<std::int64_t>(packets[0].size()));
}

}  // namespace
}  // namespace OrbenvaileMedia
