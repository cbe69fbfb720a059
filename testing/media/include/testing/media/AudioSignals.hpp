// Test signals for the audio tests: tones, and how strongly a frequency sounds in a buffer.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace OrbenvaileMediaTesting {

// `frames` frames of a sine at `frequency`, the same in every channel, interleaved.
std::vector<float> tone(double frequency, double sampleRate, int channels, std::size_t frames, float amplitude = 0.5f);

// The amplitude of `frequency` in one channel of interleaved samples (Goertzel over the whole
// buffer); about the tone's amplitude for a steady tone, near 0 for an absent one.
double toneAmplitude(std::span<const float> samples, int channels, int channel, double sampleRate, double frequency);

// The loudest of `candidates` in one channel.
double loudestOf(std::span<const float> samples, int channels, int channel, double sampleRate,
                 std::span<const double> candidates);

// The samples of one channel.
std::vector<float> channel(std::span<const float> samples, int channels, int which);

float peak(std::span<const float> samples);

// Writes a steady sine at `frequency` into the pipe `fifo` (a pipe source's: 16-bit mono at 48 kHz)
// in real time, a little ahead, as the source takes what the pipe holds, while `playing` holds.
void playToneIntoPipe(const std::string& fifo, double frequency, const std::atomic<bool>& playing);

}  // namespace OrbenvaileMediaTesting
