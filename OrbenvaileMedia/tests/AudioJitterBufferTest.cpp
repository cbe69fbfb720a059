#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "OrbenvaileMedia/AudioJitterBuffer.hpp"

namespace OrbenvaileMedia {
namespace {

using Pull = AudioJitterBuffer::Pull;

Data payloadOf(std::uint16_t seq, std::uint16_t generation = 0) {
    return {static_cast<std::uint8_t>(seq >> 8), static_cast<std::uint8_t>(seq & 0xFF),
            static_cast<std::uint8_t>(generation >> 8), static_cast<std::uint8_t>(generation & 0xFF)};
}

TEST(AudioJitterBuffer, StartingDepths) {
    const std::pair<int, int> cases[] = {{0, 1},    {19, 1},   {20, 1},   {59, 2},  {60, 3},
                                         {120, 6},  {299, 14}, {300, 15}, {1000, 15}};
    for (auto [ms, frames] : cases) {
        AudioJitterBuffer b(ms);
        EXPECT_EQ(b.depthForTesting(), frames) << ms;
        EXPECT_EQ(b.stats().targetDepthMs, frames * 20) << ms;
    }
}

// One step of a script: push a packet, or pull and expect an answer.
struct Step {
    enum class Op { push, pull } op;
    std::uint16_t seq = 0;   // pushed, or the frame expected
    std::uint64_t atUs = 0;  // the time of the call
    Pull::Kind expect = Pull::Kind::starved;
};
Step P(std::uint16_t seq, std::uint64_t atUs = 0) { return {Step::Op::push, seq, atUs, {}}; }
Step F(std::uint16_t seq, std::uint64_t atUs = 0) { return {Step::Op::pull, seq, atUs, Pull::Kind::frame}; }
Step L(std::uint64_t atUs = 0) { return {Step::Op::pull, 0, atUs, Pull::Kind::lost}; }
Step S(std::uint64_t atUs = 0) { return {Step::Op::pull, 0, atUs, Pull::Kind::starved}; }

struct Counts {
    std::int64_t lost = 0, late = 0, duplicates = 0, shed = 0, starvations = 0, resyncs = 0, targetDepthMs = 0;
    bool operator==(const Counts&) const = default;
};

std::string show(const Counts& c) {
    return "lost " + std::to_string(c.lost) + " late " + std::to_string(c.late) + " dup " + std::to_string(c.duplicates) +
           " shed " + std::to_string(c.shed) + " starv " + std::to_string(c.starvations) + " resync " +
           std::to_string(c.resyncs) + " target " + std::to_string(c.targetDepthMs);
}

constexpr std::uint64_t s10 = 10'000'000;

TEST(AudioJitterBuffer, Scripts) {
    struct Case {
        const char* name;
        int targetMs;
        std::vector<Step> steps;
        Counts counts;
    };
    const Case cases[] = {
        {"empty buffer starves before the first packet", 60, {S(), S()}, {.targetDepthMs = 60}},
        {"playback starts once the span reaches the depth", 60, {P(5), S(), P(6), S(), P(7), F(5), F(6), F(7)},
         {.starvations = 0, .targetDepthMs = 60}},
        {"sequence numbers wrap", 60, {P(65534), P(65535), P(0), F(65534), P(1), F(65535), F(0), F(1)},
         {.targetDepthMs = 60}},
        {"a second copy counts one duplicate and changes nothing", 60, {P(10), P(10), P(11), P(12), F(10), F(11), F(12)},
         {.duplicates = 1, .targetDepthMs = 60}},
        // 71 is taken as the new next, then cut away when playback starts with one slot.
        {"before playback a packet 29 behind is taken", 20, {P(100), P(71), F(100)}, {.shed = 1, .targetDepthMs = 20}},
        {"before playback a packet 30 behind is late", 20, {P(100), P(70), F(100)}, {.late = 1, .targetDepthMs = 20}},
        {"frame, lost, frame across a gap", 60, {P(10), P(12), F(10), L(), F(12)}, {.lost = 1, .targetDepthMs = 60}},
        {"while playing a packet one behind next is late, deepens by one and costs one silent frame", 60,
         {P(10), P(12), F(10), L(), P(11), S(), F(12)}, {.lost = 1, .late = 1, .targetDepthMs = 80}},
        {"running dry starves once, deepens and restarts at the next packet", 60,
         {P(1), P(2), P(3), F(1), F(2), F(3), S(), P(0), P(50), S(), P(51), P(52), P(53), F(50)},
         {.late = 1, .starvations = 1, .resyncs = 1, .targetDepthMs = 80}},
        {"a restart after running dry takes any gap under 30 silently", 20, {P(1), F(1), S(), P(9), S(), P(10), F(9)},
         {.starvations = 1, .targetDepthMs = 40}},
        {"a jump of 30 ahead drops everything and restarts", 60, {P(1), P(2), P(31), S(), P(32), P(33), F(31)},
         {.resyncs = 1, .targetDepthMs = 60}},
        {"a jump of 29 ahead is kept", 20, {P(1), F(1), P(31), F(31)}, {.targetDepthMs = 20}},
        {"more than 32767 ahead reads as older: late", 60, {P(100), P(static_cast<std::uint16_t>(100 + 40000))},
         {.late = 1, .targetDepthMs = 60}},
        {"while playing a span past depth + 2 is cut back to depth", 20, {P(1), F(1), P(2), P(3), P(4), P(5), F(5)},
         {.shed = 3, .targetDepthMs = 20}},
        {"playback starts with exactly depth slots", 60, {P(1), P(2), P(3), P(4), P(5), F(3), F(4), F(5)},
         {.shed = 2, .targetDepthMs = 60}},
        // Depth 3 -> 5 by two starvations at t=0, then one frame less per 10 s without trouble.
        {"the depth shrinks one frame per 10 s down to where it started", 60,
         {P(1), P(2), P(3), F(1), F(2), F(3), S(), P(4), P(5), P(6), P(7), F(4), F(5), F(6), F(7), S(),
          S(s10 - 1), S(s10), S(2 * s10 - 1), S(2 * s10), S(3 * s10), S(5 * s10)},
         {.starvations = 2, .targetDepthMs = 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioJitterBuffer b(c.targetMs);
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            const auto& s = c.steps[i];
            if (s.op == Step::Op::push) {
                b.push(s.seq, payloadOf(s.seq), s.atUs);
                continue;
            }
            const Pull got = b.pull(s.atUs);
            EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(s.expect)) << "step " << i;
            if (s.expect == Pull::Kind::frame) {
                EXPECT_EQ(got.payload, payloadOf(s.seq)) << "step " << i;
            }
        }
        const auto st = b.stats();
        const Counts got{st.lost, st.late, st.duplicates, st.shed, st.starvations, st.resyncs, st.targetDepthMs};
        EXPECT_EQ(got, c.counts) << show(got);
    }
}

TEST(AudioJitterBuffer, BeforePlaybackAnOlderPacketBecomesNext) {
    AudioJitterBuffer b(300);
    b.push(100, payloadOf(100), 0);
    b.push(71, payloadOf(71), 0);
    EXPECT_EQ(b.nextForTesting(), std::optional<std::uint16_t>(71));
    b.push(42, payloadOf(42), 0);  // 29 behind the new next
    EXPECT_EQ(b.nextForTesting(), std::optional<std::uint16_t>(42));
    EXPECT_EQ(b.bufferedForTesting(), 3u);
}

TEST(AudioJitterBuffer, ShrinkStepsAreTenSecondsApart) {
    AudioJitterBuffer b(60);
    for (std::uint16_t s : {1, 2, 3}) b.push(s, payloadOf(s), 0);
    for (int i = 0; i < 4; ++i) b.pull(0);  // three frames, then dry: depth 4
    for (std::uint16_t s : {4, 5, 6, 7}) b.push(s, payloadOf(s), 0);
    for (int i = 0; i < 5; ++i) b.pull(0);  // four frames, then dry: depth 5
    const std::pair<std::uint64_t, int> timeline[] = {
        {s10 - 1, 5}, {s10, 4}, {s10 + 1, 4}, {2 * s10 - 1, 4}, {2 * s10, 3}, {4 * s10, 3}};
    for (auto [at, depth] : timeline) {
        b.pull(at);
        EXPECT_EQ(b.depthForTesting(), depth) << at;
        EXPECT_EQ(b.stats().targetDepthMs, depth * 20) << at;
    }
}

// Loss, reordering, duplicates and jumps from a seeded generator: no packet is handed out twice,
// frames come in sequence order, and the depth stays between where it started and 15 frames.
TEST(AudioJitterBuffer, RandomNetworkKeepsTheInvariants) {
    for (std::uint32_t seed : {1u, 7u, 42u, 2024u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        AudioJitterBuffer b(60);
        std::uint16_t sender = static_cast<std::uint16_t>(rng());
        std::vector<std::pair<std::uint16_t, std::uint16_t>> inFlight;
        std::set<std::pair<std::uint16_t, std::uint16_t>> handedOut;
        std::uint16_t generation = 0;
        std::optional<std::uint16_t> lastFrame;
        std::uint64_t now = 0;
        int frames = 0;
        for (int tick = 0; tick < 20'000; ++tick) {
            now += 20'000;
            const double r = u(rng);
            if (r < 0.01) {
                sender = static_cast<std::uint16_t>(sender + 30 + rng() % 1000);  // jump ahead
                ++generation;
            } else if (r < 0.015) {
                sender = static_cast<std::uint16_t>(sender - 40);  // jump back: old numbers again
                ++generation;
            }
            if (u(rng) > 0.1) inFlight.emplace_back(sender, generation);  // 10 % lost
            sender = static_cast<std::uint16_t>(sender + 1);
            if (inFlight.size() >= 2 && u(rng) < 0.2) std::swap(inFlight[inFlight.size() - 1], inFlight[inFlight.size() - 2]);
            // Deliver a random share of what is in flight, sometimes twice.
            std::size_t deliver = rng() % (inFlight.size() + 1);
            for (std::size_t i = 0; i < deliver; ++i) {
                auto [seq, gen] = inFlight[i];
                b.push(seq, payloadOf(seq, gen), now);
                if (u(rng) < 0.05) b.push(seq, payloadOf(seq, gen), now);
            }
            inFlight.erase(inFlight.begin(), inFlight.begin() + static_cast<std::ptrdiff_t>(deliver));

            const Pull p = b.pull(now);
            if (p.kind == Pull::Kind::frame) {
                ++frames;
                ASSERT_EQ(p.payload.size(), 4u);
                const auto seq = static_cast<std::uint16_t>(p.payload[0] << 8 | p.payload[1]);
                EXPECT_TRUE(handedOut.emplace(seq, static_cast<std::uint16_t>(p.payload[2] << 8 | p.payload[3])).second) << "packet " << seq << " twice";
                if (lastFrame) {
                    EXPECT_GT(static_cast<std::int16_t>(static_cast<std::uint16_t>(seq - *lastFrame)), 0)
                        << seq << " after " << *lastFrame;
                }
                lastFrame = seq;
            }
            const int depth = b.depthForTesting();
            ASSERT_GE(depth, 3);
            ASSERT_LE(depth, 15);
            EXPECT_EQ(b.stats().targetDepthMs, depth * 20);
        }
        EXPECT_GT(frames, 10'000);
    }
}

}  // namespace
}  // namespace OrbenvaileMedia
