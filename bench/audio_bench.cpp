// Audio figures: jitter-buffer push and pull pairs per second against a plain FIFO of the same
// packets; Opus encode and decode time per 20 ms packet (mono 24 kbit/s, stereo 48 kbit/s) through
// our coders against bare libopus calls; one player tick that decodes and mixes 8 streams against
// decoding the same 8 packets with bare decoders; the microphone gate's level of the last 4800
// frames per 20 ms packet through its rolling window against gathering and measuring them afresh
// (and against the packet's own level alone).
#include <benchmark/benchmark.h>
#include <opus.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "OrbenvaileMedia/AudioJitterBuffer.hpp"
#include "OrbenvaileMedia/AudioPlayer.hpp"
#include "OrbenvaileMedia/MicGate.hpp"
#include "OrbenvaileMedia/MicLevelWindow.hpp"
#include "OrbenvaileMedia/OpusCodec.hpp"
#include "dispatch/ManualClock.hpp"

namespace om = OrbenvaileMedia;

namespace {

// Speech-like test signal: two tones and a little noise, fixed seed.
std::vector<float> signal(int channels, std::size_t frames) {
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    std::vector<float> out(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        const auto v = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 1330 * t));
        for (int c = 0; c < channels; ++c) out[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = v + noise(rng);
    }
    return out;
}

std::vector<om::Data> packets(int channels, int count) {
    om::OpusEncoder encoder(channels, channels == 2 ? 48000 : 24000);
    return encoder.encode(signal(channels, 960 * static_cast<std::size_t>(count)));
}

void BM_JitterBufferPushPull(benchmark::State& state) {
    om::AudioJitterBuffer buffer(60);
    const om::Data payload(80, 0x5A);
    std::uint16_t seq = 0;
    std::uint64_t now = 0;
    for (int i = 0; i < 3; ++i) buffer.push(seq++, payload, now);
    for (auto _ : state) {
        buffer.push(seq++, payload, now);
        auto answer = buffer.pull(now);
        benchmark::DoNotOptimize(answer);
        now += 20'000;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JitterBufferPushPull);

void BM_PlainFifoPushPop(benchmark::State& state) {
    std::deque<std::pair<std::uint16_t, om::Data>> fifo;
    const om::Data payload(80, 0x5A);
    std::uint16_t seq = 0;
    for (int i = 0; i < 3; ++i) fifo.emplace_back(seq++, payload);
    for (auto _ : state) {
        fifo.emplace_back(seq++, payload);
        auto front = std::move(fifo.front());
        fifo.pop_front();
        benchmark::DoNotOptimize(front);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainFifoPushPop);

// Argument: channels (1: mono 24 kbit/s, 2: stereo 48 kbit/s).
void BM_OpusEncode(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    om::OpusEncoder encoder(channels, channels == 2 ? 48000 : 24000);
    const auto pcm = signal(channels, 960 * 50);
    std::size_t at = 0;
    for (auto _ : state) {
        auto out = encoder.encode({pcm.data() + at, 960 * static_cast<std::size_t>(channels)});
        benchmark::DoNotOptimize(out);
        at = (at + 960 * static_cast<std::size_t>(channels)) % pcm.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpusEncode)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_BareLibopusEncode(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    int status = 0;
    ::OpusEncoder* encoder = opus_encoder_create(48000, channels, channels == 1 ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO, &status);
    opus_encoder_ctl(encoder, OPUS_SET_BITRATE(channels == 2 ? 48000 : 24000));
    const auto pcm = signal(channels, 960 * 50);
    std::vector<unsigned char> out(1276);
    std::size_t at = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(opus_encode_float(encoder, pcm.data() + at, 960, out.data(), 1276));
        at = (at + 960 * static_cast<std::size_t>(channels)) % pcm.size();
    }
    opus_encoder_destroy(encoder);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareLibopusEncode)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_OpusDecode(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const auto input = packets(channels, 50);
    om::OpusDecoder decoder(channels);
    std::size_t i = 0;
    for (auto _ : state) {
        auto pcm = decoder.decode(input[i]);
        benchmark::DoNotOptimize(pcm);
        i = (i + 1) % input.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpusDecode)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_BareLibopusDecode(benchmark::State& state) {
    const int channels = static_cast<int>(state.range(0));
    const auto input = packets(channels, 50);
    int status = 0;
    ::OpusDecoder* decoder = opus_decoder_create(48000, channels, &status);
    std::vector<float> pcm(960 * static_cast<std::size_t>(channels));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(opus_decode_float(decoder, input[i].data(), static_cast<opus_int32>(input[i].size()),
                                                   pcm.data(), 960, 0));
        i = (i + 1) % input.size();
    }
    opus_decoder_destroy(decoder);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareLibopusDecode)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// One 20 ms tick of a player with 8 microphone streams: 8 packets pushed, pulled, decoded and
// mixed into one stereo block.
void BM_PlayerTick8Streams(benchmark::State& state) {
    dispatch::ManualClock clock;
    om::AudioPlayer player(nullptr, 20, clock, clock);
    std::size_t mixed = 0;
    player.onMix = [&](const std::vector<float>& block) { mixed += block.size(); };
    const auto input = packets(1, 50);
    std::uint16_t seq = 0;
    player.start();
    clock.runPending();
    for (auto _ : state) {
        for (std::uint8_t s = 1; s <= 8; ++s) player.push(s, seq, input[seq % input.size()]);
        ++seq;
        clock.advance(20'000);
    }
    benchmark::DoNotOptimize(mixed);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlayerTick8Streams)->Unit(benchmark::kMicrosecond);

void BM_Bare8Decodes(benchmark::State& state) {
    const auto input = packets(1, 50);
    std::vector<std::unique_ptr<om::OpusDecoder>> decoders;
    for (int s = 0; s < 8; ++s) decoders.push_back(std::make_unique<om::OpusDecoder>(1));
    std::size_t i = 0;
    for (auto _ : state) {
        for (auto& d : decoders) benchmark::DoNotOptimize(d->decode(input[i]));
        i = (i + 1) % input.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Bare8Decodes)->Unit(benchmark::kMicrosecond);

void BM_GateLevelRollingWindow(benchmark::State& state) {
    const auto input = signal(1, 960 * 50);
    om::MicLevelWindow window(4800);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(window.add(std::span<const float>(input).subspan(i * 960, 960)));
        i = (i + 1) % 50;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GateLevelRollingWindow);

void BM_GateLevelGatheredAfresh(benchmark::State& state) {
    const auto input = signal(1, 960 * 50);
    std::deque<float> last;
    std::vector<float> gathered;
    std::size_t i = 0;
    for (auto _ : state) {
        const auto packet = std::span<const float>(input).subspan(i * 960, 960);
        last.insert(last.end(), packet.begin(), packet.end());
        while (last.size() > 4800) last.pop_front();
        gathered.assign(last.begin(), last.end());
        benchmark::DoNotOptimize(om::MicGate::levelDb(gathered));
        i = (i + 1) % 50;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GateLevelGatheredAfresh);

// The packet's own level alone, as the gate judged it before it looked back 4800 frames.
void BM_GateLevelPacketAlone(benchmark::State& state) {
    const auto input = signal(1, 960 * 50);
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(om::MicGate::levelDb(std::span<const float>(input).subspan(i * 960, 960)));
        i = (i + 1) % 50;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GateLevelPacketAlone);

}  // namespace

BENCHMARK_MAIN();
