#include "Resampler.hpp"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <cmath>
#include <limits>

namespace OrbenvaileMedia {
namespace {
constexpr int outputRate = 48000;
constexpr int maxChannels = 64;
constexpr double maxRate = 768000.0;
}  // namespace

std::unique_ptr<Resampler> Resampler::make(const AudioFormat& input) {
    if (!input.usable() || input.channels > maxChannels || !(input.sampleRate <= maxRate) ||
        input.sampleRate != std::floor(input.sampleRate)) {
        return nullptr;
    }
    AVChannelLayout inLayout{};
    AVChannelLayout outLayout{};
    av_channel_layout_default(&inLayout, input.channels);
    av_channel_layout_default(&outLayout, 1);
    SwrContext* context = nullptr;
    int status = swr_alloc_set_opts2(&context, &outLayout, AV_SAMPLE_FMT_FLT, outputRate, &inLayout, AV_SAMPLE_FMT_FLT,
                                     static_cast<int>(input.sampleRate), 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    av_channel_layout_uninit(&outLayout);
    if (status < 0 || context == nullptr) {
        swr_free(&context);
        return nullptr;
    }
    if (input.channels > 1) {
        // A plain average, so a tone in every channel keeps its level.
        std::vector<double> matrix(static_cast<std::size_t>(input.channels), 1.0 / input.channels);
        status = swr_set_matrix(context, matrix.data(), input.channels);
    }
    if (status >= 0) status = swr_init(context);
    if (status < 0) {
        swr_free(&context);
        return nullptr;
    }
    return std::unique_ptr<Resampler>(new Resampler(input, context));
}

Resampler::~Resampler() { swr_free(&context_); }

std::vector<float> Resampler::convert(const AudioBuffer& buffer, std::uint32_t capacity) {
    const std::size_t frames = buffer.frames();
    if (frames == 0 || frames > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
        capacity > static_cast<std::uint32_t>(std::numeric_limits<int>::max())) {
        return {};
    }
    std::vector<float> out(capacity);
    auto* outPtr = reinterpret_cast<std::uint8_t*>(out.data());
    const auto* inPtr = reinterpret_cast<const std::uint8_t*>(buffer.samples.data());
    const int got = swr_convert(context_, &outPtr, static_cast<int>(capacity), &inPtr, static_cast<int>(frames));
    if (got <= 0) return {};
    out.resize(static_cast<std::size_t>(got));
    return out;
}

}  // namespace OrbenvaileMedia
