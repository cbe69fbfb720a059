#include "OrbenvaileMedia/OpusCodec.hpp"

#include <opus.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace OrbenvaileMedia {
namespace {

constexpr int sampleRateHz = 48000;
// Largest Opus packet for one frame; libopus has no query for it.
constexpr int maxPacketBytes = 1276;
// 120 ms, the longest a standard Opus packet can hold, so any packet decodes whole before it is
// brought to 960 frames.
constexpr int maxDecodedFrames = 5760;

[[noreturn]] void programmingError(const char* what) {
    std::fprintf(stderr, "OpusCodec: %s\n", what);
    std::abort();
}

void checkChannels(int channels) {
    if (channels != 1 && channels != 2) programmingError("channel count must be 1 or 2");
}

}  // namespace

AudioCodecError::AudioCodecError(Kind kind, int status)
    : std::runtime_error(describe(kind, status)), kind_(kind), status_(status) {}

std::string AudioCodecError::describe(Kind kind, int status) {
    const std::string s = std::to_string(status);
    switch (kind) {
        case Kind::noEncoder:
            return "no Opus encoder (status " + s + ")";
        case Kind::noDecoder:
            return "no Opus decoder (status " + s + ")";
        case Kind::encode:
            return "Opus encode error " + s;
        case Kind::decode:
            return "Opus decode error " + s;
    }
    return "Opus error " + s;
}

OpusEncoder::OpusEncoder(int channels, int bitsPerSecond) : channels_(channels), bitsPerSecond_(bitsPerSecond) {
    checkChannels(channels);
    if (bitsPerSecond <= 0) programmingError("bit rate must be positive");
    int status = OPUS_OK;
    // Microphones carry speech; the system sound may carry anything.
    const int application = channels == 1 ? OPUS_APPLICATION_VOIP : OPUS_APPLICATION_AUDIO;
    encoder_ = opus_encoder_create(sampleRateHz, channels, application, &status);
    if (status != OPUS_OK || encoder_ == nullptr) {
        if (encoder_ != nullptr) opus_encoder_destroy(encoder_);
        throw AudioCodecError(AudioCodecError::Kind::noEncoder, encoder_ == nullptr && status == OPUS_OK ? 0 : status);
    }
    status = opus_encoder_ctl(encoder_, OPUS_SET_BITRATE(bitsPerSecond));
    if (status != OPUS_OK) {
        opus_encoder_destroy(encoder_);
        throw AudioCodecError(AudioCodecError::Kind::noEncoder, status);
    }
    maxPacketSize_ = maxPacketBytes;
}

OpusEncoder::~OpusEncoder() { opus_encoder_destroy(encoder_); }

std::vector<Data> OpusEncoder::encode(std::span<const float> samples) {
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    const std::size_t packetSamples = static_cast<std::size_t>(channels_) * OpusCodec::framesPerPacket;
    std::vector<Data> packets;
    std::size_t consumed = 0;
    // A failure throws from here with pending_ untouched.
    while (pending_.size() - consumed >= packetSamples) {
        packets.push_back(encodeOne(pending_.data() + consumed));
        consumed += packetSamples;
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed));
    return packets;
}

Data OpusEncoder::encodeOne(const float* packet) {
    Data out(static_cast<std::size_t>(maxPacketSize_));
    const int n = opus_encode_float(encoder_, packet, OpusCodec::framesPerPacket, out.data(), maxPacketSize_);
    if (n <= 0) throw AudioCodecError(AudioCodecError::Kind::encode, n);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

OpusDecoder::OpusDecoder(int channels) : channels_(channels) {
    checkChannels(channels);
    int status = OPUS_OK;
    decoder_ = opus_decoder_create(sampleRateHz, channels, &status);
    if (status != OPUS_OK || decoder_ == nullptr) {
        if (decoder_ != nullptr) opus_decoder_destroy(decoder_);
        throw AudioCodecError(AudioCodecError::Kind::noDecoder, decoder_ == nullptr && status == OPUS_OK ? 0 : status);
    }
}

OpusDecoder::~OpusDecoder() { opus_decoder_destroy(decoder_); }

std::optional<std::vector<float>> OpusDecoder::decodeOne(ByteView packet, int& status) {
    if (packet.size() > static_cast<std::size_t>(std::numeric_limits<opus_int32>::max())) {
        programmingError("packet too large");
    }
    // An empty packet asks for the codec's loss concealment, one packet long; a packet gets room
    // for what it says it holds (an unreadable one for the most a packet can hold, so the decoder
    // itself reports it).
    int room = OpusCodec::framesPerPacket;
    if (!packet.empty()) {
        const int held = opus_decoder_get_nb_samples(decoder_, packet.data(), static_cast<opus_int32>(packet.size()));
        room = held > 0 && held <= maxDecodedFrames ? held : maxDecodedFrames;
    }
    std::vector<float> out(static_cast<std::size_t>(channels_) * static_cast<std::size_t>(room));
    const int frames = opus_decode_float(decoder_, packet.empty() ? nullptr : packet.data(),
                                         static_cast<opus_int32>(packet.size()), out.data(), room, 0);
    if (frames <= 0) {
        status = frames;
        return std::nullopt;
    }
    out.resize(static_cast<std::size_t>(channels_) * static_cast<std::size_t>(frames));
    return out;
}

std::vector<float> OpusDecoder::decode(ByteView packet) {
    int status = 0;
    auto samples = decodeOne(packet, status);
    if (!samples) throw AudioCodecError(AudioCodecError::Kind::decode, status);
    const std::size_t want = static_cast<std::size_t>(channels_) * OpusCodec::framesPerPacket;
    auto& s = *samples;
    if (s.size() < want) {
        s.insert(s.begin(), want - s.size(), 0.0f);
    } else if (s.size() > want) {
        s.erase(s.begin(), s.end() - static_cast<std::ptrdiff_t>(want));
    }
    last_ = s;
    concealed_ = 0;
    return std::move(s);
}

std::vector<float> OpusDecoder::conceal() {
    const std::size_t want = static_cast<std::size_t>(channels_) * OpusCodec::framesPerPacket;
    if (!last_) return std::vector<float>(want, 0.0f);
    ++concealed_;
    if (concealed_ >= OpusCodec::maxConcealedPackets) {
        last_.reset();
        return std::vector<float>(want, 0.0f);
    }
    int status = 0;
    auto made = decodeOne({}, status);
    if (made && made->size() == want) {
        last_ = *made;
        return std::move(*made);
    }
    // The codec could not conceal: fade the last packet out over one packet, then silence.
    std::vector<float> faded = std::move(*last_);
    last_.reset();
    faded.resize(want, 0.0f);
    for (int i = 0; i < OpusCodec::framesPerPacket; ++i) {
        const float gain = static_cast<float>(OpusCodec::framesPerPacket - i) / static_cast<float>(OpusCodec::framesPerPacket);
        for (int c = 0; c < channels_; ++c) faded[static_cast<std::size_t>(i * channels_ + c)] *= gain;
    }
    return faded;
}

}  // namespace OrbenvaileMedia
