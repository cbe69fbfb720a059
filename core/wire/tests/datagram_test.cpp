#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "orbenvaile/wire/datagram.hpp"

namespace orbenvaile::wire {
namespace {

Bytes seq(std::size_t n, std::uint8_t first = 0) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(first + i);
    return b;
}

std::vector<Datagram> one_of_each() {
    Datagram::Shard shard;
    shard.keyframe = true;
    shard.parity = false;
    shard.retransmitted = true;
    shard.reserved = 0x5A;
    shard.parity_count = 3;
    shard.frame_id = 0x01020304;
    shard.shard_index = 0xABCD;
    shard.data_shard_count = 7;
    shard.frame_length = 0xDEADBEEF;
    shard.capture_time_ms = 0xFFFFFFFF;
    shard.data = seq(33);

    Datagram::Shard empty_shard;
    empty_shard.parity = true;
    empty_shard.data_shard_count = 1;

    Datagram::StreamPayload audio;
    audio.stream = 1;
    audio.sequence = 65535;
    audio.capture_time_ms = 123456;
    audio.payload = seq(60, 9);

    Datagram::StreamPayload empty_payload;
    empty_payload.stream = 255;

    Datagram::Report report;
    report.burst_limited = true;
    report.hold_ms = 65535;
    report.frame_id = 1;
    report.frame_time_ms = 2;
    report.bytes_received = 3;
    report.counter = 4;
    report.viewer_time_ms = 5;
    report.burst_bytes = 6;
    report.burst_ms = 7;

    return {
        shard,
        empty_shard,
        Datagram::Heartbeat{0x80000001},
        audio,
        empty_payload,
        Datagram::Nack{42, NackPositions(std::vector<std::uint16_t>{0, 1, 0xFFFF, 0x1234})},
        Datagram::Nack{43, NackPositions()},
        Datagram::KeyframeRequest{0xFEDCBA98},
        report,
        Datagram::Report{},
        Datagram::Keepalive{0x0102030405060708ULL},
    };
}

TEST(Datagram, EveryKindRoundTrips) {
    for (const Datagram& d : one_of_each()) {
        const Bytes wire = datagram::encode(d);
        EXPECT_EQ(wire.size(), datagram::encoded_size(d));
        EXPECT_EQ(wire[0], static_cast<std::uint8_t>(d.type()));
        const auto parsed = datagram::parse(wire);
        ASSERT_TRUE(parsed.has_value()) << "type " << int(wire[0]);
        EXPECT_EQ(*parsed, d) << "type " << int(wire[0]);
        // A parsed value re-encodes to the same bytes.
        EXPECT_EQ(datagram::encode(*parsed), wire) << "type " << int(wire[0]);
    }
}

TEST(Datagram, ParsedPartsAreViewsIntoTheInput) {
    const Bytes wire = datagram::encode(Datagram::StreamPayload{3, 9, 10, seq(5)});
    const auto parsed = datagram::parse(wire);
    ASSERT_TRUE(parsed);
    const auto* s = parsed->get_if<Datagram::StreamPayload>();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->payload.is_view());
    EXPECT_EQ(s->payload.view().data(), wire.data() + 8);

    const Bytes nack = datagram::encode(Datagram::Nack{1, NackPositions(std::vector<std::uint16_t>{5, 6})});
    const auto pn = datagram::parse(nack);
    ASSERT_TRUE(pn);
    EXPECT_TRUE(pn->get_if<Datagram::Nack>()->positions.is_raw());
    EXPECT_EQ(pn->get_if<Datagram::Nack>()->positions.raw_bytes().data(), nack.data() + 8);
}

TEST(Datagram, ExactBytesOfEachKind) {
    struct Row {
        const char* name;
        Datagram value;
        Bytes expected;
    };
    Datagram::Shard shard;
    shard.keyframe = true;
    shard.parity = true;
    shard.parity_count = 2;
    shard.frame_id = 0x11223344;
    shard.shard_index = 0x0506;
    shard.data_shard_count = 0x0708;
    shard.frame_length = 0x090A0B0C;
    shard.capture_time_ms = 0x0D0E0F10;
    shard.data = Bytes{0xAA, 0xBB};
    const std::vector<Row> rows = {
        {"shard", shard, {1, 3, 0, 2, 0x11, 0x22, 0x33, 0x44, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0xAA, 0xBB}},
        {"heartbeat", Datagram::Heartbeat{0x01020304}, {2, 0, 0, 0, 1, 2, 3, 4}},
        {"stream", Datagram::StreamPayload{255, 0x0102, 0x03040506, Bytes{7}}, {3, 255, 1, 2, 3, 4, 5, 6, 7}},
        {"nack", Datagram::Nack{0x0A0B0C0D, NackPositions(std::vector<std::uint16_t>{0x0102, 0x0304})},
         {16, 0, 0, 2, 0x0A, 0x0B, 0x0C, 0x0D, 1, 2, 3, 4}},
        {"keyframe request", Datagram::KeyframeRequest{0x01020304}, {17, 0, 0, 0, 1, 2, 3, 4}},
        {"report",
         Datagram::Report{true, 0x0102, 0x03040506, 0x0708090A, 0x0B0C0D0E, 0x0F101112, 0x13141516, 0x1718191A,
                          0x1B1C},
         {18, 1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27,
          28, 0, 0}},
        {"keepalive", Datagram::Keepalive{0x0102030405060708ULL}, {19, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
    };
    for (const Row& r : rows) EXPECT_EQ(datagram::encode(r.value), r.expected) << r.name;
}

// Each row: input bytes and whether they parse.
TEST(Datagram, LengthAndTypeChecks) {
    struct Row {
        std::string name;
        Bytes input;
        bool parses;
    };
    auto of = [](std::uint8_t type, std::size_t size) {
        Bytes b(size, 0);
        if (size > 0) b[0] = type;
        return b;
    };
    auto nack = [](std::uint16_t count, std::size_t size) {
        Bytes b(size, 0);
        b[0] = 16;
        be::store<std::uint16_t>(b.data() + 2, count);
        return b;
    };
    std::vector<Row> rows = {
        {"empty", {}, false},
        {"type 0", of(0, 40), false},
        {"type 4", of(4, 40), false},
        {"type 15", of(15, 40), false},
        {"type 20", of(20, 40), false},
        {"type 255", of(255, 40), false},
        {"shard 19", of(1, 19), false},
        {"shard 20", of(1, 20), true},
        {"heartbeat 7", of(2, 7), false},
        {"heartbeat 8", of(2, 8), true},
        {"stream 7", of(3, 7), false},
        {"stream 8", of(3, 8), true},
        {"keyframe request 7", of(17, 7), false},
        {"keyframe request 8", of(17, 8), true},
        {"report 31", of(18, 31), false},
        {"report 32", of(18, 32), true},
        {"report 40", of(18, 40), true},
        {"keepalive 11", of(19, 11), false},
        {"keepalive 12", of(19, 12), true},
        {"nack 7", nack(0, 7), false},
        {"nack count 0 in 8", nack(0, 8), true},
        {"nack count 3 in 13", nack(3, 13), false},
        {"nack count 3 in 14", nack(3, 14), true},
        {"nack count 3 in 15", nack(3, 15), true},
        {"nack count 65535 in 100", nack(65535, 100), false},
    };
    for (std::uint8_t t : {1, 2, 3, 16, 17, 18, 19}) rows.push_back({"single byte " + std::to_string(t), {t}, false});
    for (const Row& r : rows) EXPECT_EQ(datagram::parse(r.input).has_value(), r.parses) << r.name;
}

TEST(Datagram, NackTakesExactlyCountEntries) {
    Bytes b = {16, 0, 0, 3, 0, 0, 0, 9, 0, 1, 0, 2, 0x12, 0x34, 0xEE};
    const auto d = datagram::parse(b);
    ASSERT_TRUE(d);
    const auto* n = d->get_if<Datagram::Nack>();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->frame_id, 9u);
    EXPECT_EQ(n->positions.to_vector(), (std::vector<std::uint16_t>{1, 2, 0x1234}));
    // The ignored byte does not come back.
    EXPECT_EQ(datagram::encode(*d), Bytes(b.begin(), b.end() - 1));
}

TEST(Datagram, FlagsAndReservedBytesAreRead) {
    Bytes shard(20, 0);
    shard[0] = 1;
    shard[1] = 0x07;
    shard[2] = 0x99;
    const auto all = datagram::parse(shard);
    const auto* s = all->get_if<Datagram::Shard>();
    EXPECT_TRUE(s->keyframe && s->parity && s->retransmitted);
    EXPECT_EQ(s->reserved, 0x99);
    EXPECT_TRUE(s->data.empty());

    shard[1] = 0xF8;
    const auto none = datagram::parse(shard);
    s = none->get_if<Datagram::Shard>();
    EXPECT_FALSE(s->keyframe || s->parity || s->retransmitted);

    Bytes report(32, 0);
    report[0] = 18;
    report[1] = 0xFF;
    report[30] = 0xAB;
    EXPECT_TRUE(datagram::parse(report).value().get_if<Datagram::Report>()->burst_limited);
    report[1] = 0xFE;
    EXPECT_FALSE(datagram::parse(report).value().get_if<Datagram::Report>()->burst_limited);

    const Bytes heartbeat = {2, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0};
    const auto h = datagram::parse(heartbeat);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->get_if<Datagram::Heartbeat>()->highest_frame_id, 256u);
}

}  // namespace
}  // namespace orbenvaile::wire
