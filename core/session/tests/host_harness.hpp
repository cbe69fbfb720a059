// A small harness around HostMachine: fake viewers speak byte frames through their own control
// channels, a fake clock drives the steps, and what the host raises is collected for checks. All
// randomness comes from one seed, and the machine's rules are checked after every step.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "orbenvaile/session/host_machine.hpp"
#include "orbenvaile/wire/json_writer.hpp"
#include "seeded_random.hpp"

namespace orbenvaile::session::testing {

struct FakeViewer {
    std::string address;
    Protocol protocol = Protocol::V3;
    ControlChannel channel;
    EphemeralShare share;
    wire::Hello hello;
    SessionSecrets secrets;
    std::vector<wire::ControlMessage> received;
    bool closed = false;
    bool closed_now = false;

    // Closed without being told anything.
    bool dropped_silently() const { return closed && received.empty(); }

    // The failure texts this viewer was sent, in order.
    std::vector<std::string> failures() const {
        std::vector<std::string> out;
        for (const auto& m : received)
            if (const auto* f = m.get<wire::Failure>()) out.push_back(f->reason);
        return out;
    }
    template <class P>
    const P* last() const {
        for (auto it = received.rbegin(); it != received.rend(); ++it)
            if (const auto* p = it->template get<P>()) return p;
        return nullptr;
    }
};

inline std::string last_failure(const FakeViewer& v) {
    const auto f = v.failures();
    return f.empty() ? std::string() : f.back();
}

class HostHarness {
public:
    explicit HostHarness(HostConfig config = {}, std::uint64_t seed = 1)
        : random_(seed), key_(random_.p256_key()), host_(std::move(config), make_signer(key_), random_.source()) {
        host_.set_can_prompt(true);
    }

    HostMachine& host() { return host_; }
    // A device key drawn from the harness's seed.
    crypto::P256PrivateKey new_key() { return random_.p256_key(); }
    std::uint64_t now() const { return now_; }
    void advance(std::uint64_t us) { now_ += us; }
    void set_now(std::uint64_t us) { now_ = us; }
    const std::array<std::uint8_t, 65> host_key() const { return key_.public_key(); }

    // Accepts a connection from the address and returns its id; nothing is said yet.
    std::uint64_t accept(const std::string& address, ConnectionOrigin origin = {}) {
        const std::uint64_t id = ++next_id_;
        FakeViewer& v = viewers_[id];
        v.address = address;
        host_.accept_connection(id, address, origin, now_);
        pump();
        if (origin.through_relay) {
            const std::uint8_t joined = 1;  // the relay's verdict comes first
            host_.on_control_message(id, ByteView(&joined, 1), now_);
            pump();
        }
        return id;
    }

    wire::Hello make_hello(Protocol protocol) {
        wire::Hello h;
        h.version = hello_version(protocol);
        h.nonce = Bytes(32, 0x11);
        h.size = {1280, 800};
        return h;
    }

    // Sends the hello (with a fresh key share) and completes the viewer's half of the exchange.
    void say_hello(std::uint64_t id, wire::Hello hello) {
        FakeViewer& v = viewers_.at(id);
        v.protocol = hello.version == kVersionOv1 ? Protocol::Ov1 : Protocol::V3;
        v.share = random_.share(v.protocol);
        if (!hello.key_share) hello.key_share = Bytes(v.share.public_share.begin(), v.share.public_share.end());
        v.hello = hello;
        send(id, hello);
    }

    // Connects, says hello as a guest and sends the code proof for `code`.
    std::uint64_t guest(const std::string& address, const std::string& code, Protocol protocol = Protocol::V3,
                        std::function<void(wire::Hello&)> adjust = {}) {
        const auto id = accept(address);
        auto hello = make_hello(protocol);
        hello.guest = wire::Guest{"Ann"};
        if (adjust) adjust(hello);
        say_hello(id, hello);
        const FakeViewer& v = viewers_.at(id);
        if (!v.secrets.has_keys()) return id;
        const auto proof = code_proof(v.secrets, as_bytes(code), Side::Viewer);
        send(id, wire::Auth{Bytes(proof.begin(), proof.end()), std::nullopt});
        return id;
    }

    // Connects, says hello as an account device and signs the auth.
    std::uint64_t account(const std::string& address, const crypto::P256PrivateKey& device, const std::string& uid,
                          std::optional<std::string> password, Protocol protocol = Protocol::V3,
                          std::function<void(wire::Hello&)> adjust = {}) {
        const auto id = accept(address);
        auto hello = make_hello(protocol);
        hello.account_authentication = true;
        if (adjust) adjust(hello);
        say_hello(id, hello);
        const FakeViewer& v = viewers_.at(id);
        if (!v.secrets.has_keys()) return id;
        const auto pk = device.public_key();
        const Bytes public_key(pk.begin(), pk.end());
        const auto signature = device.sign(device_message(v.secrets, uid, public_key));
        wire::Account account{uid, public_key, std::nullopt, password};
        send(id, wire::Auth{Bytes(signature.begin(), signature.end()), account});
        return id;
    }

    void send(std::uint64_t id, const wire::ControlMessage& message) {
        FakeViewer& v = viewers_.at(id);
        const auto value = wire::json::to_value(message);
        ASSERT_TRUE(value.ok());
        v.channel.send_json(wire::json::to_text(*value));
        host_.on_control_message(id, v.channel.take_write_bytes(), now_);
        pump();
    }

    // Carries out what the host queued: bytes to the fake viewers, closes, derivations (run here,
    // as the engine would on its blocking thread); everything else is collected. The machine's
    // rules are checked first and after each step taken here.
    void pump() {
        for (;;) {
            EXPECT_EQ(host_.inconsistency(), "");
            auto outs = host_.take_outputs();
            if (outs.empty()) return;
            for (auto& o : outs) {
                if (auto* w = std::get_if<host_out::WriteControl>(&o)) {
                    deliver(w->connection, w->bytes);
                } else if (auto* c = std::get_if<host_out::CloseConnection>(&o)) {
                    if (auto it = viewers_.find(c->connection); it != viewers_.end()) {
                        it->second.closed = true;
                        it->second.closed_now = it->second.closed_now || c->now;
                    }
                    events_.push_back(std::move(o));
                } else if (auto* d = std::get_if<host_out::DerivePassword>(&o); d && hold_derivations_) {
                    held_.push_back(std::move(*d));
                } else if (auto* d = std::get_if<host_out::DerivePassword>(&o)) {
                    auto hash = password::hash(as_text(d->password.view()), d->salt, d->cost);
                    derivations_++;
                    host_.password_derived(d->connection,
                                           hash ? std::optional<crypto::SecretBytes>(std::move(*hash)) : std::nullopt,
                                           now_);
                } else {
                    events_.push_back(std::move(o));
                }
            }
        }
    }

    // Derivations are kept back until `run_derivations`, as a busy engine thread would.
    void hold_derivations(bool hold) { hold_derivations_ = hold; }
    void run_derivations() {
        auto held = std::move(held_);
        held_.clear();
        for (auto& d : held) {
            auto hash = password::hash(as_text(d.password.view()), d.salt, d.cost);
            derivations_++;
            host_.password_derived(d.connection,
                                   hash ? std::optional<crypto::SecretBytes>(std::move(*hash)) : std::nullopt, now_);
        }
        pump();
    }

    FakeViewer& viewer(std::uint64_t id) { return viewers_.at(id); }
    const std::vector<HostOutput>& events() const { return events_; }
    void clear_events() { events_.clear(); }
    int derivations() const { return derivations_; }

    template <class T>
    std::vector<T> events_of() const {
        std::vector<T> out;
        for (const auto& e : events_)
            if (const auto* t = std::get_if<T>(&e)) out.push_back(*t);
        return out;
    }
    std::vector<std::string> logs() const {
        std::vector<std::string> out;
        for (const auto& l : events_of<host_out::Log>()) out.push_back(l.message);
        return out;
    }

    // The first VerifyAccount for a connection, answered with a verdict for the given key.
    void verify(std::uint64_t id, const crypto::P256PrivateKey& device, bool is_owner, bool known = true,
                std::optional<std::string> email = std::nullopt) {
        const auto pk = device.public_key();
        AccountVerdict verdict;
        verdict.device = DeviceRecord{"uid-" + std::to_string(id), std::move(email), Bytes(pk.begin(), pk.end())};
        verdict.known = known;
        verdict.is_owner = is_owner;
        host_.finish_account_check(id, verdict, now_);
        pump();
    }

    // An account device put to the person and allowed; returns the connection id.
    std::uint64_t admitted_account(const std::string& address, Protocol protocol = Protocol::Ov1,
                                   std::function<void(wire::Hello&)> adjust = {}, bool allow_control = true) {
        devices_.push_back(std::make_unique<crypto::P256PrivateKey>(random_.p256_key()));
        const auto& device = *devices_.back();
        const auto id = account(address, device, "uid", std::nullopt, protocol, adjust);
        verify(id, device, false, true, "ann@example.com");
        host_.finish_approval(id, ApprovalOutcome::Allowed, allow_control, now_);
        pump();
        return id;
    }
    // A host that carries calls with sound and cameras, and a hello asking to join one.
    static HostConfig call_config() {
        HostConfig c;
        c.audio = AudioConfig{};
        c.camera = true;
        return c;
    }
    static void camera_call(wire::Hello& hello) {
        hello.audio = hello.camera = hello.call = hello.control_status = true;
    }

    std::uint64_t session_of(std::uint64_t id) const { return host_.connection_for_testing(id)->session.value_or(0); }
    // The session's datagram path came up.
    void ready(std::uint64_t id) {
        const auto session = session_of(id);
        host_.path_up(session, "viewer connected", now_);
        host_.set_direct_route(session, DirectRoute{"192.168.1.2", 5000}, now_);
        pump();
    }

private:
    static HostSigner make_signer(const crypto::P256PrivateKey& key) {
        HostSigner s;
        s.public_key = key.public_key();
        s.sign = [&key](ByteView message) -> Result<std::array<std::uint8_t, 64>, std::string> {
            return key.sign(message);
        };
        return s;
    }

    void deliver(std::uint64_t id, ByteView bytes) {
        auto it = viewers_.find(id);
        if (it == viewers_.end()) return;
        FakeViewer& v = it->second;
        v.channel.receive(bytes);
        for (;;) {
            auto frame = v.channel.read_frame();
            if (frame.kind != ControlChannel::ReadResult::Kind::Message) break;
            auto parsed = wire::json::from_slice(std::string_view(frame.payload));
            ASSERT_TRUE(parsed.ok()) << frame.payload;
            if (const auto* ch = parsed->get<wire::Challenge>()) complete_exchange(v, *ch);
            v.received.push_back(std::move(*parsed));
        }
    }

    void complete_exchange(FakeViewer& v, const wire::Challenge& ch) {
        const std::string json = wire::json::to_text(wire::json::hello_to_value(v.hello));
        const TranscriptHello th{json, v.hello.version, v.hello.nonce,
                                 ByteView(*v.hello.key_share)};
        const auto transcript = handshake_transcript(v.protocol, th, ch.nonce, *ch.key_share, *ch.host_key);
        ASSERT_TRUE(transcript.has_value());
        ASSERT_TRUE(crypto::p256_verify(*ch.host_key, *transcript, *ch.signature));
        auto secrets = traffic_secret(v.share, *ch.key_share, *transcript);
        ASSERT_TRUE(secrets.has_value());
        v.secrets = *secrets;
        v.channel.install_keys(
            channel_key(v.protocol, v.secrets.traffic_secret, ch.nonce, v.hello.nonce, Channel::Control, Side::Viewer),
            channel_key(v.protocol, v.secrets.traffic_secret, ch.nonce, v.hello.nonce, Channel::Control, Side::Host));
        v.channel.set_limit(kLimitAdmitted);
    }

    SeededRandom random_;
    crypto::P256PrivateKey key_;
    HostMachine host_;
    std::uint64_t now_ = 1'000'000'000;
    std::uint64_t next_id_ = 0;
    std::map<std::uint64_t, FakeViewer> viewers_;
    std::vector<HostOutput> events_;
    int derivations_ = 0;
    bool hold_derivations_ = false;
    std::vector<host_out::DerivePassword> held_;
    std::vector<std::unique_ptr<crypto::P256PrivateKey>> devices_;
};

}  // namespace orbenvaile::session::testing
