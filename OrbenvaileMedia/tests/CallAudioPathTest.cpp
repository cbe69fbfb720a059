// A call's sound from one microphone to another computer's speakers on one manual clock: the
// sender's engine hands the tap buffers of the size the graph asks for as each one fills, a little
// late as a busy machine's sound thread is; the capture gates and encodes them as a call does;
// every packet reaches the receiver's player some milliseconds later with the next sequence
// number, as an engine hands it on; the receiver's engine plays the player's ring every 10 ms.
// What it played is judged for gaps at 10 ms resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

#include "AudioGaps.hpp"
#include "OrbenvaileMedia/AudioGraph.hpp"
#include "OrbenvaileMedia/AudioPlayer.hpp"
#include "OrbenvaileMedia/MicrophoneCapture.hpp"
#include "OrbenvaileMedia/platform/null_audio/NullAudioEngine.hpp"
#include "dispatch/ManualClock.hpp"
#include "testing/media/AudioSignals.hpp"

namespace OrbenvaileMedia {
namespace {

using null_audio::NullAudioEngine;
using OrbenvaileMediaTesting::findGaps;

struct Delays {
    dispatch::Micros soundThreadUpToUs;  // a buffer reaches the tap this much after it filled, at most
    dispatch::Micros networkUpToUs;      // a packet reaches the player this much after it left, at most
};

struct Heard {
    OrbenvaileMediaTesting::GapReport report;
    std::size_t packets = 0;
    std::size_t sentTogether = 0;  // packets that left at the same moment as the one before
};

Heard playThroughTheCall(const Delays& delays, unsigned seed, int seconds) {
    dispatch::ManualClock clock;
    auto senderEngine = std::make_shared<NullAudioEngine>(clock);
    auto receiverEngine = std::make_shared<NullAudioEngine>(clock);
    auto senderGraph = std::make_shared<AudioGraph>(senderEngine);
    auto receiverGraph = std::make_shared<AudioGraph>(receiverEngine);
    auto network = clock.makeExecutor(dispatch::QueueName::fromLabel("test.network"));
    auto soundThread = clock.makeExecutor(dispatch::QueueName::fromLabel("test.sound"));
    std::mt19937 random(seed);
    auto upTo = [&](dispatch::Micros most) {
        return std::uniform_int_distribution<dispatch::Micros>(0, most)(random);
    };

    AudioPlayer player(receiverGraph, 60, clock, clock);
    player.start();

    Heard heard;
    dispatch::Micros lastSentAt = 0;
    std::uint16_t seq = 0;
    MicrophoneCapture capture(senderGraph, clock);
    capture.setGate(MicGate(true, -45.0f, 0.45));
    std::vector<dispatch::Timer> inFlight;
    capture.onPacket = [&](const Data& packet, std::uint32_t) {
        ++heard.packets;
        if (heard.packets > 1 && clock.nowUs() == lastSentAt) ++heard.sentTogether;
        lastSentAt = clock.nowUs();
        // Packets keep their order, as one link's datagrams do here.
        inFlight.push_back(network->after(1'000 + upTo(delays.networkUpToUs),
                                          [&player, s = seq++, packet] { player.push(1, s, ByteView(packet)); }));
    };
    capture.start();
    receiverEngine->takeRendered();

    const std::size_t frames = senderEngine->tapBufferFrames();
    const auto microphone = OrbenvaileMediaTesting::tone(440, 48000, 1, 48000 * static_cast<std::size_t>(seconds), 0.3f);
    const dispatch::Micros bufferUs = frames * 1'000'000 / 48'000;
    const dispatch::Micros t0 = clock.nowUs();
    std::vector<dispatch::Timer> taps;
    dispatch::Micros lastTapAt = t0;
    for (std::size_t at = 0, k = 1; at + frames <= microphone.size(); at += frames, ++k) {
        // A buffer is whole once its last frame is in; the sound thread hands it on in order.
        const dispatch::Micros due = std::max(lastTapAt, t0 + k * bufferUs + upTo(delays.soundThreadUpToUs));
        lastTapAt = due;
        AudioBuffer buffer{{48000.0, 1},
                           std::vector<float>(microphone.begin() + static_cast<std::ptrdiff_t>(at),
                                              microphone.begin() + static_cast<std::ptrdiff_t>(at + frames))};
        taps.push_back(soundThread->after(due - t0, [&senderEngine, buffer] { senderEngine->deliverInput(buffer); }));
    }
    clock.advanceTo(lastTapAt + 500'000);
    capture.stop();
    player.stop();
    heard.report = findGaps(receiverEngine->takeRendered(), 2);
    return heard;
}

TEST(CallAudioPath, MicrophonePacketsLeaveOneBy20Ms) {
    const Heard heard = playThroughTheCall({0, 0}, 1, 2);
    EXPECT_GE(heard.packets, 95u);
    EXPECT_EQ(heard.sentTogether, 0u) << "packets leave in bursts: the graph asks for tap buffers of "
                                      << AudioEngine::tapFrames << " frames";
}

TEST(CallAudioPath, AToneIsHeardWithoutGapsThroughABusySoundThreadAndNetwork) {
    // A sound thread late by up to 15 ms and a network late by up to 10 ms, as a loaded machine is.
    const struct {
        Delays delays;
        const char* what;
    } rows[] = {
        {{0, 0}, "on time"},
        {{5'000, 5'000}, "a little late"},
        {{15'000, 10'000}, "late"},
    };
    for (const auto& row : rows) {
        for (unsigned seed = 1; seed <= 3; ++seed) {
            const Heard heard = playThroughTheCall(row.delays, seed, 12);
            std::printf("%s, seed %u: %s\n", row.what, seed, heard.report.describe().c_str());
            EXPECT_GE(heard.report.judgedMs, 11'500) << row.what << ", seed " << seed;
            EXPECT_TRUE(heard.report.gaps.empty()) << row.what << ", seed " << seed << ": " << heard.report.describe();
        }
    }
}

}  // namespace
}  // namespace OrbenvaileMedia
