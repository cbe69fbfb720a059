#include "OrbenvaileMedia/MicLevelWindow.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "OrbenvaileMedia/MicGate.hpp"

namespace OrbenvaileMedia {
namespace {

TEST(MicLevelWindow, FramesOfOneTapBufferAt48k) {
    const std::pair<double, std::size_t> cases[] = {
        {48000.0, 4800}, {44100.0, 5224}, {16000.0, 14400}, {96000.0, 2400}, {8000.0, 28800},
        {1.0, 48000},  // a second at most
    };
    for (auto [rate, frames] : cases) EXPECT_EQ(MicLevelWindow::framesFor(rate), frames) << rate;
}

// Each buffer's level is that of the last `frames` samples of all that came, the buffer included
// (of all while fewer came, of the buffer alone when it is longer), as MicGate::levelDb reads
// them: checked against the samples gathered in full.
TEST(MicLevelWindow, ReadsTheLastStretchAsTheGateWouldReadItWhole) {
    struct Row {
        std::string name;
        std::size_t frames;
        std::vector<std::size_t> buffers;  // frames of each buffer, in order
    };
    const std::vector<std::size_t> twentyFive(25, 960);
    std::vector<std::size_t> resampled;  // what 882-frame pieces at 44.1 kHz convert to
    for (int i = 0; i < 40; ++i) resampled.push_back(i % 3 == 0 ? 961 : 960);
    const Row rows[] = {
        {"20 ms packets", 4800, twentyFive},
        {"a short first buffer", 4800, {100, 960, 960, 960, 960, 960, 960, 960}},
        {"packets of varying length", 5224, resampled},
        {"a whole tap buffer, then packets", 4800, {4800, 960, 960, 4800, 960}},
        {"longer buffers than the stretch", 4800, {9600, 960, 7000, 3, 960}},
        {"an empty buffer", 4800, {960, 0, 960}},
        {"no stretch", 0, {960, 480, 0, 960}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Loud and quiet buffers in a seeded mix, so that the stretch a buffer closes matters.
        std::mt19937 random(5);
        std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
        const float gains[] = {0.0f, 0.001f, 0.03f, 0.5f, 1.5f};
        MicLevelWindow window(row.frames);
        std::vector<float> all;
        for (std::size_t i = 0; i < row.buffers.size(); ++i) {
            std::vector<float> buffer(row.buffers[i]);
            const float gain = gains[random() % std::size(gains)];
            for (auto& s : buffer) s = gain * noise(random);
            all.insert(all.end(), buffer.begin(), buffer.end());
            const std::size_t judged = std::max(buffer.size(), std::min(row.frames, all.size()));
            const float expected = MicGate::levelDb(std::span<const float>(all).last(judged));
            EXPECT_NEAR(window.add(buffer), expected, 1e-3) << "buffer " << i;
        }
        window.clear();
        EXPECT_EQ(window.add(std::vector<float>{}), -140.0f);
        EXPECT_NEAR(window.add(std::vector<float>(480, 0.5f)), -6.0206f, 1e-3);  // only what came since
    }
}

}  // namespace
}  // namespace OrbenvaileMedia
