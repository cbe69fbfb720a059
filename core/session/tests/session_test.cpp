// Host and viewer machines together, one road each. A road that both protocol versions take is
// one test run on both.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "session_harness.hpp"

namespace orbenvaile::session::testing {
namespace {

constexpr std::uint64_t kMs = 1000;

// Runs until the viewer streams or closes (at most a few seconds of engine time).
void settle(SessionHarness& h) {
    for (int i = 0; i < 300 && !h.streaming() && !h.closed_reason(); ++i) h.advance(10 * kMs);
    h.advance(100 * kMs);  // a first datagram each way
}

void own_device(SessionHarness& h, Protocol protocol, const std::string& typed, password::Cost cost = kCheapCost) {
    h.set_owner(true);
    h.set_unattended(true);
    h.set_password("correct horse", cost);
    h.set_typed_password(typed);
    h.connect(h.account(protocol));
    settle(h);
}

// The host closes a viewer whose datagrams stopped exactly 10,000,001 µs after the last one.
void host_closes_silent_viewer_on_time(SessionHarness& h) {
    h.mute_viewer_datagrams(true);
    const std::uint64_t heard = h.host_heard_at();
    h.run_until(heard + 10'000'000);
    EXPECT_TRUE(h.host_events_of<host_out::ViewerClosed>().empty());
    h.run_until(heard + 10'000'001);
    const auto closed = h.host_events_of<host_out::ViewerClosed>();
    EXPECT_EQ(closed.size(), 1u) << "not closed at ten seconds";
    if (closed.size() != 1) return;
    EXPECT_EQ(closed[0].session, *h.session());
    EXPECT_EQ(closed[0].reason, "viewer went silent");
}

std::string version_name(const ::testing::TestParamInfo<Protocol>& info) {
    return info.param == Protocol::Ov1 ? "Ov1" : "Version3";
}

struct SessionRoad : ::testing::TestWithParam<Protocol> {
    SessionHarness h;
    Protocol protocol() const { return GetParam(); }
    bool ov1() const { return protocol() == Protocol::Ov1; }

    void settle() { testing::settle(h); }
    void streaming_guest() {
        h.host().set_guest_code("abcd-efgh");
        h.connect(h.guest("abcd-efgh", protocol()));
        settle();
        ASSERT_TRUE(h.streaming()) << h.closed_reason().value_or("");
    }
    void streaming_account() {
        h.connect(h.account(protocol()));
        settle();
        ASSERT_TRUE(h.streaming()) << h.closed_reason().value_or("");
    }
};

INSTANTIATE_TEST_SUITE_P(BothVersions, SessionRoad, ::testing::Values(Protocol::Ov1, Protocol::V3), version_name);

TEST_P(SessionRoad, GuestCodeIsAdmittedAndWelcomed) {
    streaming_guest();
    ASSERT_EQ(h.host_events_of<host_out::ApprovalRequested>().size(), 1u);  // a guest is always asked
    const auto ready = h.host_events_of<host_out::ViewerReady>();
    ASSERT_EQ(ready.size(), 1u);
    EXPECT_EQ(ready[0].viewer.guest_name, "Ann");
    EXPECT_EQ(h.viewer().session(), *h.session());
    // ov/1: the host's 1200 within the hello's limit; version 3: none negotiated, the default.
    EXPECT_EQ(h.viewer().datagram_payload_size(), 1166u);
}

TEST_P(SessionRoad, AWrongGuestCodeIsRefused) {
    h.host().set_guest_code("abcd-efgh");
    h.connect(h.guest("abcd-efgx", protocol()));
    settle();
    EXPECT_EQ(h.closed_reason(), "wrong guest code");
    EXPECT_TRUE(h.host_events_of<host_out::ViewerReady>().empty());
}

TEST_P(SessionRoad, AccountIsAdmittedAfterTheHostIsAsked) {
    streaming_account();
    EXPECT_EQ(h.host_events_of<host_out::ApprovalRequested>().size(), 1u);
}

TEST_P(SessionRoad, OwnDevicesPassword) {
    own_device(h, protocol(), "correct horse");
    ASSERT_TRUE(h.streaming()) << h.closed_reason().value_or("");
    EXPECT_TRUE(h.host_events_of<host_out::ApprovalRequested>().empty());  // unattended own device
}

TEST_P(SessionRoad, OwnDevicesPasswordAtTheDefaultCost) {
    own_device(h, protocol(), "correct horse", password::kCurrentCost);
    ASSERT_TRUE(h.streaming()) << h.closed_reason().value_or("");
}

TEST_P(SessionRoad, AWrongPasswordIsRefusedWithItsText) {
    own_device(h, protocol(), "battery staple");
    EXPECT_EQ(h.closed_reason(), ov1() ? "wrong own-devices password" : "wrong Quorel password");
}

TEST_P(SessionRoad, TheWelcomeTellsDisplaysAndStartsTheVideoPath) {
    streaming_guest();
    const auto& s = h.statuses();
    ASSERT_GE(s.size(), 2u);
    EXPECT_EQ(s.front(), ViewerStatus::connecting());
    EXPECT_EQ(s.back(), ViewerStatus::streaming());
    ASSERT_EQ(h.displays().size(), 1u);
    EXPECT_EQ(h.displays()[0].width, 1920);
}

TEST_P(SessionRoad, FramesArriveWholeAndInOrderThroughFivePercentLoss) {
    streaming_guest();
    h.to_viewer().set_loss(0.05);
    h.to_host().set_loss(0.05);
    std::mt19937 rng(3);
    std::vector<Bytes> sent;
    std::vector<std::uint32_t> ids;
    for (int i = 0; i < 60; ++i) {
        Bytes frame(i % 20 == 0 ? 30000 : 4000 + (i * 37) % 3000);
        for (auto& b : frame) b = static_cast<std::uint8_t>(rng());
        const auto id = h.send_frame(frame, i % 20 == 0);
        ASSERT_TRUE(id.has_value());
        ids.push_back(*id);
        sent.push_back(std::move(frame));
        h.advance(16 * kMs);
    }
    h.advance(1000 * kMs);
    const auto& got = h.frames();
    ASSERT_EQ(got.size(), sent.size());
    std::size_t repaired = 0;
    for (const auto& f : got) repaired += f.used_fec || f.used_retransmit;
    EXPECT_GT(repaired, 0u);  // the loss did hit
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].id, ids[i]) << i;  // every frame, in the order it was sent
        EXPECT_EQ(got[i].data, sent[i]) << i;
    }
    EXPECT_GT(h.viewer().bytes_received(), 60u * 4000u);
}

TEST_P(SessionRoad, InputArrivesSanitisedAtTheHost) {
    streaming_guest();
    h.viewer().send_message(wire::ControlMessage(wire::InputEvent(
        wire::Pointer{wire::PointerPhase::Down, wire::MouseButton::Left, 7.5, -2.0, 9, 0xFFFFFFFFu})));
    h.pump();
    const auto inputs = h.host_events_of<host_out::Input>();
    ASSERT_EQ(inputs.size(), 1u);
    const auto* p = std::get_if<model::InputEvent::Pointer>(&inputs[0].event.value);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->x, 1.0);
    EXPECT_EQ(p->y, 0.0);
    EXPECT_EQ(p->clicks, 3);
    EXPECT_EQ(p->modifiers, 0x9F0000u);
}

TEST_P(SessionRoad, AFileGoesInChunksAndIsAcknowledged) {
    streaming_account();
    Bytes data(300'000);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    const auto tag = h.send_file("report.pdf", data);
    h.pump();
    ASSERT_GT(h.file_progress().size(), 2u);  // progress while the window refills, then saved
    const auto& last = h.file_progress().back();
    EXPECT_EQ(last.tag, tag);
    EXPECT_EQ(last.saved_as, "report.pdf");
    EXPECT_EQ(last.sent, data.size());
    EXPECT_EQ(h.received_files().saved.at("report.pdf"), data);
    ASSERT_EQ(h.file_events().size(), 1u);
    const auto* received = std::get_if<model::HostEvent::FileReceived>(&h.file_events()[0].value);
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->path, "/Downloads/report.pdf");
}

TEST_P(SessionRoad, ViewerClosesAfterSixSecondsOfSilence) {
    streaming_guest();
    h.advance(1000 * kMs);  // a pong starts the watch
    h.mute_host(true);
    const std::uint64_t heard = h.viewer_heard_at();
    h.run_until(heard + 5'999'999);
    EXPECT_FALSE(h.closed_reason()) << *h.closed_reason();
    h.run_until(heard + 6'000'000);  // more than 5,999,999 µs after the host was last heard
    EXPECT_EQ(h.closed_reason(), "connection lost: the host stopped answering");
}

TEST_P(SessionRoad, HostClosesASilentViewer) {
    streaming_guest();
    host_closes_silent_viewer_on_time(h);
}

// With the clock stepped every 10 ms a timer the machine forgot to report would still fire, a few
// milliseconds late, and the road above would pass. Jumping from deadline to deadline, it is caught.
TEST(SessionHarnessCatches, ADeadlineTheHostDoesNotReport) {
    SessionHarness h;
    h.host().set_guest_code("abcd-efgh");
    h.connect(h.guest("abcd-efgh"));
    settle(h);
    ASSERT_TRUE(h.streaming());
    h.host().hide_deadline_for_testing(HostTimer::Silence);
    EXPECT_NONFATAL_FAILURE(host_closes_silent_viewer_on_time(h), "not closed at ten seconds");
}

}  // namespace
}  // namespace orbenvaile::session::testing
