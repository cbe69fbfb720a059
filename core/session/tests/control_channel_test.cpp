#include "orbenvaile/session/control_channel.hpp"

#include <gtest/gtest.h>

namespace orbenvaile::session {
namespace {

using Kind = ControlChannel::ReadResult::Kind;
using crypto::Secret;

Secret<32> key_of(std::uint8_t b) {
    std::array<std::uint8_t, 32> a;
    a.fill(b);
    return Secret<32>(a);
}

Bytes header(std::uint32_t len) {
    Bytes h;
    be::append<std::uint32_t>(h, len);
    return h;
}

// A host and a viewer channel wired to each other with keys installed.
struct SealedPair {
    ControlChannel host, viewer;
    SealedPair() {
        host.install_keys(key_of(1), key_of(2));
        viewer.install_keys(key_of(2), key_of(1));
    }
    // Moves what `from` wrote into `to`.
    static void carry(ControlChannel& from, ControlChannel& to) { to.receive(from.take_write_bytes()); }
};

TEST(ControlChannel, OversizedHeaderFailsBeforePayload) {
    ControlChannel c;
    c.receive(header(8193));
    const auto r = c.read_frame();
    EXPECT_EQ(r.kind, Kind::Failed);
    EXPECT_EQ(r.reason, kMalformedControlMessage);

    ControlChannel ok;
    ok.receive(header(8192));
    EXPECT_EQ(ok.read_frame().kind, Kind::NeedMore);
    ok.receive(Bytes(8192, ' '));
    EXPECT_EQ(ok.read_frame().kind, Kind::Message);
}

TEST(ControlChannel, LimitsPerStage) {
    ControlChannel c;
    EXPECT_EQ(c.limit(), 8192u);
    c.install_keys(key_of(1), key_of(2));
    EXPECT_EQ(c.limit(), 8208u);
    EXPECT_EQ(kLimitKeyedAccount, 24592u);
    EXPECT_EQ(kLimitAdmitted, 1048592u);
}

TEST(ControlChannel, PlainFramesSplitAndJoined) {
    ControlChannel a, b;
    a.send_json(R"({"one":1})");
    a.send_json(R"({"two":2})");
    const Bytes wire = a.take_write_bytes();
    EXPECT_TRUE(a.take_write_bytes().empty());
    // The first 5 bytes: a header and one payload byte.
    b.receive(ByteView(wire).first(5));
    EXPECT_EQ(b.read_frame().kind, Kind::NeedMore);
    b.receive(ByteView(wire).subspan(5));
    auto r1 = b.read_frame();
    auto r2 = b.read_frame();
    EXPECT_EQ(r1.kind, Kind::Message);
    EXPECT_EQ(r1.payload, R"({"one":1})");
    EXPECT_EQ(r2.payload, R"({"two":2})");
    EXPECT_EQ(b.read_frame().kind, Kind::NeedMore);
}

TEST(ControlChannel, EmptyFrameIsMalformed) {
    ControlChannel c;
    c.receive(header(0));
    EXPECT_EQ(c.read_frame().reason, kMalformedControlMessage);
}

TEST(ControlChannel, FirstSealedFrameUsesCounterOne) {
    SealedPair p;
    p.host.send_json("{}");
    const Bytes wire = p.host.take_write_bytes();
    ASSERT_EQ(wire.size(), 4u + 2 + 16);
    std::array<std::uint8_t, 12> nonce{};
    nonce[11] = 1;
    auto opened = crypto::chacha20poly1305_open(key_of(1).view(), nonce, {}, ByteView(wire).subspan(4));
    ASSERT_TRUE(opened);
    EXPECT_EQ(as_text(*opened), "{}");
}

TEST(ControlChannel, SealedRoundTripReplayAndWrongKey) {
    SealedPair p;
    p.host.send_json(R"({"a":1})");
    p.host.send_json(R"({"b":2})");
    const Bytes wire = p.host.take_write_bytes();
    p.viewer.receive(wire);
    EXPECT_EQ(p.viewer.read_frame().payload, R"({"a":1})");
    EXPECT_EQ(p.viewer.read_frame().payload, R"({"b":2})");
    // The same bytes again: the receive counter has moved on.
    p.viewer.receive(ByteView(wire).first(wire.size() / 2));
    auto replay = p.viewer.read_frame();
    EXPECT_EQ(replay.kind, Kind::Failed);
    EXPECT_EQ(replay.reason, kControlAuthFailed);

    // A frame sealed with the other direction's key.
    SealedPair q;
    q.viewer.send_json(R"({"c":3})");
    q.viewer.receive(q.viewer.take_write_bytes());
    EXPECT_EQ(q.viewer.read_frame().reason, kControlAuthFailed);

    // Shorter than a tag.
    SealedPair s;
    s.viewer.receive(header(15));
    s.viewer.receive(Bytes(15, 0));
    EXPECT_EQ(s.viewer.read_frame().reason, kControlAuthFailed);
}

TEST(ControlChannel, FailedFrameDoesNotAdvanceCounter) {
    SealedPair p;
    p.host.send_json(R"({"a":1})");
    Bytes good = p.host.take_write_bytes();
    Bytes bad = good;
    bad.back() ^= 1;
    p.viewer.receive(bad);
    EXPECT_EQ(p.viewer.read_frame().kind, Kind::Failed);
    p.viewer.receive(good);
    EXPECT_EQ(p.viewer.read_frame().payload, R"({"a":1})");
}

TEST(ControlChannel, RelayVerdicts) {
    struct Row {
        std::uint8_t verdict;
        Kind kind;
        std::string_view reason;
    };
    const Row rows[] = {
        {1, Kind::RelayAccepted, ""},
        {0, Kind::Failed, kRelayUnknownHost},
        {2, Kind::Failed, kRelayClosed},
        {255, Kind::Failed, kRelayClosed},
    };
    for (const Row& r : rows) {
        ControlChannel c;
        c.expect_relay_verdict();
        EXPECT_EQ(c.read_frame().kind, Kind::NeedMore);
        Bytes in{r.verdict};
        const Bytes frame = header(2);
        in.insert(in.end(), frame.begin(), frame.end());
        in.push_back('{');
        in.push_back('}');
        c.receive(in);
        auto got = c.read_frame();
        EXPECT_EQ(got.kind, r.kind) << int(r.verdict);
        EXPECT_EQ(got.reason, r.reason);
        if (r.kind == Kind::RelayAccepted) {
            EXPECT_EQ(c.read_frame().payload, "{}");
        }
    }
}

TEST(ControlChannel, CloseReasonDiscardsAndSilences) {
    ControlChannel c;
    c.receive(header(2));
    c.receive(as_bytes("{}"));
    c.set_close_reason("version mismatch");
    EXPECT_EQ(c.read_frame().kind, Kind::NeedMore);
    EXPECT_EQ(c.buffered_read_bytes(), 0u);
    c.send_json("{}");
    EXPECT_TRUE(c.take_write_bytes().empty());

    ControlChannel b;
    b.receive(header(2));
    b.receive(as_bytes("{}"));
    b.mark_broken();
    EXPECT_EQ(b.read_frame().kind, Kind::NeedMore);
}

// Many small frames in one read are taken out without moving the rest of the buffer for each:
// the work stays in proportion to the bytes read, not to their square.
TEST(ControlChannelReading, ManyFramesInOneReadMoveEachByteAtMostOnce) {
    ControlChannel writer;
    for (int i = 0; i < 120'000; ++i) writer.send_json("{}");
    const Bytes bytes = writer.take_write_bytes();
    ControlChannel reader;
    reader.receive(ByteView(bytes).first(bytes.size() / 2));
    std::size_t frames = 0;
    while (reader.read_frame().kind == ControlChannel::ReadResult::Kind::Message) ++frames;
    reader.receive(ByteView(bytes).subspan(bytes.size() / 2));
    while (reader.read_frame().kind == ControlChannel::ReadResult::Kind::Message) ++frames;
    EXPECT_EQ(frames, 120'000u);
    EXPECT_EQ(reader.buffered_read_bytes(), 0u);
    EXPECT_LE(reader.moved_bytes_for_testing(), bytes.size());
}

}  // namespace
}  // namespace orbenvaile::session
