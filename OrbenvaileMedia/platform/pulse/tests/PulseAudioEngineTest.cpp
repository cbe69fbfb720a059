// Runs against a private PulseAudio server that the test starts with a null sink, in a temporary
// runtime folder of its own. Where no server can be started (no pulseaudio program, or one that
// refuses to run here) the tests skip and say why.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "OrbenvaileMedia/AudioError.hpp"
#include "OrbenvaileMedia/AudioGraph.hpp"
#include "OrbenvaileMedia/platform/pulse/PulseAudioEngine.hpp"
#include "PrivateServer.hpp"
#include "testing/media/AudioSignals.hpp"

namespace OrbenvaileMedia::pulse {
namespace {

// Collects samples from a callback thread and lets the test wait, bounded, for enough of them.
class Collector {
public:
    void add(const AudioBuffer& buffer) {
        std::lock_guard lock(mutex_);
        samples_.insert(samples_.end(), buffer.samples.begin(), buffer.samples.end());
        sizes_.push_back(buffer.frames());
        format_ = buffer.format;
        changed_.notify_all();
    }
    bool waitFor(std::size_t samples, std::chrono::seconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return samples_.size() >= samples; });
    }
    std::vector<float> samples() const {
        std::lock_guard lock(mutex_);
        return samples_;
    }
    std::vector<std::size_t> sizes() const {
        std::lock_guard lock(mutex_);
        return sizes_;
    }
    AudioFormat format() const {
        std::lock_guard lock(mutex_);
        return format_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<float> samples_;
    std::vector<std::size_t> sizes_;
    AudioFormat format_;
};

// A 1 kHz tone as a source, rendered on the engine's thread from a table prepared in advance.
AudioEngine::RenderCallback toneSource() {
    auto table = std::make_shared<std::vector<float>>(OrbenvaileMediaTesting::tone(1000, 48000, 2, 48, 0.5f));
    auto position = std::make_shared<std::size_t>(0);
    return [table, position](std::span<float> out) {
        for (float& s : out) {
            s = (*table)[*position];
            *position = (*position + 1) % table->size();
        }
        return false;
    };
}

class PulseFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = server_.start();
        if (!why.empty()) GTEST_SKIP() << "no private PulseAudio server: " << why;
        engine_ = std::make_shared<PulseAudioEngine>(server_.options());
    }

    PrivateServer server_;
    std::shared_ptr<PulseAudioEngine> engine_;
};

TEST_F(PulseFixture, TheNullSinkAndItsMonitorAreListed) {
    const auto devices = engine_->devices();
    bool sink = false;
    bool monitor = false;
    for (const auto& d : devices) {
        if (d.uid == "orbtest" && d.isOutput && !d.isInput) sink = true;
        if (d.uid == "orbtest.monitor" && d.isInput && d.isMonitor) monitor = true;
    }
    EXPECT_TRUE(sink);
    EXPECT_TRUE(monitor);
    EXPECT_TRUE(engine_->deviceID("orbtest").has_value());
    EXPECT_FALSE(engine_->deviceID("no.such.sink").has_value());
}

TEST_F(PulseFixture, AToneThroughASourceReturnsOnTheSinksMonitor) {
    Collector heard;
    engine_->startMonitor([&](const AudioBuffer& b) { heard.add(b); });
    engine_->setOutputDevice("no.such.sink");  // unknown: the default, our null sink
    const auto id = engine_->attachSource(toneSource());
    engine_->start();
    EXPECT_TRUE(engine_->isRunning());
    ASSERT_TRUE(heard.waitFor(4 * 2 * 48000, 15s)) << "the monitor gave too little";
    engine_->stop();
    engine_->detachSource(id);
    engine_->stopMonitor();

    EXPECT_EQ(heard.format(), (AudioFormat{48000.0, 2}));
    const auto all = heard.samples();
    // A loaded machine may starve the stream for a moment, which lowers the level of any window
    // holding the gap; the tone's level is judged in the best quarter second of the last two.
    constexpr std::size_t kWindow = 2 * 12000;
    constexpr std::size_t kHop = 2 * 2400;
    for (int c = 0; c < 2; ++c) {
        double best = 0.0;
        double otherAtBest = 0.0;
        for (std::size_t at = all.size() - 2 * 2 * 48000; at + kWindow <= all.size(); at += kHop) {
            const std::span<const float> window(all.data() + at, kWindow);
            const double level = OrbenvaileMediaTesting::toneAmplitude(window, 2, c, 48000, 1000);
            if (level > best) {
                best = level;
                otherAtBest = OrbenvaileMediaTesting::toneAmplitude(window, 2, c, 48000, 700);
            }
        }
        EXPECT_NEAR(best, 0.5, 0.1) << "channel " << c;
        EXPECT_LT(otherAtBest, 0.05) << "channel " << c;
    }
}

TEST_F(PulseFixture, AMonitorIsNoMicrophoneUnlessChosenByName) {
    // This server's default source is the null sink's monitor.
    EXPECT_FALSE(engine_->inputFormat().usable());
    engine_->setInputDevice("no.such.source");  // unknown: the default, still a monitor
    EXPECT_FALSE(engine_->inputFormat().usable());
    engine_->setInputDevice("orbtest.monitor");
    EXPECT_TRUE(engine_->inputFormat().usable());
}

TEST_F(PulseFixture, TheTapRecordsTheChosenInputInItsOwnFormatIn20MsBuffersOfTheGraphsAsk) {
    engine_->setInputDevice("orbtest.monitor");
    const AudioFormat format = engine_->inputFormat();
    ASSERT_TRUE(format.usable());
    EXPECT_EQ(format, (AudioFormat{48000.0, 2}));
    Collector heard;
    engine_->setVoiceProcessing(true);  // a request this server has no filter for: recording goes on
    engine_->installTap(format, AudioEngine::tapFrames, [&](const AudioBuffer& b) { heard.add(b); });
    const auto id = engine_->attachSource(toneSource());
    engine_->start();
    ASSERT_TRUE(heard.waitFor(4 * 4800 * 2, 15s)) << "the tap gave too little";
    engine_->removeTap();
    engine_->stop();
    engine_->detachSource(id);

    // One packet's time at 48 kHz, handed on as it comes: not 4800 frames gathered first.
    for (auto n : heard.sizes()) EXPECT_EQ(n, 960u);
    // The tone at its level in some buffer after the first: on a busy machine the server may fill
    // a moment of any one buffer with silence while the tone's player waits for the processor.
    const auto all = heard.samples();
    double best = 0;
    for (std::size_t at = 4800 * 2; at + 4800 * 2 <= all.size(); at += 4800 * 2)
        best = std::max(best, OrbenvaileMediaTesting::toneAmplitude(
                                  std::vector<float>(all.begin() + static_cast<std::ptrdiff_t>(at),
                                                     all.begin() + static_cast<std::ptrdiff_t>(at + 4800 * 2)),
                                  2, 0, 48000, 1000));
    EXPECT_NEAR(best, 0.5, 0.1);
}

TEST_F(PulseFixture, LoadingASecondSinkRaisesAConfigurationChange) {
    std::mutex mutex;
    std::condition_variable changed;
    int notices = 0;
    engine_->setConfigurationChangeHandler([&] {
        std::lock_guard lock(mutex);
        ++notices;
        changed.notify_all();
    });
    ASSERT_TRUE(server_.pactl({"load-module", "module-null-sink", "sink_name=orbsecond"})) << "pactl failed";
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, 10s, [&] { return notices > 0; }));
    }
    const auto devices = engine_->devices();
    EXPECT_TRUE(std::any_of(devices.begin(), devices.end(), [](const AudioDevice& d) { return d.uid == "orbsecond"; }));
    engine_->setConfigurationChangeHandler({});
}

TEST_F(PulseFixture, TheGraphPlaysAndCapturesThroughTheServer) {
    AudioGraph graph(engine_);
    graph.setDevices("orbtest.monitor", "orbtest");
    Collector heard;
    const auto id = graph.attach(toneSource());
    const AudioFormat format = graph.startMicrophone([&](const AudioBuffer& b) { heard.add(b); }, {});
    EXPECT_EQ(format, (AudioFormat{48000.0, 2}));
    ASSERT_TRUE(heard.waitFor(2 * 4800 * 2, 15s));
    graph.stopMicrophone();
    EXPECT_TRUE(engine_->isRunning());
    graph.detach(id);
    EXPECT_FALSE(engine_->isRunning());
}

TEST(PulseAudioEngine, AnUnreachableServerIsAnErrorInBoundedTime) {
    PulseOptions options;
    options.server = "unix:/nonexistent/orbenvaile/native";
    options.timeout = 2s;
    EXPECT_THROW(PulseAudioEngine engine(options), AudioError);
}

}  // namespace
}  // namespace OrbenvaileMedia::pulse
