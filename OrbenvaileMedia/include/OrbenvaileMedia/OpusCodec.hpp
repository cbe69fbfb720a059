// The one place that knows the audio codec. Every packet that crosses between machines is one
// bare Opus packet of 960 frames (20 ms at 48 kHz): no header, no length, no time stamp. Stream 0
// is a machine's system sound in stereo at 48 kbit/s; every other stream number is one microphone
// in mono at 24 kbit/s, so a receiver knows the channel count from the stream number alone.
// Samples on both sides are 32-bit floats, interleaved when stereo.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "OrbenvaileMedia/Bytes.hpp"

struct OpusEncoder;
struct OpusDecoder;

namespace OrbenvaileMedia {

namespace OpusCodec {
inline constexpr double sampleRate = 48000.0;
inline constexpr int framesPerPacket = 960;
inline constexpr int nominalDelayFrames = 312;  // informational
inline constexpr int maxConcealedPackets = 5;
inline constexpr int systemAudioBitsPerSecond = 48000;
inline constexpr int microphoneBitsPerSecond = 24000;

// 2 for stream 0 (system sound), 1 for every microphone stream.
inline int channelsForStream(std::uint8_t stream) { return stream == 0 ? 2 : 1; }
}  // namespace OpusCodec

// A codec failure with the library's status (a libopus error number, printed with its sign).
class AudioCodecError : public std::runtime_error {
public:
    enum class Kind { noEncoder, noDecoder, encode, decode };

    AudioCodecError(Kind kind, int status);
    Kind kind() const { return kind_; }
    int status() const { return status_; }

    static std::string describe(Kind kind, int status);

private:
    Kind kind_;
    int status_;
};

// PCM to packets. Not shared between threads.
class OpusEncoder {
public:
    // `channels` 1 or 2 and a positive bit rate; anything else is a programming error and stops the
    // program. Throws AudioCodecError(noEncoder).
    OpusEncoder(int channels, int bitsPerSecond);
    ~OpusEncoder();
    OpusEncoder(const OpusEncoder&) = delete;
    OpusEncoder& operator=(const OpusEncoder&) = delete;

    int channels() const { return channels_; }
    int bitsPerSecond() const { return bitsPerSecond_; }

    // Appends the samples and returns the packets that became complete, oldest first. On a
    // failure (AudioCodecError(encode)) nothing of this call is returned and every sample stays
    // pending, to be offered again with the next call.
    std::vector<Data> encode(std::span<const float> samples);

    std::size_t pendingSamplesForTesting() const { return pending_.size(); }

private:
    Data encodeOne(const float* packet);

    int channels_;
    int bitsPerSecond_;
    ::OpusEncoder* encoder_ = nullptr;
    int maxPacketSize_ = 0;
    std::vector<float> pending_;
};

// Packets to PCM, with loss concealment. Not shared between threads.
class OpusDecoder {
public:
    // `channels` 1 or 2 (anything else stops the program). Throws AudioCodecError(noDecoder).
    explicit OpusDecoder(int channels);
    ~OpusDecoder();
    OpusDecoder(const OpusDecoder&) = delete;
    OpusDecoder& operator=(const OpusDecoder&) = delete;

    int channels() const { return channels_; }

    // Exactly channels x 960 samples: a shorter result gets zeros in front, a longer one loses
    // its front. Throws AudioCodecError(decode) and then changes nothing.
    std::vector<float> decode(ByteView packet);

    // Channels x 960 samples standing in for one missing packet: the codec's own concealment, at
    // most four packets after a real one, then silence. Never fails.
    std::vector<float> conceal();

    const std::optional<std::vector<float>>& lastForTesting() const { return last_; }
    int concealedForTesting() const { return concealed_; }

private:
    // The codec's output for one packet (an empty one asks for concealment); nullopt with the
    // status in `status` on failure.
    std::optional<std::vector<float>> decodeOne(ByteView packet, int& status);

    int channels_;
    ::OpusDecoder* decoder_ = nullptr;
    std::optional<std::vector<float>> last_;
    int concealed_ = 0;
};

}  // namespace OrbenvaileMedia
