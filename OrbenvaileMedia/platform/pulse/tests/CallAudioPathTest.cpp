// A call's sound from one person's microphone to another's speakers, on a private PulseAudio
// server: a sine source is the sender's microphone, the capture gates and encodes it as a call's
// does, each packet goes to the receiver's player with the next sequence number as an engine
// hands it on, and the player plays on a null sink whose monitor parec records, as a person
// beside the call would. Gaps are found at 10 ms resolution at every stage: what the capture
// took, what was sent, what the player mixed and what was heard; the packets' rhythm is shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "../../../tests/AudioGaps.hpp"
#include "OrbenvaileMedia/AudioGraph.hpp"
#include "OrbenvaileMedia/AudioPlayer.hpp"
#include "OrbenvaileMedia/MicrophoneCapture.hpp"
#include "OrbenvaileMedia/OpusCodec.hpp"
#include "OrbenvaileMedia/platform/pulse/PulseAudioEngine.hpp"
#include "PrivateServer.hpp"
#include "dispatch/SerialExecutor.hpp"
#include "testing/media/AudioSignals.hpp"

namespace OrbenvaileMedia::pulse {
namespace {

using OrbenvaileMediaTesting::findGaps;
using OrbenvaileMediaTesting::GapReport;

constexpr std::size_t kSeconds = 8;

// What a stage handed on, from its own thread.
struct Log {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<float> samples;
    std::vector<Data> packets;
    std::vector<std::chrono::steady_clock::time_point> packetTimes;

    template <typename Done>
    bool waitFor(Done&& done, std::chrono::seconds limit) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [&] { return done(); });
    }
};

std::vector<float> readFloats(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> samples(bytes.size() / sizeof(float));
    if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
    return samples;
}

// Feeds a steady 440 Hz sine into a pipe source in real time, a little ahead, as the seats' sound
// rooms do, until it goes.
class ToneFeeder {
public:
    explicit ToneFeeder(const std::string& fifo)
        : thread_([this, fifo] { OrbenvaileMediaTesting::playToneIntoPipe(fifo, 440.0, playing_); }) {}
    ~ToneFeeder() {
        playing_ = false;
        thread_.join();
    }

private:
    std::atomic<bool> playing_{true};
    std::thread thread_;
};

TEST(PulseCallAudio, AToneLeavesTheMicrophonePacketByPacketAndReachesTheOtherSpeakers) {
    PrivateServer server;
    const std::string why =
        server.start({"module-null-sink sink_name=speakers rate=48000 channels=2",
                      "module-null-sink sink_name=sender rate=48000 channels=2",
                      "module-pipe-source source_name=mic file={dir}/microphone format=s16le rate=48000 channels=1"});
    if (!why.empty()) GTEST_SKIP() << "no private PulseAudio server: " << why;
    const auto parec = findProgram("parec");
    if (!parec) GTEST_SKIP() << "parec is not installed";
    const std::string heardFile = server.folder() + "/heard.raw";
    const pid_t recorder = spawn({*parec, "--server=" + *server.options().server, "-d", "speakers.monitor", "--raw",
                                  "--format=float32le", "--rate=48000", "--channels=1", "--latency-msec=50", heardFile},
                                 {}, server.folder() + "/parec.log");
    ASSERT_GT(recorder, 0);

    dispatch::SystemExecutors executors;
    const dispatch::Clock& clock = dispatch::systemClock();

    Log mixed;
    auto receiverGraph = std::make_shared<AudioGraph>(std::make_shared<PulseAudioEngine>(server.options()));
    receiverGraph->setDevices(std::nullopt, "speakers");
    AudioPlayer player(receiverGraph, 60, executors, clock);
    player.onMix = [&](const std::vector<float>& block) {
        std::lock_guard lock(mixed.mutex);
        mixed.samples.insert(mixed.samples.end(), block.begin(), block.end());
        mixed.changed.notify_all();
    };
    player.start();
    // A null sink that idled takes up to its longest latency to ask for sound: the call starts
    // once the receiver's speakers play (a full ring stops the mixing until they do).
    ASSERT_TRUE(mixed.waitFor([&] { return mixed.samples.size() >= 15 * AudioPlayer::blockSamples; }, 10s))
        << "the receiver's speakers never asked for sound";
    {
        std::lock_guard lock(mixed.mutex);
        mixed.samples.clear();
    }

    Log captured;
    Log sent;
    auto senderGraph = std::make_shared<AudioGraph>(std::make_shared<PulseAudioEngine>(server.options()));
    senderGraph->setDevices("mic", "sender");
    MicrophoneCapture capture(senderGraph, clock);
    // The call's gate, as the call audio sets it.
    capture.setGate(MicGate(true, -45.0f, 0.45));
    capture.onSamples = [&](const std::vector<float>& samples) {
        std::lock_guard lock(captured.mutex);
        captured.samples.insert(captured.samples.end(), samples.begin(), samples.end());
        captured.changed.notify_all();
    };
    std::uint16_t seq = 0;
    capture.onPacket = [&](const Data& packet, std::uint32_t) {
        {
            std::lock_guard lock(sent.mutex);
            sent.packets.push_back(packet);
            sent.packetTimes.push_back(std::chrono::steady_clock::now());
        }
        player.push(1, seq++, packet);
    };
    capture.start();
    // Fed only now: a pipe that nobody read would come all at once.
    ToneFeeder feeder(server.folder() + "/microphone");
    const bool enough = captured.waitFor([&] { return captured.samples.size() >= kSeconds * 48000; },
                                         std::chrono::seconds(kSeconds * 4));
    capture.stop();
    // What was sent plays out within the jitter buffer's deepest depth and the ring's 80 ms.
    std::size_t mixedAtStop = 0;
    {
        std::lock_guard lock(mixed.mutex);
        mixedAtStop = mixed.samples.size();
    }
    mixed.waitFor([&] { return mixed.samples.size() >= mixedAtStop + 25 * AudioPlayer::blockSamples; },
                  std::chrono::seconds(10));
    player.stop();
    ::kill(recorder, SIGINT);
    reap(recorder, 10s);
    ASSERT_TRUE(enough) << "the microphone gave too little";

    std::vector<float> decoded;
    std::vector<double> intervalsMs;
    {
        std::lock_guard lock(sent.mutex);
        OpusDecoder decoder(1);
        for (const auto& p : sent.packets) {
            const auto pcm = decoder.decode(p);
            decoded.insert(decoded.end(), pcm.begin(), pcm.end());
        }
        for (std::size_t i = 1; i < sent.packetTimes.size(); ++i)
            intervalsMs.push_back(
                std::chrono::duration<double, std::milli>(sent.packetTimes[i] - sent.packetTimes[i - 1]).count());
    }
    std::size_t together = 0;
    double longest = 0.0;
    for (double ms : intervalsMs) {
        if (ms < 2.0) ++together;
        longest = std::max(longest, ms);
    }
    const GapReport atCapture = findGaps(captured.samples, 1);
    const GapReport atSending = findGaps(decoded, 1);
    const GapReport atMixing = findGaps(mixed.samples, 2);
    const GapReport atSpeakers = findGaps(readFloats(heardFile), 1);
    const auto stats = player.stats();
    std::printf("packets: %zu, %zu of them within 2 ms of the one before, longest pause %.1f ms\n", sent.packets.size(),
                together, longest);
    std::printf("player: lost %lld, late %lld, skipped %lld\n", static_cast<long long>(stats.lost),
                static_cast<long long>(stats.late), static_cast<long long>(stats.skipped));
    std::printf("captured: %s\nsent: %s\nmixed: %s\nheard: %s\n", atCapture.describe().c_str(),
                atSending.describe().c_str(), atMixing.describe().c_str(), atSpeakers.describe().c_str());
    // Each tap buffer makes one packet, so they leave one by one, not five at once.
    EXPECT_LT(together, sent.packets.size() / 10) << "packets leave in bursts";
    EXPECT_TRUE(atCapture.gaps.empty()) << atCapture.describe();
    EXPECT_TRUE(atSending.gaps.empty()) << atSending.describe();
    // What the player mixed and what was heard hang on the receiver's threads keeping time too: on
    // a machine loaded past its cores they may lose a moment that nothing here makes. They are
    // shown above; the whole road's gaps are judged on a manual clock in the media module's tests.
    EXPECT_GE(atMixing.judgedMs, static_cast<int>(kSeconds) * 1000 - 500) << atMixing.describe();
    EXPECT_GE(atSpeakers.judgedMs, static_cast<int>(kSeconds) * 1000 - 500) << atSpeakers.describe();
}

}  // namespace
}  // namespace OrbenvaileMedia::pulse
