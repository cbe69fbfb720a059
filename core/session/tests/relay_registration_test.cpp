#include "orbenvaile/session/relay_registration.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace orbenvaile::session {
namespace {

namespace ev = registration_event;

// A registration with a real relay key pair standing in for the relay's side of the bytes.
struct RegistrationBench {
    crypto::P256PrivateKey host_key = crypto::P256PrivateKey::generate();
    crypto::X25519KeyPair relay = crypto::x25519_generate();
    crypto::Secret<32> notice_key{crypto::sha256(as_bytes("notice"))};
    RelayRegistration reg{"relay.example", 3478, relay.public_key, signer(), 1'700'000'000'000};
    std::uint64_t now = 0;

    RegistrationSigner signer() {
        RegistrationSigner s;
        s.public_key = host_key.public_key();
        s.sign = [this](ByteView m) -> Result<Signature64, std::string> { return host_key.sign(m); };
        return s;
    }

    std::vector<RegistrationEvent> events() {
        auto q = reg.take_events();
        return {q.begin(), q.end()};
    }
    template <class T>
    std::vector<T> of(const std::vector<RegistrationEvent>& list) {
        std::vector<T> out;
        for (const auto& e : list)
            if (const auto* t = std::get_if<T>(&e)) out.push_back(*t);
        return out;
    }
    std::vector<std::string> logs(const std::vector<RegistrationEvent>& list) {
        std::vector<std::string> out;
        for (const auto& l : of<ev::Log>(list)) out.push_back(l.text);
        return out;
    }

    // Starts, builds and connects; the relay opens the message and answers. Returns the message.
    Bytes connect(std::optional<std::string> uid = std::string("u1")) {
        if (reg.state() == RegistrationState::Idle && !reg.retry_pending()) reg.start();
        (void)events();
        reg.register_message(uid, now);
        EXPECT_TRUE(reg.connected(reg.connection()));
        const auto sends = of<ev::Send>(events());
        EXPECT_EQ(sends.size(), 1u);
        return sends.empty() ? Bytes{} : sends[0].bytes;
    }
    Bytes answer(const Bytes& message) {
        auto opened = open_registration(relay.secret, message);
        EXPECT_TRUE(opened.ok());
        const auto a = seal_registration_answer(opened->seal_key, opened->own_key_hash, notice_key, Nonce12{});
        return {a.begin(), a.end()};
    }
    Bytes notice(std::array<std::uint8_t, 16> address, std::uint8_t flag, const crypto::Secret<32>& key) {
        Bytes n(kNoticeSize);
        n[0] = 3;
        for (std::size_t i = 0; i < 16; ++i) n[1 + i] = static_cast<std::uint8_t>(0xA0 + i);
        std::copy(address.begin(), address.end(), n.begin() + 17);
        n[33] = flag;
        const auto mac = notice_mac(key, ByteView(n).first(kNoticeMacOffset));
        std::copy(mac.begin(), mac.end(), n.begin() + kNoticeMacOffset);
        return n;
    }
};

struct RegistrationFixture : RegistrationBench, ::testing::Test {};

TEST_F(RegistrationFixture, AnAnswerSplitInTwoRegistersAndNoticesBecomeJoins) {
    const Bytes message = connect();
    EXPECT_EQ(as_text(ByteView(message).first(4)), "QLH3");
    const Bytes a = answer(message);
    reg.received(reg.connection(), ByteView(a).first(20), now);
    EXPECT_FALSE(reg.registered());
    reg.received(reg.connection(), ByteView(a).subspan(20), now);
    ASSERT_TRUE(reg.registered());
    auto list = events();
    const auto registered = of<ev::Registered>(list);
    ASSERT_EQ(registered.size(), 1u);
    EXPECT_TRUE(registered[0].key == notice_key);
    EXPECT_EQ(registered[0].hash, crypto::sha256(host_key.public_key()));
    EXPECT_EQ(logs(list), (std::vector<std::string>{
                              "reachable through the relay server relay.example:3478, registered by its own key"}));

    // A keep-alive, then two notices in one read: an IPv4 viewer reads as IPv4, an IPv6 one as IPv6.
    std::array<std::uint8_t, 16> v4{};
    v4[10] = v4[11] = 0xFF;
    v4[12] = 192;
    v4[13] = 168;
    v4[14] = 1;
    v4[15] = 7;
    std::array<std::uint8_t, 16> v6{0x20, 0x01, 0x0d, 0xb8};
    v6[15] = 1;
    Bytes bytes{0};
    for (const Bytes& n : {notice(v4, 0, notice_key), notice(v6, 1, notice_key)}) bytes.insert(bytes.end(), n.begin(), n.end());
    reg.received(reg.connection(), bytes, now);
    const auto notices = of<ev::Notice>(events());
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[0].address, "192.168.1.7");
    EXPECT_FALSE(notices[0].flag);
    EXPECT_EQ(notices[1].address, "2001:db8::1");
    EXPECT_TRUE(notices[1].flag);
    Bytes join{'Q', 'L', 'A', '1'};
    for (std::uint8_t i = 0; i < 16; ++i) join.push_back(static_cast<std::uint8_t>(0xA0 + i));
    EXPECT_EQ(notices[0].join_request, join);
    EXPECT_TRUE(reg.registered());
}

// What the relay may not send, and what a failing connection says.
TEST_F(RegistrationFixture, FailuresRetryWithTheirReasons) {
    struct Case {
        const char* name;
        std::function<void(RegistrationBench&, const Bytes& message)> act;
        std::string log;
    };
    const Case cases[] = {
        {"a keep-alive before the answer",
         [](RegistrationBench& f, const Bytes&) { f.reg.received(f.reg.connection(), Bytes{0}, f.now); },
         "the relay server sent something unexpected: registering again"},
        {"a second answer",
         [](RegistrationBench& f, const Bytes& m) {
             const Bytes a = f.answer(m);
             f.reg.received(f.reg.connection(), a, f.now);
             f.reg.received(f.reg.connection(), a, f.now);
         },
         "the relay server sent something unexpected: registering again"},
        {"an unknown first byte",
         [](RegistrationBench& f, const Bytes&) { f.reg.received(f.reg.connection(), Bytes{7}, f.now); },
         "the relay server sent something unexpected: registering again"},
        {"an answer sealed for someone else",
         [](RegistrationBench& f, const Bytes&) {
             const auto a = seal_registration_answer(crypto::Secret<32>{}, crypto::Hash32{}, f.notice_key, Nonce12{});
             f.reg.received(f.reg.connection(), Bytes(a.begin(), a.end()), f.now);
         },
         "the relay server's answer could not be opened: registering again"},
        {"a notice with a wrong MAC",
         [](RegistrationBench& f, const Bytes& m) {
             f.reg.received(f.reg.connection(), f.answer(m), f.now);
             f.reg.received(f.reg.connection(), f.notice({}, 0, crypto::Secret<32>{}), f.now);
         },
         "the relay server sent a notice that is not its own: registering again"},
        {"closed before the answer",
         [](RegistrationBench& f, const Bytes&) { f.reg.closed(f.reg.connection(), f.now); },
         "the relay server refused the registration: registering again"},
        {"closed after the answer",
         [](RegistrationBench& f, const Bytes& m) {
             f.reg.received(f.reg.connection(), f.answer(m), f.now);
             f.reg.closed(f.reg.connection(), f.now);
         },
         "the relay server closed the registration: registering again"},
        {"seventy silent seconds",
         [](RegistrationBench& f, const Bytes& m) {
             f.reg.received(f.reg.connection(), f.answer(m), f.now);
             f.reg.on_timer(f.now + 69'999'999);
             EXPECT_TRUE(f.reg.registered());
             f.now += 70'000'000;
             f.reg.on_timer(f.now);
         },
         "the relay server went silent: registering again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegistrationBench f;
        f.now = 5'000'000;
        const Bytes m = f.connect();
        const std::uint64_t attempt = f.reg.connection();
        c.act(f, m);
        const auto list = f.events();
        const auto logs = f.logs(list);
        ASSERT_FALSE(logs.empty());
        EXPECT_EQ(logs.back(), c.log);
        EXPECT_EQ(f.of<ev::Close>(list).back().generation, attempt);
        EXPECT_FALSE(f.reg.registered());
        EXPECT_EQ(f.reg.state(), RegistrationState::Idle);
        EXPECT_EQ(f.reg.retry_at_us(), f.now + 2'000'000);
        // News of the old attempt changes nothing.
        f.reg.closed(attempt, f.now);
        f.reg.received(attempt, Bytes{0}, f.now);
        EXPECT_TRUE(f.events().empty());
    }
}

// Without an account every attempt fails; it is said once, and the waits double up to a minute.
TEST_F(RegistrationFixture, ARunOfFailuresIsSaidOnceAndBacksOff) {
    reg.start();
    std::vector<std::uint64_t> waits;
    std::vector<std::string> said;
    for (int i = 0; i < 8; ++i) {
        auto list = events();
        ASSERT_EQ(of<ev::Due>(list).size(), 1u);
        reg.register_message(std::nullopt, now);
        for (auto& l : logs(events())) said.push_back(l);
        ASSERT_TRUE(reg.retry_pending());
        waits.push_back((reg.retry_at_us() - now) / 1'000'000);
        reg.on_timer(reg.retry_at_us() - 1);
        EXPECT_TRUE(events().empty());
        now = reg.retry_at_us();
        reg.on_timer(now);
    }
    EXPECT_EQ(waits, (std::vector<std::uint64_t>{2, 4, 8, 16, 32, 60, 60, 60}));
    EXPECT_EQ(said, (std::vector<std::string>{
                        "no registration by account could be made (no account is signed in on this Mac): registering again"}));

    // A working registration resets the wait; its loss is said, then the next run once more.
    events();
    const Bytes m = connect();
    reg.received(reg.connection(), answer(m), now);
    EXPECT_EQ(reg.backoff_us(), 2'000'000u);
    reg.closed(reg.connection(), now);
    said = logs(events());
    for (int i = 0; i < 2; ++i) {
        now = reg.retry_at_us();
        reg.on_timer(now);
        connect();
        reg.dial_failed(reg.connection(), "refused", now);
        for (auto& l : logs(events())) said.push_back(l);
    }
    EXPECT_EQ(said, (std::vector<std::string>{"reachable through the relay server relay.example:3478, registered by its own key",
                                              "the relay server closed the registration: registering again",
                                              "cannot reach the relay server: refused: registering again"}));
}

TEST_F(RegistrationFixture, SuspendWakeAndClose) {
    connect();
    const std::uint64_t attempt = reg.connection();
    reg.suspend();
    auto list = events();
    ASSERT_EQ(of<ev::Close>(list).size(), 1u);
    EXPECT_EQ(of<ev::Close>(list)[0].generation, attempt);
    EXPECT_FALSE(reg.next_deadline().has_value());
    EXPECT_FALSE(reg.connected(attempt));  // a stream for the old dial is closed at once
    reg.on_timer(now + 100'000'000);
    EXPECT_TRUE(events().empty());

    reg.wake();
    list = events();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<ev::Due>(list[0]));
    EXPECT_EQ(reg.backoff_us(), 2'000'000u);
    reg.register_message(std::string("u1"), now);
    ASSERT_GT(reg.connection(), attempt);

    reg.close();
    list = events();
    ASSERT_EQ(of<ev::Close>(list).size(), 1u);  // after the Connect
    reg.wake();
    reg.start();
    reg.retry_later("x", now);
    EXPECT_TRUE(events().empty());
}

TEST_F(RegistrationFixture, TwoMessagesDifferAndTheRefreshKeyIsPerSession) {
    const Bytes first = connect();
    reg.closed(reg.connection(), now);
    now = reg.retry_at_us();
    reg.on_timer(now);
    const Bytes second = connect();
    EXPECT_NE(Bytes(first.begin() + 4, first.begin() + 36), Bytes(second.begin() + 4, second.begin() + 36));
    EXPECT_NE(first, second);
    EXPECT_EQ(as_text(ByteView(second).first(4)), "QLH3");
    EXPECT_FALSE(relay_refresh_key(notice_key, 1) == relay_refresh_key(notice_key, 2));
    EXPECT_FALSE(relay_refresh_key(notice_key, 1) == relay_refresh_key(crypto::Secret<32>{}, 1));
}

}  // namespace
}  // namespace orbenvaile::session
