// The test relay on its own, driven byte by byte with plain sockets: what it accepts, what it
// refuses and where it sends what it forwards.
#include "orbenvaile/testing/relay.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/session/relay.hpp"
#include "orbenvaile/transport/datagram_seal.hpp"

namespace orbenvaile::testing {
namespace {

using namespace std::chrono_literals;

// A blocking socket with a two-second receive limit, so a missing answer fails the test.
struct Socket {
    int fd = -1;
    Socket(int type, std::uint16_t port) : fd(::socket(AF_INET, type, 0)) {
        timeval limit{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        at.sin_port = htons(port);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    }
    ~Socket() { ::close(fd); }
    void send(ByteView b) { ASSERT_EQ(::send(fd, b.data(), b.size(), MSG_NOSIGNAL), static_cast<ssize_t>(b.size())); }
    // Exactly n bytes of a stream, or fewer when it ended or the limit passed.
    Bytes read(std::size_t n) {
        Bytes out;
        std::uint8_t buffer[4096];
        while (out.size() < n) {
            const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, n - out.size()), 0);
            if (got <= 0) break;
            out.insert(out.end(), buffer, buffer + got);
        }
        return out;
    }
    std::optional<Bytes> datagram() {
        std::uint8_t buffer[2048];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0) return std::nullopt;
        return Bytes(buffer, buffer + got);
    }
};

struct Host {
    crypto::P256PrivateKey key = crypto::P256PrivateKey::generate();
    session::RegistrationSigner signer() {
        session::RegistrationSigner s;
        s.public_key = key.public_key();
        s.sign = [this](ByteView m) -> Result<session::Signature64, std::string> { return key.sign(m); };
        return s;
    }
    crypto::Hash32 id() { return crypto::sha256(key.public_key()); }
};

std::uint64_t wall_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

struct RelayTest : ::testing::Test {
    TestRelay relay;
    Host host;

    // Registers `host` on a new connection and returns the notice key the answer carries.
    std::optional<crypto::Secret<32>> register_on(Socket& s, std::uint64_t timestamp_ms = wall_ms()) {
        const auto key = relay.public_key();
        auto message = session::build_registration(key, host.signer(), std::string("u1"), timestamp_ms);
        EXPECT_TRUE(message.ok());
        s.send(message->bytes);
        const Bytes answer = s.read(session::kRegistrationAnswerSize);
        return session::open_registration_answer(message->seal_key, host.id(), answer);
    }

    static Bytes bind_packet(std::uint64_t session, const session::RelayTicket& t) {
        transport::DatagramSeal seal(crypto::Secret<32>{}, crypto::Secret<32>{}, session, transport::Direction::FromViewer,
                                     transport::RelayBindAuth{t.ticket, crypto::SecretBytes(t.bind_key.view())});
        return *seal.path_packet(wall_ms());
    }
    static Bytes refresh_packet(std::uint64_t session, ByteView key, const crypto::Hash32& value) {
        transport::RelayRefreshAuth auth{crypto::SecretBytes(key), value};
        transport::DatagramSeal seal(crypto::Secret<32>{}, crypto::Secret<32>{}, session, transport::Direction::FromHost,
                                     std::move(auth));
        return *seal.path_packet(wall_ms());
    }
    static Bytes sealed(std::uint64_t session, transport::Direction from, std::uint8_t fill) {
        const crypto::Secret<32> key(crypto::sha256(as_bytes("k")));
        transport::DatagramSeal seal(key, key, session, from);
        return seal.seal(Bytes(40, fill));
    }
};

TEST_F(RelayTest, RegistrationsAreCheckedBeforeTheyAreAnswered) {
    {
        Socket s(SOCK_STREAM, relay.port());
        EXPECT_TRUE(register_on(s).has_value());
    }
    {
        Socket s(SOCK_STREAM, relay.port());
        EXPECT_FALSE(register_on(s, wall_ms() - 400'000).has_value());  // stale
    }
    {
        // Sealed for another relay's key: it cannot be opened.
        Socket s(SOCK_STREAM, relay.port());
        const auto other = crypto::x25519_generate();
        auto message = session::build_registration(other.public_key, host.signer(), std::string("u1"), wall_ms());
        s.send(message->bytes);
        EXPECT_TRUE(s.read(1).empty());
    }
    ASSERT_TRUE(relay.wait([](const TestRelayCounts& c) { return c.refused_registrations == 2; }));
    EXPECT_EQ(relay.counts().registrations, 1u);
    EXPECT_EQ(relay.refusals(), (std::vector<std::string>{"the registration's time is not fresh",
                                                          "the registration does not open"}));
}

TEST_F(RelayTest, AViewerIsJoinedToTheHostThroughANotice) {
    Socket unknown(SOCK_STREAM, relay.port());
    Bytes preamble{'Q', 'L', 'V', '1'};
    const auto id = host.id();
    preamble.insert(preamble.end(), id.begin(), id.end());
    unknown.send(preamble);
    EXPECT_EQ(unknown.read(2), Bytes{0});  // told 0, then closed

    Socket registration(SOCK_STREAM, relay.port());
    const auto notice_key = register_on(registration);
    ASSERT_TRUE(notice_key.has_value());
    relay.set_reported_viewer_address("203.0.113.9");
    Socket viewer(SOCK_STREAM, relay.port());
    viewer.send(preamble);
    Bytes notice;
    while (notice.empty() || notice[0] == 0) notice = registration.read(1);  // keep-alives first
    const Bytes rest = registration.read(session::kNoticeSize - 1);
    notice.insert(notice.end(), rest.begin(), rest.end());
    ASSERT_TRUE(session::notice_is_authentic(*notice_key, notice));
    const Bytes address(notice.begin() + 17, notice.begin() + 33);
    EXPECT_EQ(address, (Bytes{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 203, 0, 113, 9}));

    Socket join(SOCK_STREAM, relay.port());
    Bytes request{'Q', 'L', 'A', '1'};
    request.insert(request.end(), notice.begin() + 1, notice.begin() + 17);
    join.send(request);
    EXPECT_EQ(viewer.read(1), Bytes{1});
    EXPECT_EQ(join.read(1), Bytes{1});
    const Bytes hello{'h', 'e', 'l', 'l', 'o'};
    viewer.send(hello);
    EXPECT_EQ(join.read(5), hello);
    join.send(Bytes{'h', 'i'});
    EXPECT_EQ(viewer.read(2), (Bytes{'h', 'i'}));
}

// A relay that holds viewers for hosts not registered yet: one whose host registers meanwhile is
// noticed to it as any viewer is; one whose host never comes is told 0 once the hold has passed.
TEST(RelayHold, AHeldViewerGoesOnOnceItsHostRegistersOrIsToldNoAfterTheHold) {
    TestRelayOptions o;
    o.unknown_host_hold_ms = 300;
    TestRelay relay(o);
    Host host;
    Bytes preamble{'Q', 'L', 'V', '1'};
    const auto id = host.id();
    preamble.insert(preamble.end(), id.begin(), id.end());

    Socket nobody(SOCK_STREAM, relay.port());
    Bytes other{'Q', 'L', 'V', '1'};
    other.resize(4 + 32, 7);
    nobody.send(other);
    EXPECT_EQ(nobody.read(2), Bytes{0}) << "told no after the hold, then closed";

    Socket viewer(SOCK_STREAM, relay.port());
    viewer.send(preamble);
    Socket registration(SOCK_STREAM, relay.port());
    const auto key = relay.public_key();
    auto message = session::build_registration(key, host.signer(), std::string("u1"), wall_ms());
    ASSERT_TRUE(message.ok());
    registration.send(message->bytes);
    const auto notice_key = session::open_registration_answer(message->seal_key, host.id(),
                                                              registration.read(session::kRegistrationAnswerSize));
    ASSERT_TRUE(notice_key.has_value());
    Bytes notice;
    // Keep-alives first, one a second; a read that times out ends the wait.
    for (int i = 0; i < 5 && (notice.empty() || notice[0] == 0); ++i) {
        notice = registration.read(1);
        if (notice.empty()) break;
    }
    ASSERT_EQ(notice, Bytes{3}) << "the held viewer was not noticed to its host";
    const Bytes rest = registration.read(session::kNoticeSize - 1);
    notice.insert(notice.end(), rest.begin(), rest.end());
    EXPECT_TRUE(session::notice_is_authentic(*notice_key, notice));
    const auto counts = relay.counts();
    EXPECT_EQ(counts.unknown_hosts, 1u);
    EXPECT_EQ(counts.notices, 1u);
}

// A viewer binds its end with the ticket, the host its end with its refresh packets; then sealed
// datagrams go across by direction. The viewer holds the bind key, which makes no refresh.
TEST_F(RelayTest, DatagramsFollowBindAndRefreshAndTheBindKeyForgesNothing) {
    Socket registration(SOCK_STREAM, relay.port());
    const auto notice_key = register_on(registration);
    ASSERT_TRUE(notice_key.has_value());
    const std::uint64_t session = 77;
    const auto ticket = session::RelayTicket::issue(*notice_key, session, wall_ms());
    Socket viewer(SOCK_DGRAM, relay.port());
    Socket host_end(SOCK_DGRAM, relay.port());

    // A ticket for another session is refused; the right one is answered bare.
    viewer.send(bind_packet(session + 1, ticket));
    viewer.send(bind_packet(session, ticket));
    const auto bare = viewer.datagram();
    ASSERT_TRUE(bare.has_value());
    ASSERT_EQ(bare->size(), 10u);
    EXPECT_EQ((*bare)[0], 3);
    EXPECT_EQ(be::u64(bare->data() + 1), session);
    EXPECT_EQ((*bare)[9], 1);

    // The viewer tries to take the host's end with the bind key: refused.
    viewer.send(refresh_packet(session, ticket.bind_key.view(), host.id()));
    host_end.send(refresh_packet(session, session::relay_refresh_key(*notice_key, session + 1).view(), host.id()));
    host_end.send(refresh_packet(session, session::relay_refresh_key(*notice_key, session).view(), host.id()));
    ASSERT_TRUE(relay.wait([](const TestRelayCounts& c) { return c.refreshes == 1 && c.refused_refreshes == 2; }));
    EXPECT_EQ(relay.counts().refused_binds, 1u);

    viewer.send(sealed(session, transport::Direction::FromViewer, 1));
    EXPECT_EQ(host_end.datagram(), sealed(session, transport::Direction::FromViewer, 1));
    host_end.send(sealed(session, transport::Direction::FromHost, 2));
    EXPECT_EQ(viewer.datagram(), sealed(session, transport::Direction::FromHost, 2));
    // A host datagram sent from the viewer's end goes nowhere.
    viewer.send(sealed(session, transport::Direction::FromHost, 3));
    ASSERT_TRUE(relay.wait([](const TestRelayCounts& c) { return c.dropped == 1; }));
    EXPECT_EQ(relay.counts().to_host, 1u);
    EXPECT_EQ(relay.counts().to_viewer, 1u);
}

// Each end's counters must rise: a bind or refresh seen before is refused, whichever address it
// comes from, and the ends stay where they were bound. A later packet of the same seal moves on.
TEST_F(RelayTest, AReplayedBindOrRefreshMovesNoEnd) {
    Socket registration(SOCK_STREAM, relay.port());
    const auto notice_key = register_on(registration);
    ASSERT_TRUE(notice_key.has_value());
    const std::uint64_t session = 78;
    const auto ticket = session::RelayTicket::issue(*notice_key, session, wall_ms());
    const auto refresh_key = session::relay_refresh_key(*notice_key, session);
    transport::DatagramSeal host_seal(crypto::Secret<32>{}, crypto::Secret<32>{}, session, transport::Direction::FromHost,
                                      transport::RelayRefreshAuth{crypto::SecretBytes(refresh_key.view()), host.id()});
    transport::DatagramSeal viewer_seal(
        crypto::Secret<32>{}, crypto::Secret<32>{}, session, transport::Direction::FromViewer,
        transport::RelayBindAuth{ticket.ticket, crypto::SecretBytes(ticket.bind_key.view())});
    Socket viewer(SOCK_DGRAM, relay.port());
    Socket host_end(SOCK_DGRAM, relay.port());
    Socket thief(SOCK_DGRAM, relay.port());

    const Bytes bind = *viewer_seal.path_packet(wall_ms());
    const Bytes refresh = *host_seal.path_packet(wall_ms());
    viewer.send(bind);
    ASSERT_TRUE(viewer.datagram().has_value());  // answered bare
    host_end.send(refresh);
    ASSERT_TRUE(relay.wait([](const TestRelayCounts& c) { return c.binds == 1 && c.refreshes == 1; }));

    struct Replay {
        const char* name;
        Socket* from;
        const Bytes* packet;
    } replays[] = {
        {"the refresh from another address", &thief, &refresh},
        {"the refresh again from the host's end", &host_end, &refresh},
        {"the bind from another address", &thief, &bind},
        {"the bind again from the viewer's end", &viewer, &bind},
    };
    for (const Replay& r : replays) {
        SCOPED_TRACE(r.name);
        const TestRelayCounts before = relay.counts();
        r.from->send(*r.packet);
        ASSERT_TRUE(relay.wait([&](const TestRelayCounts& c) {
            return c.refused_binds + c.refused_refreshes == before.refused_binds + before.refused_refreshes + 1;
        }));
        EXPECT_EQ(relay.counts().binds, 1u);
        EXPECT_EQ(relay.counts().refreshes, 1u);
    }
    EXPECT_EQ(relay.counts().refused_refreshes, 2u);
    EXPECT_EQ(relay.counts().refused_binds, 2u);

    // The ends are where they were bound.
    thief.send(sealed(session, transport::Direction::FromHost, 4));
    viewer.send(sealed(session, transport::Direction::FromViewer, 5));
    EXPECT_EQ(host_end.datagram(), sealed(session, transport::Direction::FromViewer, 5));
    host_end.send(sealed(session, transport::Direction::FromHost, 6));
    EXPECT_EQ(viewer.datagram(), sealed(session, transport::Direction::FromHost, 6));

    // The next refresh of the host's seal counts on from the last: it is taken.
    host_end.send(*host_seal.path_packet(wall_ms()));
    ASSERT_TRUE(relay.wait([](const TestRelayCounts& c) { return c.refreshes == 2; }));
}

}  // namespace
}  // namespace orbenvaile::testing
