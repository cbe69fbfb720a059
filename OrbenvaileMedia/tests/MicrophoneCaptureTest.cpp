#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <ostream>
#include <random>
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

struct MicrophoneFixture : ::testing::Test {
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

TEST_F(MicrophoneFixture, A441StereoToneLeavesAs48kMono) {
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

TEST_F(MicrophoneFixture, AClosedGateStillYieldsAPacketEvery20Ms) {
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

TEST_F(MicrophoneFixture, GateTimeComesFromTheClock) {
    capture.setGate(MicGate(true, -45.0f, 0.45));
    capture.start();
    // Whole tap buffers, each judged alone.
    const std::size_t frames = AudioEngine::tapFrames;
    engine->deliverInput({{48000.0, 1}, std::vector<float>(frames, 0.1f)});  // loud: opens
    EXPECT_TRUE(capture.gate().isOpen());
    clock.advance(400'000);
    engine->deliverInput({{48000.0, 1}, std::vector<float>(frames, 0.0f)});
    EXPECT_TRUE(capture.gate().isOpen());  // within the release time
    clock.advance(100'000);
    engine->deliverInput({{48000.0, 1}, std::vector<float>(frames, 0.0f)});
    EXPECT_FALSE(capture.gate().isOpen());
    EXPECT_EQ(capture.gate().levelDb(), -140.0f);
}

// The gate judges the last stretch of one stream's sound: a loud packet, then a quiet one past the
// release time, keeps the gate open while the loud one is in the stretch, but not across a stop and
// start or a change of the input's format, where the quiet one is judged by itself.
TEST_F(MicrophoneFixture, TheJudgedStretchStartsAfreshWithEachStream) {
    struct Row {
        const char* name;
        std::function<void()> between;
        AudioFormat quietFormat;
        bool open;
    };
    const Row rows[] = {
        {"the same stream", [] {}, {48000.0, 1}, true},
        {"stopped and started", [&] { capture.stop(); capture.start(); }, {48000.0, 1}, false},
        {"another rate", [] {}, {16000.0, 1}, false},
        {"another channel count", [] {}, {48000.0, 2}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        capture.setGate(MicGate(true, -45.0f, 0.45));
        capture.start();
        ASSERT_TRUE(engine->deliverInput({{48000.0, 1}, std::vector<float>(960, 0.1f)}));  // -20 dB
        EXPECT_TRUE(capture.gate().isOpen());
        clock.advance(500'000);
        row.between();
        const auto frames = static_cast<std::size_t>(row.quietFormat.sampleRate / 50);
        const auto channels = static_cast<std::size_t>(row.quietFormat.channels);
        ASSERT_TRUE(engine->deliverInput({row.quietFormat, std::vector<float>(frames * channels, 0.0001f)}));  // -80 dB
        EXPECT_EQ(capture.gate().isOpen(), row.open);
        EXPECT_EQ(capture.gate().levelDb() > -45.0f, row.open) << capture.gate().levelDb();
        capture.stop();
    }
}

TEST_F(MicrophoneFixture, StartTwiceMakesOneEncoderAndOneTap) {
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

TEST_F(MicrophoneFixture, StoppingOnItsOwn) {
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

TEST_F(MicrophoneFixture, FailedStartsLeaveItOff) {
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

TEST_F(MicrophoneFixture, BuffersInANewFormatGetANewConverter) {
    capture.start();
    engine->deliverInput({{16000.0, 1}, tone(1000, 16000, 1, 16000)});
    engine->deliverInput({{48000.0, 2}, {}});  // empty: dropped
    EXPECT_GT(converted.size(), 47'000u);
    EXPECT_NEAR(toneAmplitude({converted.begin() + 4800, converted.end()}, 1, 0, 48000, 1000), 0.5, 0.02);
}

// What a gate let through of a sound: how many packets' worth (20 ms each) and how often it
// opened after being shut.
struct Passed {
    std::size_t packets = 0;
    int opens = 0;
};

std::ostream& operator<<(std::ostream& out, const Passed& p) {
    return out << p.packets << " packets, " << p.opens << " opens";
}

struct Tally {
    std::size_t frames = 0;  // passed, at 48 kHz
    int opens = 0;
    bool open = true;  // a gate starts open

    void add(bool nowOpen, std::size_t bufferFrames) {
        if (nowOpen && !open) ++opens;
        if (nowOpen) frames += bufferFrames;
        open = nowOpen;
    }
    Passed passed() const { return {(frames + 480) / 960, opens}; }
};

// Words typed: each key a click of `clickMs` whose level over its own length is `clickDb`, a burst
// of noise dying away; three to six keys a word, 150 to 250 ms apart, and 0.6 to 1.2 s between
// words, at seeded moments. Under them a room's steady noise at `roomDb` (none at -140). The same
// in every channel.
std::vector<float> typing(const AudioFormat& format, double seconds, double clickMs, float clickDb, float roomDb) {
    const auto frames = static_cast<std::size_t>(seconds * format.sampleRate);
    std::vector<float> mono(frames, 0.0f);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);  // RMS 1/sqrt(3)
    if (roomDb > -140.0f) {
        const float gain = std::pow(10.0f, roomDb / 20.0f) * std::sqrt(3.0f);
        for (auto& s : mono) s = gain * noise(random);
    }
    const auto clickFrames = static_cast<std::size_t>(clickMs / 1000.0 * format.sampleRate);
    std::vector<float> click(clickFrames);
    double energy = 0.0;
    for (std::size_t i = 0; i < clickFrames; ++i) {
        click[i] = noise(random) * static_cast<float>(std::exp(-3.0 * static_cast<double>(i) / static_cast<double>(clickFrames)));
        energy += static_cast<double>(click[i]) * click[i];
    }
    const auto scale = static_cast<float>(std::pow(10.0, clickDb / 20.0) / std::sqrt(energy / static_cast<double>(clickFrames)));
    std::uniform_int_distribution<int> keys(3, 6);
    std::uniform_real_distribution<double> betweenKeys(0.15, 0.25);
    std::uniform_real_distribution<double> betweenWords(0.6, 1.2);
    double at = 0.3;
    while (true) {
        for (int k = keys(random); k > 0; --k, at += betweenKeys(random)) {
            if (at + clickMs / 1000.0 >= seconds) {
                std::vector<float> out;
                out.reserve(frames * static_cast<std::size_t>(format.channels));
                for (float s : mono) out.insert(out.end(), static_cast<std::size_t>(format.channels), s);
                return out;
            }
            const auto from = static_cast<std::size_t>(at * format.sampleRate);
            for (std::size_t i = 0; i < clickFrames; ++i) mono[from + i] += scale * click[i];
        }
        at += betweenWords(random);
    }
}

// A voice-level tone at `db` RMS: steady; in syllables of 250 ms, 150 ms apart; or in utterances
// of two syllables with 1.2 s of silence before each.
enum class Speech { steady, syllables, utterances };

std::vector<float> voice(const AudioFormat& format, double seconds, float db, Speech speech) {
    const auto frames = static_cast<std::size_t>(seconds * format.sampleRate);
    const float amplitude = std::pow(10.0f, db / 20.0f) * std::numbers::sqrt2_v<float>;
    auto out = tone(220, format.sampleRate, format.channels, frames, amplitude);
    const auto channels = static_cast<std::size_t>(format.channels);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / format.sampleRate;
        const bool sounds = speech == Speech::steady ||
                            (speech == Speech::syllables && std::fmod(t, 0.4) < 0.25) ||
                            (speech == Speech::utterances && std::fmod(t, 2.0) >= 1.2 && std::fmod(t - 1.2, 0.4) < 0.25);
        if (!sounds) std::fill_n(out.begin() + static_cast<std::ptrdiff_t>(i * channels), channels, 0.0f);
    }
    return out;
}

struct GateRun {
    Passed before;  // each 20 ms packet judged alone
    Passed after;   // as the capture judges it
    std::size_t shutNow = 0;  // packets the gate let through when judged alone and shuts now
};

// The sound through a capture with the call's gate, as the back-ends hand it on: the device's
// 10 ms pieces, gathered into 20 ms packets. Beside it, the gate judging each converted packet
// by its own level, as the capture did before.
GateRun throughThePackets(const AudioFormat& format, const std::vector<float>& sound) {
    dispatch::ManualClock clock;
    auto engine = std::make_shared<NullAudioEngine>(clock, NullAudioEngine::Options{.autoRender = false});
    engine->setInputFormat(format);
    MicrophoneCapture capture(std::make_shared<AudioGraph>(engine), clock);
    capture.setGate(MicGate(true, -45.0f, 0.45));
    MicGate alone(true, -45.0f, 0.45);
    Tally before, after;
    GateRun run;
    std::size_t buffers = 0, lastFrames = 0;
    capture.onSamples = [&](const std::vector<float>& samples) {
        alone.process(samples, static_cast<double>(clock.nowUs()) / 1e6);
        before.add(alone.isOpen(), samples.size());
        ++buffers;
        lastFrames = samples.size();
    };
    capture.start();
    const auto channels = static_cast<std::size_t>(format.channels);
    const auto piece = static_cast<std::size_t>(format.sampleRate / 100) * channels;
    for (std::size_t at = 0; at + piece <= sound.size(); at += piece) {
        clock.advance(10'000);
        const std::size_t had = buffers;
        EXPECT_TRUE(engine->captureInput(std::span<const float>(sound).subspan(at, piece)));
        if (buffers == had) continue;
        const bool open = capture.gate().isOpen();
        after.add(open, lastFrames);
        if (alone.isOpen() && !open) ++run.shutNow;
    }
    capture.stop();
    run.before = before.passed();
    run.after = after.passed();
    return run;
}

// The same sound in 4800-frame tap buffers, each judged whole: the gate as it works on them.
Passed throughTapBuffers(const AudioFormat& format, const std::vector<float>& sound) {
    dispatch::ManualClock clock;
    auto engine = std::make_shared<NullAudioEngine>(clock, NullAudioEngine::Options{.autoRender = false});
    engine->setInputFormat(format);
    MicrophoneCapture capture(std::make_shared<AudioGraph>(engine), clock);
    MicGate whole(true, -45.0f, 0.45);
    Tally tally;
    capture.onSamples = [&](const std::vector<float>& samples) {
        whole.process(samples, static_cast<double>(clock.nowUs()) / 1e6);
        tally.add(whole.isOpen(), samples.size());
    };
    capture.start();
    const auto channels = static_cast<std::size_t>(format.channels);
    const std::size_t buffer = AudioEngine::tapFrames * channels;
    const auto bufferUs = static_cast<dispatch::Micros>(std::llround(AudioEngine::tapFrames * 1e6 / format.sampleRate));
    for (std::size_t at = 0; at + buffer <= sound.size(); at += buffer) {
        clock.advance(bufferUs);
        engine->deliverInput({format, std::vector<float>(sound.begin() + static_cast<std::ptrdiff_t>(at),
                                                         sound.begin() + static_cast<std::ptrdiff_t>(at + buffer))});
    }
    capture.stop();
    return tally.passed();
}

// Typing and speech through the call's gate (-45 dB, 0.45 s) in 20 ms packets, against the same
// sound judged packet by packet alone and in whole 4800-frame tap buffers. A key's click reads
// about 7 dB louder in a packet of its own than in a tap buffer: judged over the last tap buffer's
// worth, typing opens the gate as it does on tap buffers, and a voice as it did before.
TEST(MicrophoneGate, JudgesEachPacketByTheLastTapBuffersWorthOfSound) {
    enum class Expect {
        shut,          // stays shut as on tap buffers, where packets judged alone opened it
        asTapBuffers,  // opens for each word as on tap buffers, for as long within a buffer per opening
        asBefore,      // passes just as packets judged alone did
        aPacketLate,   // opens as before, at most one packet later each time
    };
    const AudioFormat mono48{48000.0, 1};
    const AudioFormat stereo44{44100.0, 2};
    struct Row {
        const char* name;
        AudioFormat format;
        std::vector<float> sound;
        Expect expect;
    };
    const double s = 8.0;
    const Row rows[] = {
        {"5 ms clicks at -33 dB", mono48, typing(mono48, s, 5, -33, -140), Expect::shut},
        {"10 ms clicks at -38 dB", mono48, typing(mono48, s, 10, -38, -140), Expect::shut},
        {"20 ms clicks at -41 dB", mono48, typing(mono48, s, 20, -41, -140), Expect::shut},
        {"10 ms clicks at -38 dB in a room at -60 dB", mono48, typing(mono48, s, 10, -38, -60), Expect::shut},
        {"20 ms clicks at -41 dB, 44.1 kHz stereo", stereo44, typing(stereo44, s, 20, -41, -140), Expect::shut},
        {"5 ms clicks at -25 dB", mono48, typing(mono48, s, 5, -25, -140), Expect::asTapBuffers},
        {"10 ms clicks at -30 dB", mono48, typing(mono48, s, 10, -30, -140), Expect::asTapBuffers},
        {"20 ms clicks at -30 dB in a room at -60 dB", mono48, typing(mono48, s, 20, -30, -60), Expect::asTapBuffers},
        {"10 ms clicks at -28 dB, 44.1 kHz stereo", stereo44, typing(stereo44, s, 10, -28, -140), Expect::asTapBuffers},
        {"a steady voice at -30 dB", mono48, voice(mono48, s, -30, Speech::steady), Expect::asBefore},
        {"syllables at -35 dB", mono48, voice(mono48, s, -35, Speech::syllables), Expect::asBefore},
        {"syllables at -35 dB, 44.1 kHz stereo", stereo44, voice(stereo44, s, -35, Speech::syllables), Expect::asBefore},
        {"utterances at -30 dB", mono48, voice(mono48, s, -30, Speech::utterances), Expect::asBefore},
        {"utterances at -40 dB", mono48, voice(mono48, s, -40, Speech::utterances), Expect::aPacketLate},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const GateRun run = throughThePackets(row.format, row.sound);
        const Passed tapBuffers = throughTapBuffers(row.format, row.sound);
        SCOPED_TRACE(testing::Message() << "alone " << run.before << "; judged now " << run.after << "; tap buffers "
                                        << tapBuffers << "; shut now where it passed alone: " << run.shutNow);
        // The window still holds a sound's end for 4 packets after it stops; a tap buffer ends up
        // to 5 packets after it.
        const auto opens = static_cast<std::size_t>(run.after.opens);
        switch (row.expect) {
            case Expect::shut:
                EXPECT_GT(run.before.opens, 0);
                EXPECT_EQ(tapBuffers.opens, 0);
                EXPECT_EQ(run.after.opens, 0);
                EXPECT_EQ(run.after.packets, 0u);
                break;
            case Expect::asTapBuffers:
                EXPECT_EQ(run.after.opens, tapBuffers.opens);
                EXPECT_LE(run.after.packets, tapBuffers.packets + 5 * opens);
                EXPECT_GE(run.after.packets + 5 * opens, tapBuffers.packets);
                EXPECT_EQ(run.shutNow, 0u);
                break;
            case Expect::asBefore:
            case Expect::aPacketLate:
                EXPECT_EQ(run.after.opens, run.before.opens);
                EXPECT_LE(run.shutNow, row.expect == Expect::asBefore ? 0u : opens);
                EXPECT_LE(run.after.packets, run.before.packets + 4 * opens);
                EXPECT_GE(run.after.packets, run.before.packets - run.shutNow);
                break;
        }
    }
}

}  // namespace
}  // namespace OrbenvaileMedia
