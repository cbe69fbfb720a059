#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "EngineFakes.hpp"
#include "OrbenvaileStreaming/EngineHostTransport.hpp"

namespace OrbenvaileStreaming {
namespace {

using testing::FakeHostEngine;
using OrbenvaileMedia::VideoCodec;

constexpr std::uint64_t kSession = 42;
constexpr auto kInt64Max = std::numeric_limits<std::int64_t>::max();

struct TransportFixture : ::testing::Test {
    std::shared_ptr<FakeHostEngine> engine = std::make_shared<FakeHostEngine>();
    std::shared_ptr<EngineHostTransport> transport = std::make_shared<EngineHostTransport>(engine, kSession);
};

OrbenvaileEngine::FrameDecision core(bool encode, bool force, bool restart, std::optional<std::int32_t> qp,
                                     std::uint64_t bps, std::uint32_t fps, std::optional<std::uint32_t> retry) {
    return {encode, force, restart, qp, bps, fps, retry};
}

TEST_F(TransportFixture, DecisionsAreAskedForTheSessionAndConvertedFieldByField) {
    struct Row {
        OrbenvaileEngine::FrameDecision in;
        OrbenvaileMedia::FrameDecision out;
    };
    const std::vector<Row> rows = {
        // Absent stays absent, not 0.
        {core(true, false, false, std::nullopt, 4'000'000, 30, std::nullopt),
         {true, false, false, std::nullopt, 4'000'000, 30, std::nullopt}},
        {core(false, false, false, std::nullopt, 1, 1, 0u), {false, false, false, std::nullopt, 1, 1, 0u}},
        {core(true, true, true, 0, 250'000, 15, std::nullopt), {true, true, true, 0, 250'000, 15, std::nullopt}},
        {core(true, false, true, std::numeric_limits<std::int32_t>::min(), 0, 0, 40u),
         {true, false, true, std::numeric_limits<std::int32_t>::min(), 0, 0, 40u}},
        {core(false, true, false, std::numeric_limits<std::int32_t>::max(), 8, std::numeric_limits<std::uint32_t>::max(),
              std::numeric_limits<std::uint32_t>::max()),
         {false, true, false, std::numeric_limits<std::int32_t>::max(), 8, std::numeric_limits<std::uint32_t>::max(),
          std::numeric_limits<std::uint32_t>::max()}},
        // The largest signed rate passes; anything above is held at it instead of turning negative.
        {core(true, false, false, std::nullopt, static_cast<std::uint64_t>(kInt64Max), 60, std::nullopt),
         {true, false, false, std::nullopt, kInt64Max, 60, std::nullopt}},
        {core(true, false, false, std::nullopt, static_cast<std::uint64_t>(kInt64Max) + 1, 60, std::nullopt),
         {true, false, false, std::nullopt, kInt64Max, 60, std::nullopt}},
        {core(true, false, false, std::nullopt, std::numeric_limits<std::uint64_t>::max(), 60, std::nullopt),
         {true, false, false, std::nullopt, kInt64Max, 60, std::nullopt}},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        engine->decision = rows[i].in;
        EXPECT_EQ(transport->frameDecision(i % 2 == 1), rows[i].out) << "row " << i;
        EXPECT_EQ(engine->questions.back(), (FakeHostEngine::Question{kSession, i % 2 == 1})) << "row " << i;
    }
    EXPECT_EQ(engine->questions.size(), rows.size());
}

TEST_F(TransportFixture, AnnounceTellsTheEngineWhatIsEncoded) {
    struct Row {
        VideoCodec codec;
        std::int64_t width, height;
        std::uint32_t display;
        std::optional<std::int64_t> sourceWidth, sourceHeight;
        OrbenvaileEngine::StreamInfo sent;
    };
    const std::vector<Row> rows = {
        {VideoCodec::hevc, 1280, 720, 1, std::nullopt, std::nullopt, {1, 1280, 720, 1280, 720, "hevc"}},
        {VideoCodec::h264, 1280, 720, 1, 2560, std::nullopt, {1, 1280, 720, 2560, 720, "h264"}},
        {VideoCodec::h264, 1280, 720, 7, std::nullopt, 1440, {7, 1280, 720, 1280, 1440, "h264"}},
        {VideoCodec::hevc, 1920, 1080, 0, 3840, 2160, {0, 1920, 1080, 3840, 2160, "hevc"}},
    };
    for (const auto& r : rows) {
        transport->announce(r.codec, r.width, r.height, r.display, r.sourceWidth, r.sourceHeight);
        ASSERT_FALSE(engine->streams.empty());
        EXPECT_EQ(engine->streams.back().first, kSession);
        EXPECT_EQ(engine->streams.back().second, r.sent);
    }
    EXPECT_EQ(engine->streams.size(), rows.size());
}

TEST_F(TransportFixture, SubmittedFramesReportTheirIdWithThePipelinesCaptureTime) {
    const OrbenvaileMedia::Data key{0, 0, 0, 1, 0x65, 1}, delta{0, 0, 0, 1, 0x41, 2};

    // No callback yet: the id is dropped.
    transport->submitVideo(key, true, 1000);
    std::vector<std::tuple<std::uint32_t, std::uint32_t>> submitted;
    transport->setOnSubmitted([&](std::uint32_t id, std::uint32_t ms) { submitted.emplace_back(id, ms); });
    transport->submitVideo(delta, false, 4'294'967'295u);  // the media clock's wrap passes through
    transport->submitVideo(delta, false, 7);
    // The session went away: the engine takes nothing and nothing is reported.
    engine->nextId = std::nullopt;
    transport->submitVideo(key, true, 8);

    EXPECT_EQ(submitted, (std::vector<std::tuple<std::uint32_t, std::uint32_t>>{{1, 4'294'967'295u}, {2, 7}}));
    EXPECT_EQ(engine->videos, (std::vector<FakeHostEngine::Video>{
                                  {kSession, key, true}, {kSession, delta, false}, {kSession, delta, false}, {kSession, key, true}}));
}

TEST_F(TransportFixture, SoundGoesToTheSessionWithoutItsCaptureTime) {
    transport->submitAudio(OrbenvaileMedia::Data{1, 2, 3}, 0, 99);
    transport->submitAudio(OrbenvaileMedia::Data{4}, 1, 100);
    transport->submitAudio(OrbenvaileMedia::Data{}, 255, 0);
    EXPECT_EQ(engine->audios, (std::vector<FakeHostEngine::Audio>{{kSession, {1, 2, 3}, 0}, {kSession, {4}, 1}, {kSession, {}, 255}}));
}

TEST_F(TransportFixture, TheTransportKeepsItsEngine) {
    std::weak_ptr<FakeHostEngine> weak = engine;
    engine.reset();
    EXPECT_FALSE(weak.expired());
    transport.reset();
    EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace OrbenvaileStreaming
