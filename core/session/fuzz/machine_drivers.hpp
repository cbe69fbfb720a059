// Drives the host and the viewer machine with one fuzz input. Every random byte comes from a
// seed the input carries in its first eight bytes and the host signs without randomness, so the
// same input gives the same outputs, bit for bit: a crash the fuzzer finds replays. Each
// machine's rules are checked after every step; a broken one aborts with its name.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "orbenvaile/session/host_machine.hpp"
#include "orbenvaile/session/viewer_machine.hpp"
#include "orbenvaile/wire/json_writer.hpp"

namespace orbenvaile::session::fuzzing {

struct SeededInput {
    std::uint64_t seed = 0;
    ByteView rest;
};

inline SeededInput split_seed(ByteView input) {
    SeededInput s;
    const std::size_t n = std::min<std::size_t>(8, input.size());
    for (std::size_t i = 0; i < n; ++i) s.seed = (s.seed << 8) | input[i];
    s.rest = input.subspan(n);
    return s;
}

inline std::function<void(std::span<std::uint8_t>)> seeded_source(std::mt19937_64& rng) {
    return [&rng](std::span<std::uint8_t> out) {
        for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    };
}

inline void check(const std::string& broken, const char* machine) {
    if (broken.empty()) return;
    std::fprintf(stderr, "%s machine broke a rule: %s\n", machine, broken.c_str());
    std::abort();
}

// The fixed host key the drivers' machines use and the viewer driver pins.
inline const crypto::P256PrivateKey& fixed_host_key() {
    static const auto key = crypto::P256PrivateKey::from_scalar(crypto::sha256(as_bytes("fuzz host key")));
    return *key;
}

// That key with real signatures, which a viewer checks: seeds for the viewer driver are made so.
inline HostSigner signing_signer() {
    HostSigner signer;
    signer.public_key = fixed_host_key().public_key();
    signer.sign = [](ByteView message) -> Result<std::array<std::uint8_t, 64>, std::string> {
        return fixed_host_key().sign(message);
    };
    return signer;
}

// The fixed host key, and signatures that are a digest of the message: nobody checks them here.
inline HostSigner fixed_signer() {
    HostSigner signer;
    signer.public_key = fixed_host_key().public_key();
    signer.sign = [](ByteView message) -> Result<std::array<std::uint8_t, 64>, std::string> {
        std::array<std::uint8_t, 64> signature{};
        const auto digest = crypto::sha512(message);
        std::copy(digest.begin(), digest.end(), signature.begin());
        return signature;
    };
    return signer;
}

// What a viewer derives from the host's challenge to its hello: the session's secrets, installed
// on its control channel. False when the challenge is incomplete or the exchange fails.
inline bool complete_exchange(Protocol protocol, const wire::Hello& hello, const EphemeralShare& share,
                              const wire::Challenge& ch, SessionSecrets& secrets, ControlChannel& channel) {
    if (!hello.key_share || !ch.key_share || !ch.host_key) return false;
    const std::string json = wire::json::to_text(wire::json::hello_to_value(hello));
    const TranscriptHello th{json, static_cast<std::uint32_t>(hello.version), hello.nonce, ByteView(*hello.key_share)};
    const auto transcript = handshake_transcript(protocol, th, ch.nonce, *ch.key_share, *ch.host_key);
    if (!transcript) return false;
    auto derived = traffic_secret(share, *ch.key_share, *transcript);
    if (!derived) return false;
    secrets = *derived;
    channel.install_keys(
        channel_key(protocol, secrets.traffic_secret, ch.nonce, hello.nonce, Channel::Control, Side::Viewer),
        channel_key(protocol, secrets.traffic_secret, ch.nonce, hello.nonce, Channel::Control, Side::Host));
    channel.set_limit(kLimitAdmitted);
    return true;
}

// The frames a control channel writes for `messages`, in order.
inline Bytes frames(ControlChannel& channel, std::initializer_list<wire::ControlMessage> messages) {
    for (const auto& m : messages) channel.send_json(wire::json::to_text(*wire::json::to_value(m)));
    return channel.take_write_bytes();
}

// The messages in control bytes a host or viewer wrote, read through `channel`.
inline std::vector<wire::ControlMessage> messages_in(ControlChannel& channel, ByteView bytes) {
    std::vector<wire::ControlMessage> out;
    channel.receive(bytes);
    for (;;) {
        auto frame = channel.read_frame();
        if (frame.kind != ControlChannel::ReadResult::Kind::Message) break;
        if (auto m = wire::json::from_slice(std::string_view(frame.payload))) out.push_back(std::move(*m));
    }
    return out;
}

// A fresh control connection of a host that takes guests: the input's bytes arrive in two reads,
// then the timers run out.
inline std::vector<HostOutput> run_host_machine(ByteView input) {
    const auto [seed, bytes] = split_seed(input);
    std::mt19937_64 rng(seed);
    HostMachine host({}, fixed_signer(), seeded_source(rng));
    host.set_guest_code("code");
    host.set_can_prompt(true);
    std::vector<HostOutput> outputs;
    auto after_step = [&] {
        check(host.inconsistency(), "host");
        for (auto& o : host.take_outputs()) outputs.push_back(std::move(o));
    };
    host.accept_connection(1, "192.168.1.2", {}, 0);
    after_step();
    const std::size_t half = bytes.size() / 2;
    host.on_control_message(1, bytes.first(half), 1000);
    after_step();
    host.on_control_message(1, bytes.subspan(half), 2000);
    after_step();
    host.on_timer(20'000'000);
    after_step();
    return outputs;
}

// A guest viewer on ov/1 whose host answers with the input's bytes, in two reads; then its
// timers run.
inline std::vector<ViewerOutput> run_viewer_machine(ByteView input) {
    const auto [seed, bytes] = split_seed(input);
    std::mt19937_64 rng(seed);
    ViewerSettings settings;
    settings.options.protocol = model::ProtocolVersion::Ov1;
    settings.options.host = "192.168.1.20";
    settings.options.control_port = 47800;
    const auto host_key = fixed_signer().public_key;
    settings.options.trusted_host_key = Bytes(host_key.begin(), host_key.end());
    settings.options.credential = model::ViewerCredential{model::ViewerCredential::Guest{"Ann", "code"}};
    settings.random = seeded_source(rng);
    ViewerMachine viewer(std::move(settings));
    std::vector<ViewerOutput> outputs;
    auto after_step = [&] {
        check(viewer.inconsistency(), "viewer");
        for (auto& o : viewer.take_outputs()) outputs.push_back(std::move(o));
    };
    viewer.start(0);
    after_step();
    viewer.connected(viewer.connection());
    after_step();
    const std::size_t half = bytes.size() / 2;
    viewer.on_control_bytes(viewer.connection(), bytes.first(half), 1000);
    after_step();
    viewer.on_control_bytes(viewer.connection(), bytes.subspan(half), 2000);
    after_step();
    for (std::uint64_t now = 2'000'000; now <= 8'000'000; now += 2'000'000) {
        viewer.on_timer(now);
        after_step();
    }
    return outputs;
}

}  // namespace orbenvaile::session::fuzzing
