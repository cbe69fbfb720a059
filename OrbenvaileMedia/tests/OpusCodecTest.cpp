#include <gtest/gtest.h>
#include <opus.h>

#include <algorithm>
#include <vector>

#include "OrbenvaileMedia/OpusCodec.hpp"
#include "testing/media/AudioSignals.hpp"

namespace OrbenvaileMedia {
namespace {

using OrbenvaileMediaTesting::tone;
using OrbenvaileMediaTesting::toneAmplitude;

bool allZero(const std::vector<float>& v) {
    return std::all_of(v.begin(), v.end(), [](float s) { return s == 0.0f; });
}

TEST(OpusCodec, PacketsComeOutOnExact960FrameBoundaries) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        OpusEncoder encoder(channels, channels == 2 ? OpusCodec::systemAudioBitsPerSecond : OpusCodec::microphoneBitsPerSecond);
        const auto ch = static_cast<std::size_t>(channels);
        auto samples = tone(440, 48000, channels, 959);
        EXPECT_TRUE(encoder.encode(samples).empty());
        EXPECT_EQ(encoder.pendingSamplesForTesting(), 959 * ch);
        auto packets = encoder.encode(tone(440, 48000, channels, 1));
        ASSERT_EQ(packets.size(), 1u);
        EXPECT_FALSE(packets[0].empty());
        EXPECT_EQ(encoder.pendingSamplesForTesting(), 0u);

        packets = encoder.encode(tone(440, 48000, channels, 2400));  // 2.5 packets' worth at once
        EXPECT_EQ(packets.size(), 2u);
        EXPECT_EQ(encoder.pendingSamplesForTesting(), 480 * ch);
        EXPECT_EQ(encoder.encode(tone(440, 48000, channels, 480)).size(), 1u);
    }
}

// Packets of other lengths from another Opus encoder still decode to one 960-frame packet.
TEST(OpusCodec, ShorterPacketsArePaddedInFrontAndLongerOnesLoseTheirFront) {
    for (int frames : {480, 1920}) {
        SCOPED_TRACE(frames);
        int status = 0;
        ::OpusEncoder* other = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &status);
        ASSERT_EQ(status, OPUS_OK);
        const auto pcm = tone(440, 48000, 2, static_cast<std::size_t>(frames));
        Data packet(1500);
        const int n = opus_encode_float(other, pcm.data(), frames, packet.data(), static_cast<opus_int32>(packet.size()));
        opus_encoder_destroy(other);
        ASSERT_GT(n, 0);
        packet.resize(static_cast<std::size_t>(n));

        ::OpusDecoder* reference = opus_decoder_create(48000, 2, &status);
        std::vector<float> expected(static_cast<std::size_t>(frames) * 2);
        ASSERT_EQ(opus_decode_float(reference, packet.data(), n, expected.data(), frames, 0), frames);
        opus_decoder_destroy(reference);

        OpusDecoder decoder(2);
        const auto out = decoder.decode(packet);
        ASSERT_EQ(out.size(), 1920u);
        if (frames < 960) {
            const std::size_t front = 1920 - expected.size();
            EXPECT_TRUE(allZero({out.begin(), out.begin() + static_cast<std::ptrdiff_t>(front)}));
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + static_cast<std::ptrdiff_t>(front)));
        } else {
            EXPECT_TRUE(std::equal(expected.end() - 1920, expected.end(), out.begin()));
        }
    }
}

TEST(OpusCodec, ConcealmentGivesFourMadeUpPacketsThenSilence) {
    OpusEncoder encoder(1, OpusCodec::microphoneBitsPerSecond);
    const auto packets = encoder.encode(tone(440, 48000, 1, 960 * 3));
    ASSERT_EQ(packets.size(), 3u);

    OpusDecoder fresh(1);
    const auto silent = fresh.conceal();
    EXPECT_EQ(silent.size(), 960u);
    EXPECT_TRUE(allZero(silent));
    EXPECT_EQ(OpusDecoder(2).conceal(), std::vector<float>(1920, 0.0f));

    OpusDecoder decoder(1);
    for (const auto& p : packets) decoder.decode(p);
    for (int i = 1; i <= 4; ++i) {
        const auto made = decoder.conceal();
        EXPECT_EQ(made.size(), 960u);
        EXPECT_FALSE(allZero(made)) << "concealed packet " << i;
        EXPECT_EQ(decoder.concealedForTesting(), i);
    }
    EXPECT_TRUE(allZero(decoder.conceal()));  // the fifth
    EXPECT_FALSE(decoder.lastForTesting().has_value());
    EXPECT_TRUE(allZero(decoder.conceal()));

    decoder.decode(packets[0]);  // a real packet starts a new run
    EXPECT_EQ(decoder.concealedForTesting(), 0);
    EXPECT_FALSE(allZero(decoder.conceal()));
}

TEST(OpusCodec, RejectedPacketThrowsAndChangesNothing) {
    OpusEncoder encoder(2, OpusCodec::systemAudioBitsPerSecond);
    const auto packets = encoder.encode(tone(440, 48000, 2, 960));
    OpusDecoder decoder(2);
    decoder.decode(packets.at(0));
    decoder.conceal();
    const auto last = decoder.lastForTesting();
    try {
        decoder.decode(Data{0x03, 0x00});
        FAIL() << "no error";
    } catch (const AudioCodecError& e) {
        EXPECT_STREQ(e.what(), "Opus decode error -4");
        EXPECT_EQ(e.kind(), AudioCodecError::Kind::decode);
        EXPECT_EQ(e.status(), OPUS_INVALID_PACKET);
    }
    EXPECT_EQ(decoder.lastForTesting(), last);
    EXPECT_EQ(decoder.concealedForTesting(), 1);
}

TEST(OpusCodec, ErrorTexts) {
    using K = AudioCodecError::Kind;
    struct Case {
        K kind;
        int status;
        const char* text;
    };
    const Case cases[] = {
        {K::noEncoder, -1, "no Opus encoder (status -1)"},
        {K::noDecoder, 0, "no Opus decoder (status 0)"},
        {K::encode, -3, "Opus encode error -3"},
        {K::decode, -4, "Opus decode error -4"},
        {K::encode, 7, "Opus encode error 7"},
    };
    for (const auto& c : cases) EXPECT_EQ(AudioCodecError(c.kind, c.status).what(), std::string(c.text));
}

TEST(OpusCodec, ToneSurvivesTheRoundTrip) {
    for (int channels : {1, 2}) {
        SCOPED_TRACE(channels);
        OpusEncoder encoder(channels, channels == 2 ? 48000 : 24000);
        OpusDecoder decoder(channels);
        std::vector<float> out;
        for (const auto& p : encoder.encode(tone(440, 48000, channels, 48000))) {
            const auto pcm = decoder.decode(p);
            out.insert(out.end(), pcm.begin(), pcm.end());
        }
        ASSERT_EQ(out.size(), 48000u * static_cast<std::size_t>(channels));
        const std::vector<float> steady(out.begin() + 4800 * channels, out.end());  // past the codec's delay
        for (int c = 0; c < channels; ++c) {
            EXPECT_NEAR(toneAmplitude(steady, channels, c, 48000, 440), 0.5, 0.1);
            EXPECT_LT(toneAmplitude(steady, channels, c, 48000, 1000), 0.02);
        }
    }
}

}  // namespace
}  // namespace OrbenvaileMedia
