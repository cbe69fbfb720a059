#include "orbenvaile/transport/datagram_seal.hpp"

#include <gtest/gtest.h>

namespace orbenvaile::transport {
namespace {

using crypto::Secret;

constexpr std::uint64_t kSession = 0x0102030405060708;

Secret<32> key_of(std::uint8_t b) {
    std::array<std::uint8_t, 32> a;
    a.fill(b);
    return Secret<32>(a);
}

// The host's and the viewer's seals of one session.
struct Pair {
    DatagramSeal host{key_of(1), key_of(2), kSession, Direction::FromHost};
    DatagramSeal viewer{key_of(2), key_of(1), kSession, Direction::FromViewer};
};

// A packet from the host at any counter, built from the wire format directly.
Bytes host_packet(std::uint64_t counter, ByteView plaintext = as_bytes("shard")) {
    Bytes p{2};
    be::append<std::uint64_t>(p, kSession);
    p.push_back(0);
    be::append<std::uint64_t>(p, counter);
    std::array<std::uint8_t, 12> nonce{};
    be::store<std::uint64_t>(nonce.data() + 4, counter);
    const Bytes sealed = crypto::chacha20poly1305_seal(key_of(1).view(), nonce, ByteView(p).first(10), plaintext);
    p.insert(p.end(), sealed.begin(), sealed.end());
    return p;
}

TEST(DatagramSeal, ReplayWindowTable) {
    Pair s;
    struct Row {
        const char* what;
        std::uint64_t counter;
        bool tamper;
        OpenKind want;
    };
    const Row rows[] = {
        {"first", 5000, false, OpenKind::Opened},
        {"oldest in the window", 3977, false, OpenKind::Opened},
        {"just outside the window", 3976, false, OpenKind::Rejected},
        {"replay of the oldest", 3977, false, OpenKind::Rejected},
        {"replay of the newest", 5000, false, OpenKind::Rejected},
        {"late but unseen", 4999, false, OpenKind::Opened},
        {"counter zero", 0, false, OpenKind::Rejected},
        {"bad tag ahead", 5100, true, OpenKind::Rejected},
        {"bad tag left the window alone", 5100, false, OpenKind::Opened},
        {"bad tag on an unseen late counter", 5050, true, OpenKind::Rejected},
        {"the real late counter still opens", 5050, false, OpenKind::Opened},
        {"jump of 2000", 7100, false, OpenKind::Opened},
        // 6124 shares its window bit with 5100; it opens because the jump cleared the whole window.
        {"aliased bit after the jump", 6124, false, OpenKind::Opened},
        {"one below", 7099, false, OpenKind::Opened},
        {"one above", 7101, false, OpenKind::Opened},
        {"one above cleared nothing", 7099, false, OpenKind::Rejected},
        {"replay after the jump", 6124, false, OpenKind::Rejected},
    };
    for (const Row& r : rows) {
        Bytes p = host_packet(r.counter);
        if (r.tamper) p.back() ^= 1;
        const std::uint64_t highest = s.viewer.highest();
        EXPECT_EQ(s.viewer.open(p).kind, r.want) << r.what;
        if (r.want == OpenKind::Rejected) {
            EXPECT_EQ(s.viewer.highest(), highest) << r.what;
        }
    }
}

// Counters up to 1023 below are all remembered individually, across word boundaries.
TEST(DatagramSeal, ShortJumpsClearOnlySkippedCounters) {
    Pair s;
    for (std::uint64_t c : {1, 2, 3, 64, 65, 200}) ASSERT_EQ(s.viewer.open(host_packet(c)).kind, OpenKind::Opened);
    for (std::uint64_t c : {1, 2, 3, 64, 65, 200}) EXPECT_EQ(s.viewer.open(host_packet(c)).kind, OpenKind::Rejected) << c;
    for (std::uint64_t c : {4, 63, 66, 127, 128, 199}) EXPECT_EQ(s.viewer.open(host_packet(c)).kind, OpenKind::Opened) << c;
    // 1025 re-uses counter 1's bit; the skipped 201..1024 are forgotten, older ones are kept.
    EXPECT_EQ(s.viewer.open(host_packet(1025)).kind, OpenKind::Opened);
    EXPECT_EQ(s.viewer.open(host_packet(1)).kind, OpenKind::Rejected);   // outside the window
    EXPECT_EQ(s.viewer.open(host_packet(2)).kind, OpenKind::Rejected);   // oldest in the window, seen
    EXPECT_EQ(s.viewer.open(host_packet(65)).kind, OpenKind::Rejected);  // seen
    EXPECT_EQ(s.viewer.open(host_packet(201)).kind, OpenKind::Opened);
}

TEST(DatagramSeal, SealOpenAndSizes) {
    Pair s;
    const Bytes first = s.host.seal(as_bytes("hello"));
    ASSERT_EQ(first.size(), 5 + kSealOverhead);
    EXPECT_EQ(be::u64(first.data() + 10), 1u);
    EXPECT_EQ(first, host_packet(1, as_bytes("hello")));

    auto got = s.viewer.open(first);
    ASSERT_EQ(got.kind, OpenKind::Opened);
    EXPECT_EQ(as_text(got.plaintext), "hello");
    EXPECT_EQ(s.viewer.open(first).kind, OpenKind::Rejected);  // delivered twice

    const Bytes empty = s.host.seal({});
    ASSERT_EQ(empty.size(), 34u);
    EXPECT_EQ(s.viewer.open(ByteView(empty).first(33)).kind, OpenKind::Rejected);
    EXPECT_EQ(s.viewer.open(empty).kind, OpenKind::Opened);

    // A valid packet in the other direction's header: the host never opens its own.
    EXPECT_EQ(s.host.open(s.host.seal(as_bytes("x"))).kind, OpenKind::Rejected);
    const Bytes from_viewer = s.viewer.seal(as_bytes("ack"));
    EXPECT_EQ(as_text(s.host.open(from_viewer).plaintext), "ack");
}

// Sealing and opening where the datagram lies give the bytes the copying forms give; a packet that
// fails to open is left exactly as it came, and a replay is still refused.
TEST(DatagramSeal, InPlaceAgreesWithCopyingTable) {
    const std::size_t sizes[] = {0, 1, 5, kMaxDatagram - kSealOverhead};
    Pair s;
    std::uint64_t counter = 0;
    for (const std::size_t n : sizes) {
        Bytes plain(n);
        for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<std::uint8_t>(i * 7 + n);
        Bytes laid(kSealOverhead + n, 0xcc);
        std::copy(plain.begin(), plain.end(), laid.begin() + kSealHeadroom);
        s.host.seal_in_place(laid);
        EXPECT_EQ(laid, host_packet(++counter, plain)) << n;

        Bytes forged = laid;
        forged[kSealHeadroom + n / 2] ^= 0x20;
        const Bytes forged_copy = forged;
        EXPECT_EQ(s.viewer.open_in_place(forged).kind, OpenKind::Rejected) << n;
        EXPECT_EQ(forged, forged_copy) << n;

        Bytes replay = laid;
        const auto opened = s.viewer.open_in_place(laid);
        ASSERT_EQ(opened.kind, OpenKind::Opened) << n;
        EXPECT_TRUE(std::equal(opened.plaintext.begin(), opened.plaintext.end(), plain.begin(), plain.end())) << n;
        EXPECT_EQ(opened.plaintext.data(), laid.data() + kSealHeadroom) << n;
        EXPECT_EQ(s.viewer.open_in_place(replay).kind, OpenKind::Rejected) << n;
        EXPECT_EQ(s.viewer.open(replay).kind, OpenKind::Rejected) << n;
    }
    // The copying and in-place forms share one counter.
    const Bytes next = s.host.seal(as_bytes("x"));
    EXPECT_EQ(be::u64(next.data() + 10), counter + 1);
}

TEST(DatagramSeal, BareAcknowledgement) {
    Pair s;
    Bytes ack{3};
    be::append<std::uint64_t>(ack, kSession);
    ack.push_back(1);  // the viewer's own direction
    EXPECT_EQ(s.viewer.open(ack).kind, OpenKind::Bare);
    EXPECT_EQ(s.host.open(ack).kind, OpenKind::Rejected);
    Bytes other_session = ack;
    other_session[8] ^= 1;
    EXPECT_EQ(s.viewer.open(other_session).kind, OpenKind::Rejected);
    EXPECT_EQ(s.viewer.open(ByteView(ack).first(9)).kind, OpenKind::Rejected);
}

TEST(DatagramSeal, PathPackets) {
    const Bytes key(20, 0x33), bind_key(32, 0x44), wrong(32, 0x45);
    std::array<std::uint8_t, kRelayTicket> ticket;
    ticket.fill(0x55);
    std::array<std::uint8_t, kRefreshValue> value;
    value.fill(0x66);
    struct Row {
        const char* what;
        PathAuth auth;
        ByteView key;
        std::uint8_t cls;
        std::size_t size;
    };
    Row rows[] = {
        {"probe", ProbeAuth{crypto::SecretBytes(key)}, key, 1, 34},
        {"relay bind", RelayBindAuth{ticket, crypto::SecretBytes(bind_key)}, bind_key, 4, 102},
        {"relay refresh", RelayRefreshAuth{crypto::SecretBytes(bind_key), value}, bind_key, 5, 66},
    };
    for (Row& r : rows) {
        DatagramSeal seal(key_of(1), key_of(2), kSession, Direction::FromViewer, std::move(r.auth));
        auto a = seal.path_packet(1'700'000'000'000);
        auto b = seal.path_packet(1'700'000'000'000);       // same millisecond
        auto c = seal.path_packet(1'600'000'000'000);       // the wall clock stepped back
        ASSERT_TRUE(a && b && c) << r.what;
        EXPECT_EQ(a->size(), r.size) << r.what;
        EXPECT_EQ((*a)[0], r.cls);
        EXPECT_TRUE(std::equal(a->begin() + 1, a->begin() + 10, seal.send_header().begin() + 1));
        EXPECT_EQ(be::u64(a->data() + 10), 1'700'000'000'000u);
        EXPECT_EQ(be::u64(b->data() + 10), 1'700'000'000'001u);
        EXPECT_EQ(be::u64(c->data() + 10), 1'700'000'000'002u);
        EXPECT_TRUE(path_packet_valid(*a, r.key)) << r.what;
        EXPECT_FALSE(path_packet_valid(*a, wrong)) << r.what;
        EXPECT_FALSE(path_packet_valid(ByteView(*a).first(r.size - 1), r.key)) << r.what;
        // MAC-only packets are not datagrams: a peer's seal refuses them.
        DatagramSeal host(key_of(2), key_of(1), kSession, Direction::FromHost);
        EXPECT_EQ(host.open(*a).kind, OpenKind::Rejected) << r.what;
    }
    DatagramSeal none(key_of(1), key_of(2), kSession, Direction::FromHost);
    EXPECT_FALSE(none.path_packet(5));
}

}  // namespace
}  // namespace orbenvaile::transport
