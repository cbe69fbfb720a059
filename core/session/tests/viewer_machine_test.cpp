// The viewer machine against a scripted host that speaks the handshake with the real key
// schedule and control channel.
#include "orbenvaile/session/viewer_machine.hpp"

#include <gtest/gtest.h>

#include "orbenvaile/session/cpace.hpp"
#include "orbenvaile/transport/datagram_seal.hpp"
#include "orbenvaile/wire/datagram.hpp"
#include "orbenvaile/wire/json_writer.hpp"
#include "seeded_random.hpp"

namespace orbenvaile::session {
namespace {

namespace Out = viewer_out;
using testing::SeededRandom;

template <class T>
std::vector<T> all_of(const std::deque<ViewerOutput>& outs) {
    std::vector<T> r;
    for (const auto& o : outs)
        if (const auto* t = std::get_if<T>(&o)) r.push_back(*t);
    return r;
}

// The host's half of one control connection, scripted.
struct ScriptedHost {
    SeededRandom random{3};
    crypto::P256PrivateKey key = random.p256_key();
    ControlChannel channel;
    std::optional<wire::Hello> hello;
    SessionSecrets secrets;
    Protocol protocol = Protocol::Ov1;
    Bytes challenge_nonce;

    std::vector<wire::ControlMessage> receive(ByteView bytes) {
        channel.receive(bytes);
        std::vector<wire::ControlMessage> r;
        for (;;) {
            auto f = channel.read_frame();
            if (f.kind != ControlChannel::ReadResult::Kind::Message) break;
            auto m = wire::json::from_slice(std::string_view(f.payload));
            EXPECT_TRUE(m.ok());
            if (m) r.push_back(m.value());
        }
        return r;
    }
    void send(const wire::ControlMessage& m) { channel.send_json(wire::json::to_text(wire::json::to_value(m).value())); }

    // Answers the hello with a signed challenge and installs the keys.
    wire::Challenge challenge(const wire::Hello& h) {
        hello = h;
        challenge_nonce = Bytes(32, 0x42);
        const auto share = random.share(protocol);
        const auto pub = key.public_key();
        wire::Challenge c;
        c.nonce = Bytes(32, 0x42);
        const std::string json = wire::json::to_text(wire::json::hello_to_value(h));
        const TranscriptHello th{json, h.version, h.nonce, ByteView(*h.key_share)};
        const auto transcript = handshake_transcript(protocol, th, c.nonce, share.public_share, pub).value();
        const auto sig = key.sign(transcript);
        c.key_share = Bytes(share.public_share.begin(), share.public_share.end());
        c.host_key = Bytes(pub.begin(), pub.end());
        c.signature = Bytes(sig.begin(), sig.end());
        send(wire::ControlMessage(c));
        secrets = traffic_secret(share, *h.key_share, transcript).value();
        channel.install_keys(channel_key(protocol, secrets.traffic_secret, c.nonce, h.nonce, Channel::Control, Side::Host),
                             channel_key(protocol, secrets.traffic_secret, c.nonce, h.nonce, Channel::Control, Side::Viewer));
        return c;
    }
    // The host's datagram seal for the session a welcome names.
    transport::DatagramSeal datagram_seal(std::uint64_t session) const {
        const auto key = [&](Side side) {
            return channel_key(protocol, secrets.traffic_secret, challenge_nonce, hello->nonce, Channel::Datagrams, side);
        };
        return transport::DatagramSeal(key(Side::Host), key(Side::Viewer), session, transport::Direction::FromHost);
    }
    wire::Welcome welcome_for_guest(const std::string& code) {
        wire::Welcome w;
        const auto proof = code_proof(secrets, as_bytes(code), Side::Host);
        w.proof = Bytes(proof.begin(), proof.end());
        w.session = 77;
        w.udp_port = 47801;
        return w;
    }
};

struct ViewerMachineTest : ::testing::Test {
    SeededRandom random{5};
    ScriptedHost host;
    std::unique_ptr<ViewerMachine> viewer;
    std::deque<ViewerOutput> outs;

    ViewerSettings guest_settings() {
        ViewerSettings s;
        s.options.protocol = model::ProtocolVersion::Ov1;
        s.options.host = "192.168.1.20";
        s.options.control_port = 47800;
        const auto pub = host.key.public_key();
        s.options.trusted_host_key = Bytes(pub.begin(), pub.end());
        s.options.credential = model::ViewerCredential{model::ViewerCredential::Guest{"Ann", "abcd-efgh"}};
        s.options.width = 1280;
        s.options.height = 800;
        s.random = random.source();
        return s;
    }
    void make(ViewerSettings s) {
        viewer = std::make_unique<ViewerMachine>(std::move(s));
        viewer->start(0);
        drain();
    }
    std::deque<ViewerOutput>& drain() {
        EXPECT_EQ(viewer->inconsistency(), "");
        auto more = viewer->take_outputs();
        for (auto& o : more) outs.push_back(std::move(o));
        return outs;
    }
    // Moves the viewer's written bytes to the host and the host's answer back.
    std::vector<wire::ControlMessage> to_host() {
        std::vector<wire::ControlMessage> r;
        for (auto& w : all_of<Out::WriteControl>(drain())) {
            auto got = host.receive(w.bytes);
            r.insert(r.end(), got.begin(), got.end());
        }
        outs.clear();
        return r;
    }
    void from_host(std::uint64_t now) {
        const Bytes b = host.channel.take_write_bytes();
        viewer->on_control_bytes(viewer->connection(), b, now);
        drain();
    }
    // Hello, challenge and auth; the viewer is left waiting for the welcome.
    void handshake() {
        viewer->connected(viewer->connection());
        auto hello = to_host();
        ASSERT_EQ(hello.size(), 1u);
        host.challenge(*hello[0].get<wire::Hello>());
        from_host(1000);
        auto auth = to_host();
        ASSERT_EQ(auth.size(), 1u);
        ASSERT_NE(auth[0].get<wire::Auth>(), nullptr);
    }
    // The same through the relay: its preamble, its verdict that lets the hello through, then the
    // host's challenge and the viewer's auth.
    void relayed_handshake() {
        viewer->connected(viewer->connection());
        ASSERT_EQ(all_of<Out::WriteControl>(drain()).size(), 1u);
        outs.clear();
        const Bytes accepted = {1};
        viewer->on_control_bytes(viewer->connection(), accepted, 10);
        auto hello = to_host();
        ASSERT_EQ(hello.size(), 1u);
        host.challenge(*hello[0].get<wire::Hello>());
        from_host(1000);
        auto auth = to_host();
        ASSERT_EQ(auth.size(), 1u);
        ASSERT_NE(auth[0].get<wire::Auth>(), nullptr);
    }
    std::optional<std::string> closed_reason() const {
        if (viewer->status().kind != ViewerStatus::Kind::Closed) return std::nullopt;
        return viewer->status().reason;
    }
};

TEST_F(ViewerMachineTest, GuestHandshakeAndWelcomeOpenTheVideoPath) {
    make(guest_settings());
    handshake();
    host.send(wire::ControlMessage(host.welcome_for_guest("abcd-efgh")));
    from_host(2000);
    auto opens = all_of<Out::OpenVideoPath>(outs);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].address, "192.168.1.20");
    EXPECT_EQ(opens[0].port, 47801);
    viewer->video_path_opened();
    drain();
    EXPECT_EQ(viewer->status(), ViewerStatus::streaming());
    EXPECT_FALSE(all_of<Out::SendDatagram>(outs).empty());  // the first keepalive
}

TEST_F(ViewerMachineTest, KeepalivesAreKind19WithTheSessionEveryHalfSecond) {
    make(guest_settings());
    handshake();
    host.send(wire::ControlMessage(host.welcome_for_guest("abcd-efgh")));
    from_host(1'000'000);
    viewer->video_path_opened();
    auto seal = host.datagram_seal(77);
    const auto keepalives = [&] {
        std::size_t n = 0;
        for (const auto& d : all_of<Out::SendDatagram>(drain())) {
            const auto opened = seal.open(d.bytes);
            EXPECT_EQ(opened.kind, transport::OpenKind::Opened);
            const auto parsed = wire::datagram::parse(opened.plaintext);
            EXPECT_EQ(opened.plaintext.size(), 12u);
            if (!parsed) continue;
            EXPECT_EQ(parsed->type(), wire::Datagram::Type::keepalive);
            if (const auto* k = parsed->get_if<wire::Datagram::Keepalive>()) {
                EXPECT_EQ(k->session, 77u);
                ++n;
            }
        }
        outs.clear();
        return n;
    };
    EXPECT_EQ(keepalives(), 1u);  // at once when the path opens
    viewer->tick(1'499'999);
    EXPECT_EQ(keepalives(), 0u);
    viewer->tick(1'500'000);
    EXPECT_EQ(keepalives(), 1u);
    viewer->tick(1'999'999);
    EXPECT_EQ(keepalives(), 0u);
    viewer->tick(2'000'000);
    EXPECT_EQ(keepalives(), 1u);
}

// What the engine reads of a session: the receiver's round trip (the latest control ping until
// resends are measured, not the best one), the bytes of every datagram that opened, and the audio packet's own sequence number.
TEST_F(ViewerMachineTest, AudioKeepsItsSequenceAndTheEngineReadsTheSmoothedRoundTrip) {
    make(guest_settings());
    handshake();
    host.send(wire::ControlMessage(host.welcome_for_guest("abcd-efgh")));
    from_host(1'000'000);
    viewer->video_path_opened();
    host.send(wire::ControlMessage(wire::Pong{1000, 5000}));
    from_host(1'010'000);
    EXPECT_EQ(viewer->best_ping_ms_for_testing(), 10u);
    EXPECT_EQ(viewer->round_trip_us(), 10'000u);  // the ping stands in until resends are measured
    host.send(wire::ControlMessage(wire::Pong{1012, 5000}));
    from_host(1'052'000);  // a slower ping is no best one, yet it refreshes the receiver's estimate
    EXPECT_EQ(viewer->best_ping_ms_for_testing(), 10u);
    EXPECT_EQ(viewer->round_trip_us(), 40'000u);
    EXPECT_EQ(viewer->bytes_received(), 0u);

    auto seal = host.datagram_seal(77);
    const Bytes sealed = seal.seal(wire::datagram::encode(
        wire::Datagram(wire::Datagram::StreamPayload{1, 4711, 990, wire::ByteSlice(Bytes(40, 7))})));
    viewer->on_datagram(sealed, 1'020'000);
    viewer->on_datagram(Bytes(sealed.size(), 0), 1'020'000);  // does not open: not counted
    const auto audio = all_of<Out::Audio>(drain());
    ASSERT_EQ(audio.size(), 1u);
    EXPECT_EQ(audio[0].stream, 1);
    EXPECT_EQ(audio[0].sequence, 4711);
    EXPECT_EQ(audio[0].capture_time_ms, 990u);
    EXPECT_EQ(audio[0].payload, Bytes(40, 7));
    EXPECT_EQ(viewer->bytes_received(), sealed.size());
}

// The session's timers are all in `next_deadline()`: driven only by it, the viewer keeps its
// keepalive and ping times, and a closed viewer has none left.
TEST_F(ViewerMachineTest, RunToItsDeadlinesTheViewerKeepsItsTimes) {
    make(guest_settings());
    handshake();
    host.send(wire::ControlMessage(host.welcome_for_guest("abcd-efgh")));
    from_host(1'000'000);
    viewer->video_path_opened();
    to_host();  // the first ping went with the welcome's answers
    std::vector<std::uint64_t> keepalives;
    std::vector<std::uint32_t> pings;
    std::uint64_t now = 1'000'000;
    while (now < 4'000'000) {
        const auto next = viewer->next_deadline();
        ASSERT_TRUE(next.has_value());
        ASSERT_GT(*next, now);
        now = *next;
        viewer->on_timer(now);
        keepalives.resize(keepalives.size() + all_of<Out::SendDatagram>(drain()).size(), now);
        for (auto& m : to_host())
            if (const auto* p = m.get<wire::Ping>()) pings.push_back(p->viewer_time_ms);
    }
    EXPECT_EQ(pings, (std::vector<std::uint32_t>{1200, 1400, 1600, 1800, 3800}));
    EXPECT_EQ(keepalives,
              (std::vector<std::uint64_t>{1'500'000, 2'000'000, 2'500'000, 3'000'000, 3'500'000, 4'000'000}));
    viewer->close(model::CloseKind::Stopped, "done");
    EXPECT_FALSE(viewer->next_deadline().has_value());
}

TEST_F(ViewerMachineTest, DatagramPayloadSizeIsTheNegotiatedOneOrTheDefault) {
    struct Case {
        model::ProtocolVersion protocol;
        std::optional<std::uint32_t> chosen{};
        std::uint32_t payload;
    };
    const Case cases[] = {
        {.protocol = model::ProtocolVersion::Ov1, .chosen = 800, .payload = 766},
        {.protocol = model::ProtocolVersion::Ov1, .payload = 1166},
        {.protocol = model::ProtocolVersion::V3, .payload = 1166},
    };
    for (const auto& c : cases) {
        host = ScriptedHost{};
        host.protocol = c.protocol == model::ProtocolVersion::Ov1 ? Protocol::Ov1 : Protocol::V3;
        outs.clear();
        auto s = guest_settings();
        s.options.protocol = c.protocol;
        make(s);
        EXPECT_EQ(viewer->datagram_payload_size(), 1166u);  // before the welcome
        handshake();
        auto w = host.welcome_for_guest("abcd-efgh");
        w.datagram_size = c.chosen;
        host.send(wire::ControlMessage(w));
        from_host(2000);
        ASSERT_FALSE(closed_reason()) << *closed_reason();
        EXPECT_EQ(viewer->datagram_payload_size(), c.payload);
        EXPECT_EQ(viewer->receiver().settings().datagram_size, c.payload);
    }
}

TEST_F(ViewerMachineTest, PinnedKeyAsDigestIsAcceptedAndAnotherKeyIsNot) {
    auto s = guest_settings();
    const auto digest = crypto::sha256(s.options.trusted_host_key);
    s.options.trusted_host_key = Bytes(digest.begin(), digest.end());
    make(s);
    handshake();
    EXPECT_FALSE(closed_reason());

    outs.clear();
    host = ScriptedHost{};
    auto other = guest_settings();  // pinned to the first host's key
    other.options.trusted_host_key[10] ^= 1;
    make(other);
    viewer->connected(viewer->connection());
    auto hello = to_host();
    host.challenge(*hello[0].get<wire::Hello>());
    from_host(1000);
    EXPECT_EQ(closed_reason(), "the host identity could not be verified");
    EXPECT_EQ(viewer->status().close_kind, model::CloseKind::HostUnverified);
}

TEST_F(ViewerMachineTest, WelcomeChecks) {
    struct Case {
        std::optional<std::uint32_t> asked{};
        std::optional<std::uint32_t> chosen{};
        bool wrong_proof = false;
        std::optional<std::string> reason{};  // none: welcomed
    };
    const std::string size_text = "the host chose a datagram size this path cannot carry";
    const Case cases[] = {
        {.chosen = 575, .reason = size_text},
        {.chosen = 576},
        {.chosen = 1200},
        {.chosen = 1201, .reason = size_text},
        {.asked = 1000, .chosen = 1000},
        {.asked = 1000, .chosen = 1001, .reason = size_text},
        {.wrong_proof = true, .reason = "the host does not hold the guest code"},
    };
    for (const auto& c : cases) {
        host = ScriptedHost{};
        outs.clear();
        auto s = guest_settings();
        s.options.max_datagram_size = c.asked;
        make(s);
        handshake();
        auto w = host.welcome_for_guest(c.wrong_proof ? "other" : "abcd-efgh");
        w.datagram_size = c.chosen;
        host.send(wire::ControlMessage(w));
        from_host(2000);
        EXPECT_EQ(closed_reason(), c.reason) << c.chosen.value_or(0);
        if (!c.reason && c.chosen) {
            EXPECT_EQ(viewer->datagram_payload_size(), *c.chosen - 34);
        }
    }
}

TEST_F(ViewerMachineTest, RelayPathNeedsTheHostsAuthorization) {
    auto s = guest_settings();
    s.options.relay = model::RelayEndpoint{"relay.example", 3478};
    make(s);
    handshake();
    host.send(wire::ControlMessage(host.welcome_for_guest("abcd-efgh")));
    from_host(2000);
    EXPECT_EQ(closed_reason(), "this host cannot take a guest through the relay server");
}

TEST_F(ViewerMachineTest, FailureBeforeVerificationIsNamedAsSuch) {
    make(guest_settings());
    viewer->connected(viewer->connection());
    to_host();
    host.send(wire::ControlMessage(wire::Failure{"busy"}));
    from_host(10);
    EXPECT_EQ(closed_reason(), "an unverified answer came instead of the host's proof: busy");
}

TEST_F(ViewerMachineTest, GuestWrongSecretGetsItsOwnText) {
    make(guest_settings());
    handshake();
    host.send(wire::ControlMessage(wire::Failure{"wrong secret"}));
    from_host(2000);
    EXPECT_EQ(closed_reason(), "wrong guest code, or this host is too old to accept guests");
}

TEST_F(ViewerMachineTest, PathChoiceAndFallback) {
    // A public name goes through the relay at once; a failure there names both paths.
    auto s = guest_settings();
    s.options.host = "mac.example.com";
    s.options.fallback = model::RelayEndpoint{"relay.example", 3478};
    make(s);
    auto connects = all_of<Out::Connect>(outs);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].host, "relay.example");
    viewer->connected(viewer->connection());
    auto writes = all_of<Out::WriteControl>(drain());
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].bytes.size(), 36u);  // "QLV1" and the host id
    const Bytes refused = {0};
    viewer->on_control_bytes(viewer->connection(), refused, 10);
    drain();
    EXPECT_EQ(closed_reason(),
              "directly: mac.example.com is not an address of this network; through the relay server: "
              "the relay server does not know this Mac: it is not sharing, or not reachable that way");

    // A local address goes direct first and falls back after 2 s without an answer.
    outs.clear();
    auto local = guest_settings();
    local.options.fallback = model::RelayEndpoint{"relay.example", 3478};
    make(local);
    EXPECT_EQ(all_of<Out::Connect>(outs).at(0).host, "192.168.1.20");
    viewer->connected(viewer->connection());
    viewer->on_timer(1'999'999);
    EXPECT_EQ(all_of<Out::Connect>(drain()).size(), 1u);
    viewer->on_timer(2'000'000);
    auto c = all_of<Out::Connect>(drain());
    ASSERT_EQ(c.size(), 2u);
    EXPECT_EQ(c[1].host, "relay.example");
    EXPECT_EQ(all_of<Out::CloseControl>(outs).size(), 1u);
}

// The control connection's end, as the pump reports it, names the side that closed it: through
// the relay that is the relay server, never the host; what else ended it is told as it came.
TEST_F(ViewerMachineTest, TheEndOfARelayedConnectionIsTheRelays) {
    struct Row {
        const char* name;
        bool relayed;
        bool handshaken;
        std::string end;
        std::string reason;
    };
    const std::string peer_closed = "the other side closed the connection";
    const Row rows[] = {
        {"direct, the host closed", false, true, peer_closed, peer_closed},
        {"through the relay, mid-session", true, true, peer_closed, "the relay server closed the connection"},
        {"through the relay, before its verdict", true, false, peer_closed,
         "directly: mac.example.com is not an address of this network; through the relay server: the relay server "
         "closed the connection"},
        {"through the relay, the connection broke", true, true, "connection lost: reset", "connection lost: reset"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        outs.clear();
        auto s = guest_settings();
        if (row.relayed) {
            s.options.host = "mac.example.com";
            s.options.fallback = model::RelayEndpoint{"relay.example", 3478};
        }
        make(s);
        if (row.handshaken && row.relayed) {
            ASSERT_NO_FATAL_FAILURE(relayed_handshake());
        } else if (row.handshaken) {
            ASSERT_NO_FATAL_FAILURE(handshake());
        }
        viewer->path_failed(model::CloseKind::Dropped, row.end);
        drain();
        EXPECT_EQ(closed_reason(), row.reason);
        EXPECT_EQ(viewer->status().close_kind, row.handshaken ? model::CloseKind::Dropped : model::CloseKind::NoPath);
        host.channel = ControlChannel();
    }
}

TEST_F(ViewerMachineTest, PingsThenSilence) {
    make(guest_settings());
    handshake();
    host.send(wire::ControlMessage(host.welcome_for_guest("abcd-efgh")));
    from_host(1'000'000);
    std::vector<std::uint32_t> ping_times;
    for (std::uint64_t t = 1'000'000; t <= 6'000'000; t += 100'000) {
        viewer->tick(t);
        for (auto& m : to_host())
            if (const auto* p = m.get<wire::Ping>()) ping_times.push_back(p->viewer_time_ms);
    }
    EXPECT_EQ(ping_times, (std::vector<std::uint32_t>{1000, 1200, 1400, 1600, 1800, 3800, 5800}));
    EXPECT_FALSE(closed_reason());  // no pong yet: the silence watch has not started

    host.send(wire::ControlMessage(wire::Pong{5800, 9000}));
    from_host(5'810'000);
    EXPECT_EQ(viewer->best_ping_ms_for_testing(), 10u);
    EXPECT_EQ(viewer->clock_offset_ms(), 9000 - 5800 - 5);
    for (std::uint64_t t = 5'900'000; t <= 11'800'000; t += 100'000) viewer->tick(t);
    EXPECT_FALSE(closed_reason());
    viewer->tick(11'900'000);
    EXPECT_EQ(closed_reason(), "connection lost: the host stopped answering");
    EXPECT_EQ(viewer->status().close_kind, model::CloseKind::HostGone);
}

TEST_F(ViewerMachineTest, APongOf5000MsIsIgnoredAndASleepResetsTheWatch) {
    make(guest_settings());
    handshake();
    host.send(wire::ControlMessage(wire::Pong{0, 100}));
    from_host(5'000'000);
    EXPECT_FALSE(viewer->best_ping_ms_for_testing());
    host.send(wire::ControlMessage(wire::Pong{1, 100}));
    from_host(5'000'000);
    EXPECT_EQ(viewer->best_ping_ms_for_testing(), 4999u);
    host.send(wire::ControlMessage(host.welcome_for_guest("abcd-efgh")));
    from_host(5'000'000);
    viewer->tick(65'000'000);  // a minute asleep
    EXPECT_FALSE(closed_reason());
}

}  // namespace
}  // namespace orbenvaile::session

namespace orbenvaile::session {
namespace {

struct ViewerAccountTest : ViewerMachineTest {
    crypto::P256PrivateKey device = random.p256_key();

    ViewerSettings account_settings(Protocol protocol) {
        auto s = guest_settings();
        s.options.protocol = protocol == Protocol::Ov1 ? model::ProtocolVersion::Ov1 : model::ProtocolVersion::V3;
        host.protocol = protocol;
        s.options.credential = model::ViewerCredential{model::ViewerCredential::Account{"uid-1", std::nullopt}};
        DeviceSigner signer;
        signer.public_key = device.public_key();
        signer.sign = [this](ByteView m) -> Result<std::array<std::uint8_t, 64>, std::string> { return device.sign(m); };
        s.signer = signer;
        s.options.files = true;
        return s;
    }
    wire::Auth account_handshake() {
        viewer->connected(viewer->connection());
        auto hello = to_host();
        const auto* h = hello.at(0).get<wire::Hello>();
        EXPECT_EQ(h->account_authentication, true);
        EXPECT_EQ(h->files, true);
        EXPECT_FALSE(h->guest.has_value());
        host.challenge(*h);
        from_host(1000);
        auto auth = to_host();
        return *auth.at(0).get<wire::Auth>();
    }
};

TEST_F(ViewerAccountTest, TheDeviceSignsTheSessionsMessage) {
    make(account_settings(Protocol::Ov1));
    const auto auth = account_handshake();
    ASSERT_TRUE(auth.account.has_value());
    EXPECT_EQ(auth.account->uid, "uid-1");
    EXPECT_FALSE(auth.account->password.has_value());
    const Bytes message = device_message(host.secrets, "uid-1", auth.account->public_key);
    EXPECT_TRUE(crypto::p256_verify(auth.account->public_key, message, auth.proof));

    wire::Welcome w;
    w.proof = Bytes(32, 0);  // not the host confirmation
    w.session = 1;
    w.udp_port = 1;
    host.send(wire::ControlMessage(w));
    from_host(2000);
    EXPECT_EQ(closed_reason(), "the host did not confirm the key exchange");
}

TEST_F(ViewerAccountTest, VersionThreeCarriesThePasswordInTheAuth) {
    make(account_settings(Protocol::V3));
    viewer->set_password(std::string("hunter2"));
    const auto auth = account_handshake();
    EXPECT_EQ(auth.account->password, "hunter2");
}

TEST_F(ViewerAccountTest, OwnDevicesProofMatchesTheHostsCheck) {
    make(account_settings(Protocol::Ov1));
    account_handshake();
    const crypto::Secret<32> prs(std::array<std::uint8_t, 32>{7});
    const auto host_key = host.key.public_key();
    const Bytes ci = own_devices_transcript(host_key, device.public_key());
    const auto y = cpace_scalar_random();
    const auto ya = cpace_share(prs.view(), ci, host.secrets.transcript_hash, y).value();
    host.send(wire::ControlMessage(wire::AccessOffer{Bytes(16, 1), 8, 1, Bytes(ya.begin(), ya.end())}));
    from_host(2000);
    auto asks = all_of<Out::PasswordNeeded>(outs);
    ASSERT_EQ(asks.size(), 1u);
    EXPECT_EQ(asks[0].memory_kib, 8u);

    // A welcome while the offer waits for its proof is out of turn; here the proof comes first.
    viewer->own_devices_proof(prs);
    auto sent = to_host();
    const auto* proof = sent.at(0).get<wire::AccessProof>();
    ASSERT_NE(proof, nullptr);
    const auto k = cpace_key(y, proof->share).value();
    const auto isk = cpace_isk(host.secrets.transcript_hash, k, ya, proof->share);
    const auto confirm = own_devices_confirmation(isk, host.secrets.transcript_hash, ya, proof->share);
    EXPECT_TRUE(crypto::equal_ct(confirm, proof->confirm));
    EXPECT_FALSE(closed_reason());
}

TEST_F(ViewerAccountTest, AccessOfferChecks) {
    struct Case {
        std::uint32_t memory_kib;
        std::uint32_t iterations;
        bool accepted = false;
    };
    const Case cases[] = {
        {.memory_kib = 7, .iterations = 1},
        {.memory_kib = 8, .iterations = 1, .accepted = true},
        {.memory_kib = 262144, .iterations = 10, .accepted = true},
        {.memory_kib = 262145, .iterations = 1},
        {.memory_kib = 8, .iterations = 0},
        {.memory_kib = 8, .iterations = 11},
    };
    for (const auto& c : cases) {
        host = ScriptedHost{};
        outs.clear();
        make(account_settings(Protocol::Ov1));
        account_handshake();
        host.send(wire::ControlMessage(wire::AccessOffer{Bytes(16, 1), c.memory_kib, c.iterations, Bytes(32, 9)}));
        from_host(2000);
        if (c.accepted) {
            EXPECT_FALSE(closed_reason()) << c.memory_kib << " " << c.iterations;
            // A second offer on the same attempt is out of turn.
            host.send(wire::ControlMessage(wire::AccessOffer{Bytes(16, 1), 8, 1, Bytes(32, 9)}));
            from_host(2001);
            EXPECT_EQ(closed_reason(), "the host asked for the own-devices password out of turn");
        } else {
            EXPECT_EQ(closed_reason(), "the host asked for a password check this device will not compute");
        }
    }
}

TEST_F(ViewerAccountTest, WelcomeWhileTheOfferWaitsIsOutOfTurn) {
    make(account_settings(Protocol::Ov1));
    account_handshake();
    host.send(wire::ControlMessage(wire::AccessOffer{Bytes(16, 1), 8, 1, Bytes(32, 9)}));
    wire::Welcome w;
    const auto proof = host_confirmation(host.secrets);
    w.proof = Bytes(proof.begin(), proof.end());
    host.send(wire::ControlMessage(w));
    from_host(2000);
    EXPECT_EQ(closed_reason(), "unexpected host welcome");
}

TEST_F(ViewerMachineTest, ASecondChallengeClosesTheSession) {
    make(guest_settings());
    handshake();
    host.send(wire::ControlMessage(wire::Challenge{}));
    from_host(2000);
    EXPECT_EQ(closed_reason(), "unexpected host challenge");
}

TEST_F(ViewerMachineTest, HostMessagesBecomeOutputsUnderTheirConditions) {
    auto s = guest_settings();
    s.options.control_status = true;
    make(s);
    handshake();
    auto w = host.welcome_for_guest("abcd-efgh");
    w.camera = true;
    host.send(wire::ControlMessage(w));
    host.send(wire::ControlMessage(wire::CameraState{0, true, std::string("x")}));
    host.send(wire::ControlMessage(wire::CameraState{200, true, std::nullopt}));
    host.send(wire::ControlMessage(wire::CameraState{2, true, std::string("<Bo>\x01")}));
    host.send(wire::ControlMessage(wire::Clipboard{"not for a guest"}));
    host.send(wire::ControlMessage(wire::ControlStatus{true, std::nullopt, std::nullopt, std::nullopt, std::nullopt}));
    host.send(wire::ControlMessage(wire::PathUpdate{"udpRelay"}));
    host.send(wire::ControlMessage(wire::PathUpdate{"carrier pigeon"}));
    host.send(wire::ControlMessage(wire::FileAck{1, 0, std::nullopt, std::string("disk\x07 full")}));
    host.send(wire::ControlMessage(wire::Pending{30, std::nullopt}));
    from_host(2000);
    auto cams = all_of<Out::CameraState>(outs);
    ASSERT_EQ(cams.size(), 1u);
    EXPECT_EQ(cams[0].source, 2);
    EXPECT_EQ(cams[0].name, "Bo");
    EXPECT_TRUE(all_of<Out::Clipboard>(outs).empty());
    EXPECT_EQ(all_of<Out::ControlStatus>(outs).size(), 1u);
    auto paths = all_of<Out::Path>(outs);
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0].kind, 1);
    auto files = all_of<Out::File>(outs);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].ack.error, "disk full");
    EXPECT_EQ(viewer->status(), ViewerStatus::waiting(30));
}

TEST_F(ViewerMachineTest, RelayPathProbesAndNeedsTheRelaysAnswer) {
    auto s = guest_settings();
    s.options.relay = model::RelayEndpoint{"relay.example", 3478};
    make(s);
    handshake();
    auto w = host.welcome_for_guest("abcd-efgh");
    w.relay = true;
    w.relay_authorization = wire::RelayAuthorization{Bytes(68, 3), Bytes(32, 4)};
    host.send(wire::ControlMessage(w));
    from_host(1'000'000);
    EXPECT_EQ(all_of<Out::OpenVideoPath>(outs).at(0).address, "relay.example");
    viewer->video_path_opened();
    drain();
    auto first = all_of<Out::SendDatagram>(outs);
    ASSERT_EQ(first.size(), 2u);  // a relay bind and a keepalive
    EXPECT_EQ(first[0].bytes[0], 4);
    EXPECT_EQ(first[0].bytes.size(), 102u);
    outs.clear();
    viewer->tick(2'000'000);
    EXPECT_EQ(all_of<Out::SendDatagram>(drain()).size(), 2u);  // a probe and a keepalive
    EXPECT_FALSE(closed_reason());
    viewer->tick(3'999'999);
    EXPECT_FALSE(closed_reason());
    viewer->tick(4'000'000);
    EXPECT_EQ(closed_reason(), "the relay server does not answer");
}

}  // namespace
}  // namespace orbenvaile::session

namespace orbenvaile::session {
namespace {

TEST_F(ViewerMachineTest, HelloFieldsFollowCredentialAndProtocol) {
    // What the viewer is and asks for, then which of the hello's fields are present.
    struct Case {
        bool account = false;
        bool ov1 = false;
        bool call = false;
        bool clipboard = false;
        bool files = false;
        bool auth = false;  // accountAuthentication
        bool camera = false;
        bool join_call = false;
        bool guest = false;
    };
    const Case cases[] = {
        {.ov1 = true, .camera = true, .guest = true},
        {.account = true, .ov1 = true, .clipboard = true, .files = true, .auth = true, .camera = true},
        {.account = true, .ov1 = true, .call = true, .files = true, .auth = true, .camera = true, .join_call = true},
        {.account = true, .call = true, .files = true, .auth = true},
    };
    for (const auto& c : cases) {
        host = ScriptedHost{};
        outs.clear();
        auto s = guest_settings();
        if (c.account) s.options.credential.value = model::ViewerCredential::Account{"u", std::nullopt};
        s.options.protocol = c.ov1 ? model::ProtocolVersion::Ov1 : model::ProtocolVersion::V3;
        s.options.call = c.call;
        s.options.clipboard = s.options.files = s.options.camera = s.options.join_call = true;
        s.options.max_datagram_size = 1000;
        make(s);
        viewer->connected(viewer->connection());
        const auto hello = to_host();
        const auto* h = hello.at(0).get<wire::Hello>();
        EXPECT_EQ(h->version, c.ov1 ? 0x6F760001 : 3);
        EXPECT_EQ(h->clipboard.has_value(), c.clipboard);
        EXPECT_EQ(h->files.has_value(), c.files);
        EXPECT_EQ(h->account_authentication.has_value(), c.auth);
        EXPECT_EQ(h->camera.has_value(), c.camera);
        EXPECT_EQ(h->max_datagram_size.has_value(), c.ov1);
        EXPECT_EQ(h->join_call.has_value(), c.join_call);
        EXPECT_EQ(h->guest.has_value(), c.guest);
        EXPECT_EQ(h->size, (wire::ViewSize{1280, 800}));
        EXPECT_EQ(h->nonce.size(), 32u);
    }
}

TEST_F(ViewerMachineTest, AFailureAfterTheChallengeDoesNotFallBack) {
    auto s = guest_settings();
    s.options.fallback = model::RelayEndpoint{"relay.example", 3478};
    make(s);
    handshake();
    const Bytes garbage = {0, 0, 0, 1, '{'};
    viewer->on_control_bytes(viewer->connection(), garbage, 3000);
    drain();
    EXPECT_EQ(closed_reason(), "a control message failed authentication");
    EXPECT_EQ(all_of<Out::Connect>(outs).size(), 0u);  // the first Connect was drained by to_host
}

TEST_F(ViewerMachineTest, TheWelcomeSendsCodecsThenTheHeldSizeThenWatchLoad) {
    auto s = guest_settings();
    s.watches_load = true;
    s.options.decoders = {"hevc", "h264"};
    make(s);
    viewer->send_message(wire::ControlMessage(wire::ViewSize{1000, 700}));  // held until the welcome
    handshake();
    auto w = host.welcome_for_guest("abcd-efgh");
    w.system_load = true;
    host.send(wire::ControlMessage(w));
    from_host(2000);
    std::vector<std::string_view> keys;
    for (const auto& m : to_host()) keys.push_back(m.key());
    ASSERT_GE(keys.size(), 3u);
    EXPECT_EQ(keys[0], "codecs");
    EXPECT_EQ(keys[1], "resize");
    EXPECT_EQ(keys[2], "watchLoad");
}

}  // namespace
}  // namespace orbenvaile::session
