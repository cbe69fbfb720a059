// A call's sound from one microphone to the two others of a call of three, on one manual clock:
// the sender's microphone gives its engine 10 ms pieces, a little late as a busy machine's sound
// thread is, and the engine hands them to the tap as every back-end does; the capture gates and
// encodes them as a call does; every packet reaches the hub's player some milliseconds later with the next sequence
// number, as an engine hands it on, and the hub passes it on at once to the third person's
// player, some milliseconds later again. Each receiver's engine plays its player's ring every
// 10 ms; what each played is judged for gaps at 10 ms resolution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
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
    dispatch::Micros soundThreadUpToUs;  // a piece reaches the engine this much after it filled, at most
    dispatch::Micros networkUpToUs;      // a packet reaches the next player this much after it left, at most
};

struct Heard {
    OrbenvaileMediaTesting::GapReport atHub;
    OrbenvaileMediaTesting::GapReport passedOn;  // at the third person's, through the hub
    std::size_t packets = 0;
    std::size_t sentTogether = 0;  // packets that left at the same moment as the one before
    std::size_t largestBuffer = 0;  // frames, of the buffers the tap got
};

// One hop of a link: packets arrive in the order they left, each some time later.
class Hop {
public:
    Hop(dispatch::ManualClock& clock, std::mt19937& random, dispatch::Micros upToUs)
        : clock_(clock), random_(random), upToUs_(upToUs),
          executor_(clock.makeExecutor(dispatch::QueueName::fromLabel("test.network"))) {}

    void send(std::function<void()> arrive) {
        const auto delay = 1'000 + std::uniform_int_distribution<dispatch::Micros>(0, upToUs_)(random_);
        lastArrival_ = std::max(lastArrival_, clock_.nowUs() + delay);
        inFlight_.push_back(executor_->after(lastArrival_ - clock_.nowUs(), std::move(arrive)));
    }

private:
    dispatch::ManualClock& clock_;
    std::mt19937& random_;
    dispatch::Micros upToUs_;
    std::unique_ptr<dispatch::Executor> executor_;
    dispatch::Micros lastArrival_ = 0;
    std::vector<dispatch::Timer> inFlight_;
};

Heard playThroughTheCall(const Delays& delays, unsigned seed, int seconds) {
    dispatch::ManualClock clock;
    auto senderEngine = std::make_shared<NullAudioEngine>(clock);
    auto hubEngine = std::make_shared<NullAudioEngine>(clock);
    auto thirdEngine = std::make_shared<NullAudioEngine>(clock);
    auto senderGraph = std::make_shared<AudioGraph>(senderEngine);
    auto soundThread = clock.makeExecutor(dispatch::QueueName::fromLabel("test.sound"));
    std::mt19937 random(seed);

    AudioPlayer hub(std::make_shared<AudioGraph>(hubEngine), 60, clock, clock);
    AudioPlayer third(std::make_shared<AudioGraph>(thirdEngine), 60, clock, clock);
    hub.start();
    clock.advance(7'000);  // the third's sound device keeps a rhythm of its own
    third.start();
    Hop toHub(clock, random, delays.networkUpToUs);
    Hop toThird(clock, random, delays.networkUpToUs);

    Heard heard;
    dispatch::Micros lastSentAt = 0;
    std::uint16_t seq = 0;
    MicrophoneCapture capture(senderGraph, clock);
    capture.setGate(MicGate(true, -45.0f, 0.45));
    capture.onSamples = [&](const std::vector<float>& samples) {
        heard.largestBuffer = std::max(heard.largestBuffer, samples.size());
    };
    capture.onPacket = [&](const Data& packet, std::uint32_t) {
        ++heard.packets;
        if (heard.packets > 1 && clock.nowUs() == lastSentAt) ++heard.sentTogether;
        lastSentAt = clock.nowUs();
        toHub.send([&, s = seq++, packet] {
            hub.push(1, s, ByteView(packet));
            toThird.send([&third, s, packet] { third.push(2, s, ByteView(packet)); });
        });
    };
    capture.start();
    hubEngine->takeRendered();
    thirdEngine->takeRendered();

    constexpr std::size_t pieceFrames = 480;  // a sound device's 10 ms period
    const auto microphone = OrbenvaileMediaTesting::tone(440, 48000, 1, 48000 * static_cast<std::size_t>(seconds), 0.3f);
    const dispatch::Micros pieceUs = pieceFrames * 1'000'000 / 48'000;
    const dispatch::Micros t0 = clock.nowUs();
    std::vector<dispatch::Timer> pieces;
    dispatch::Micros lastPieceAt = t0;
    for (std::size_t at = 0, k = 1; at + pieceFrames <= microphone.size(); at += pieceFrames, ++k) {
        // A piece is whole once its last frame is in; the sound thread hands it on in order.
        const dispatch::Micros due =
            std::max(lastPieceAt, t0 + k * pieceUs + std::uniform_int_distribution<dispatch::Micros>(
                                                          0, delays.soundThreadUpToUs)(random));
        lastPieceAt = due;
        std::vector<float> piece(microphone.begin() + static_cast<std::ptrdiff_t>(at),
                                 microphone.begin() + static_cast<std::ptrdiff_t>(at + pieceFrames));
        pieces.push_back(soundThread->after(due - t0, [&senderEngine, piece] { senderEngine->captureInput(piece); }));
    }
    clock.advanceTo(lastPieceAt + 500'000);
    capture.stop();
    hub.stop();
    third.stop();
    heard.atHub = findGaps(hubEngine->takeRendered(), 2);
    heard.passedOn = findGaps(thirdEngine->takeRendered(), 2);
    return heard;
}

TEST(CallAudioPath, MicrophonePacketsLeaveOneBy20Ms) {
    const Heard heard = playThroughTheCall({0, 0}, 1, 2);
    EXPECT_GE(heard.packets, 95u);
    EXPECT_EQ(heard.sentTogether, 0u) << "packets leave in bursts: the tap got buffers of up to "
                                      << heard.largestBuffer << " frames";
}

TEST(CallAudioPath, AToneIsHeardWithoutGapsAtTheHubAndPassedOnThroughABusySoundThreadAndNetwork) {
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
            std::printf("%s, seed %u: at the hub %s\n    passed on %s\n", row.what, seed, heard.atHub.describe().c_str(),
                        heard.passedOn.describe().c_str());
            for (const auto* report : {&heard.atHub, &heard.passedOn}) {
                const char* where = report == &heard.atHub ? "at the hub" : "passed on";
                EXPECT_GE(report->judgedMs, 11'500) << row.what << ", seed " << seed << ", " << where;
                EXPECT_TRUE(report->gaps.empty()) << row.what << ", seed " << seed << ", " << where;
            }
        }
    }
}

}  // namespace
}  // namespace OrbenvaileMedia
