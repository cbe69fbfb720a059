// Media submission on the host machine: the frame decision and the video, audio and camera steps.
#include <gtest/gtest.h>

#include "host_harness.hpp"
#include "orbenvaile/wire/datagram.hpp"

namespace orbenvaile::session {
namespace {

using testing::HostHarness;
constexpr std::uint64_t kMs = 1'000;
constexpr std::uint64_t kS = 1'000'000;

HostConfig with_audio() {
    HostConfig c;
    c.audio = AudioConfig{};
    return c;
}

struct MediaFixture : ::testing::Test {
    HostHarness h{with_audio()};
    std::uint64_t id = h.admitted_account("192.168.1.90", Protocol::Ov1,
                                          [](wire::Hello& hello) { hello.adaptive_rate = hello.audio = true; });
    std::uint64_t session = h.session_of(id);

    model::FrameDecision decide(bool idle = false) {
        auto d = h.host().frame_decision(session, idle, h.now());
        h.pump();
        return d;
    }
};

TEST_F(MediaFixture, SpacingCapAndIdleTable) {
    EXPECT_FALSE(decide().encode);  // no datagram route yet
    h.ready(id);
    struct Step {
        const char* name;
        std::uint64_t advance_us;
        std::optional<std::int64_t> cap;  // sent as the viewer's frame rate first
        bool idle;
        bool encode;
        std::optional<std::uint32_t> retry_ms;
        std::uint32_t fps;
    };
    const Step steps[] = {
        {"the first frame", 0, std::nullopt, false, true, std::nullopt, 60},
        {"10 ms later, at 60 frames a second (spacing 14,999 us)", 10 * kMs, std::nullopt, false, false, 5, 60},
        {"due again", 5 * kMs, std::nullopt, false, true, std::nullopt, 60},
        {"a cap of 30: spacing 33,334 us", 20 * kMs, 30, false, false, 14, 30},
        {"due under the cap", 14 * kMs, std::nullopt, false, true, std::nullopt, 30},
        {"an idle screen in normal mode", 40 * kMs, std::nullopt, true, false, std::nullopt, 30},
    };
    for (const Step& s : steps) {
        h.advance(s.advance_us);
        if (s.cap) h.send(id, wire::FrameRatePolicy{std::nullopt, *s.cap});
        const auto d = decide(s.idle);
        EXPECT_EQ(d.encode, s.encode) << s.name;
        EXPECT_EQ(d.retry_after_ms, s.retry_ms) << s.name;
        EXPECT_EQ(d.frames_per_second, s.fps) << s.name;
        EXPECT_EQ(d.bits_per_second, 40'000'000u) << s.name;
        EXPECT_FALSE(d.restart_encoder) << s.name;
    }
    const auto unknown = h.host().frame_decision(session + 1, false, h.now());
    EXPECT_EQ(unknown, model::FrameDecision{});
}

// Two keyframe requests honoured within 5 s halve the estimate once, at the second.
TEST_F(MediaFixture, ForcedKeyframesBackOff) {
    h.ready(id);
    auto request_keyframe = [&] {
        const Bytes d = wire::datagram::encode(wire::Datagram(wire::Datagram::KeyframeRequest{0}));
        h.host().on_viewer_datagram(session, d, h.now());
        h.pump();
    };
    const double start = h.host().viewer(session)->rate.state.rate_estimate;
    request_keyframe();
    auto first = decide();
    EXPECT_TRUE(first.encode && first.force_keyframe);
    EXPECT_EQ(h.host().viewer(session)->rate.state.rate_estimate, start);
    h.advance(kS);
    request_keyframe();
    auto second = decide();
    EXPECT_TRUE(second.encode && second.force_keyframe);
    EXPECT_EQ(h.host().viewer(session)->rate.state.rate_estimate, start / 2);
    EXPECT_EQ(h.host().viewer(session)->sender.settings.pacing_rate, h.host().viewer(session)->rate.pace());
    EXPECT_FALSE(decide().force_keyframe);  // the request was taken
}

// The sender paces at the rate control's pace from admission on, whatever the rate settings.
TEST(HostMediaPacing, AdmissionPacesAtTheRateControlsPaceTable) {
    struct Case {
        const char* name;
        std::uint64_t start_rate;
        std::uint64_t ceiling;
        std::uint64_t pace;
    };
    const Case cases[] = {
        {"the default rates", 40'000'000, 40'000'000, 70'000'000},
        {"a low start", 4'000'000, 40'000'000, 7'000'000},
        {"a ceiling under the start", 40'000'000, 10'000'000, 17'500'000},
    };
    for (const Case& c : cases) {
        HostConfig config;
        config.rate.start_rate = c.start_rate;
        config.rate.bitrate_ceiling = c.ceiling;
        HostHarness h{config};
        const std::uint64_t id = h.admitted_account("192.168.1.90", Protocol::Ov1,
                                                    [](wire::Hello& hello) { hello.adaptive_rate = true; });
        const auto* v = h.host().viewer(h.session_of(id));
        ASSERT_NE(v, nullptr) << c.name;
        EXPECT_EQ(v->sender.settings.pacing_rate, c.pace) << c.name;
        EXPECT_EQ(v->sender.settings.pacing_rate, v->rate.pace()) << c.name;
    }
}

TEST_F(MediaFixture, Submissions) {
    h.ready(id);
    // A frame of 0 bytes goes as one empty data shard and two parity shards.
    const auto frame_id = h.host().submit_video(session, {}, true, h.now());
    ASSERT_TRUE(frame_id.has_value());
    EXPECT_EQ(h.host().viewer(session)->sender.sent_frames.at(*frame_id).shards.size(), 3u);
    const auto next = h.host().submit_video(session, Bytes(5000, 1), false, h.now());
    EXPECT_EQ(next, *frame_id + 1);
    // An unknown session: nothing, and no frame id used up.
    EXPECT_EQ(h.host().submit_video(session + 1, Bytes(10, 1), true, h.now()), std::nullopt);
    EXPECT_EQ(h.host().submit_video(session, Bytes(10, 1), false, h.now()), *frame_id + 2);
    h.pump();

    // Audio goes to a session with audio and a route; camera frames only to one that takes them.
    auto payloads = [&](std::uint64_t s) {  // sent, or queued behind the video
        const auto& sender = h.host().viewer(s)->sender;
        return sender.counters.stream_payloads_sent + sender.stream_queue.size();
    };
    const auto before_audio = payloads(session);
    h.advance(20 * kMs);
    h.host().submit_audio(session, Bytes(40, 2), 0, h.now());
    h.host().submit_camera(session, Bytes(100, 3), true, h.now());
    h.pump();
    EXPECT_EQ(payloads(session), before_audio + 1);
    EXPECT_EQ(h.host().viewer(session)->camera_frame_id, 0);
    const auto other = h.admitted_account("192.168.1.91");  // no audio asked
    h.ready(other);
    const auto other_session = h.session_of(other);
    const auto before = payloads(other_session);
    h.advance(20 * kMs);
    h.host().submit_audio(other_session, Bytes(40, 2), 0, h.now());
    h.pump();
    EXPECT_EQ(payloads(other_session), before);
}

}  // namespace
}  // namespace orbenvaile::session
