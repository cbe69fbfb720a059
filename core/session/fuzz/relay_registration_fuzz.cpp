// The host's registration at the relay driven by a script: lifecycle calls, dials, closes, timer
// steps and bytes from the relay, some made valid (an answer that opens, a notice under the
// notice key) so that the script reaches the registered state. The rules that must hold after
// every step are checked.
#include <cstddef>
#include <cstdint>

#include "../../model/fuzz/fuzz_script.hpp"
#include "orbenvaile/session/relay_registration.hpp"

using namespace orbenvaile;
using fuzzing::Script;
using fuzzing::ScriptWriter;
namespace ev = session::registration_event;

namespace {

enum Step : std::uint8_t {
    kStart,
    kRegister,
    kConnected,
    kBytes,
    kAnswer,
    kNotice,
    kClosed,
    kDialFailed,
    kTimer,
    kSuspend,
    kWake,
    kClose,
    kOverflow,
    kSteps
};

const crypto::Secret<32>& relay_secret() {
    static const crypto::Secret<32> s(crypto::sha256(as_bytes("fuzz relay secret")));
    return s;
}
const crypto::Secret<32>& notice_key() {
    static const crypto::Secret<32> k(crypto::sha256(as_bytes("fuzz notice key")));
    return k;
}

session::RegistrationSigner signer() {
    static const auto key = crypto::P256PrivateKey::from_scalar(crypto::sha256(as_bytes("fuzz host key")));
    session::RegistrationSigner s;
    s.public_key = key->public_key();
    s.sign = [](ByteView text) -> Result<session::Signature64, std::string> { return key->sign(text); };
    return s;
}

session::RegistrationRandom fixed_random() {
    session::RegistrationRandom r;
    r.ephemeral = crypto::Secret<32>(crypto::sha256(as_bytes("fuzz ephemeral")));
    return r;
}

struct Run {
    session::RelayRegistration reg{"relay.example", 3478, crypto::x25519_public(relay_secret()), signer(),
                                   1'700'000'000'000, fixed_random};
    std::uint64_t now = 0;
    Bytes last_message;
    bool closed_for_good = false;

    std::uint64_t which(Script& s) {
        // The current attempt mostly, sometimes an older or a newer one.
        const std::uint8_t c = s.u8() % 4;
        if (c == 0 && reg.connection() > 0) return reg.connection() - 1;
        if (c == 1) return reg.connection() + 1;
        return reg.connection();
    }

    void step(Script& s) {
        now += s.u32() % 80'000'000;
        switch (s.pick(kSteps)) {
            case kStart: reg.start(); break;
            case kRegister: reg.register_message(s.flag() ? std::optional<std::string>(s.text(16)) : std::nullopt, now); break;
            case kConnected: (void)reg.connected(which(s)); break;
            case kBytes: reg.received(which(s), s.bytes(120), now); break;
            case kAnswer: {
                auto opened = session::open_registration(relay_secret(), last_message);
                if (!opened) break;
                const auto a = session::seal_registration_answer(opened->seal_key, opened->own_key_hash, notice_key(),
                                                                 session::Nonce12{});
                const std::size_t cut = s.pick(a.size() + 1);
                reg.received(reg.connection(), ByteView(a).first(cut), now);
                reg.received(reg.connection(), ByteView(a).subspan(cut), now);
                break;
            }
            case kNotice: {
                Bytes n(session::kNoticeSize);
                n[0] = 3;
                for (std::size_t i = 1; i < session::kNoticeMacOffset; ++i) n[i] = s.u8();
                const auto mac = session::notice_mac(notice_key(), ByteView(n).first(session::kNoticeMacOffset));
                std::copy(mac.begin(), mac.end(), n.begin() + session::kNoticeMacOffset);
                reg.received(reg.connection(), n, now);
                break;
            }
            case kClosed: reg.closed(which(s), now); break;
            case kDialFailed: reg.dial_failed(which(s), "refused", now); break;
            case kTimer: reg.on_timer(now); break;
            case kSuspend: reg.suspend(); break;
            case kWake: reg.wake(); break;
            case kClose:
                reg.close();
                closed_for_good = true;
                break;
            case kOverflow: reg.write_overflowed(which(s), now); break;
        }
        check();
    }

    void check() {
        using session::RegistrationState;
        ORBENVAILE_FUZZ_CHECK(reg.backoff_us() >= session::RelayRegistration::kFirstBackoffUs);
        ORBENVAILE_FUZZ_CHECK(reg.backoff_us() <= session::RelayRegistration::kMaxBackoffUs);
        ORBENVAILE_FUZZ_CHECK(!reg.registered() || reg.state() == RegistrationState::Connected);
        ORBENVAILE_FUZZ_CHECK(!reg.retry_pending() || reg.state() == RegistrationState::Idle);
        ORBENVAILE_FUZZ_CHECK(!closed_for_good || reg.state() == RegistrationState::Idle);
        const bool open = reg.state() == RegistrationState::Connecting || reg.state() == RegistrationState::Connected;
        ORBENVAILE_FUZZ_CHECK(!open || reg.next_deadline().has_value());
        for (auto& e : reg.take_events()) {
            if (auto* c = std::get_if<ev::Connect>(&e)) {
                ORBENVAILE_FUZZ_CHECK(!closed_for_good);
                ORBENVAILE_FUZZ_CHECK(c->generation == reg.connection());
            } else if (auto* send = std::get_if<ev::Send>(&e)) {
                ORBENVAILE_FUZZ_CHECK(send->generation <= reg.connection());
                last_message = send->bytes;
            } else if (auto* notice = std::get_if<ev::Notice>(&e)) {
                ORBENVAILE_FUZZ_CHECK(notice->join_request.size() == 20);
                ORBENVAILE_FUZZ_CHECK(!notice->address.empty());
            } else if (std::holds_alternative<ev::Due>(e)) {
                ORBENVAILE_FUZZ_CHECK(!closed_for_good);
            }
        }
    }
};

// Start, build, connect, answer, a notice, silence and a new attempt.
std::vector<Bytes> seeds() {
    ScriptWriter w;
    auto step = [&](Step s, std::uint32_t wait = 0) { w.u32(wait).pick(s, kSteps); };
    step(kStart);
    step(kRegister);
    w.flag(true).text("u1", 16);
    step(kConnected);
    w.u8(2);
    step(kAnswer);
    w.u8(20);
    step(kNotice);
    for (std::size_t i = 1; i < session::kNoticeMacOffset; ++i) w.u8(static_cast<std::uint8_t>(i));
    step(kTimer, 70'000'000);
    step(kTimer, 2'000'000);
    step(kRegister);
    w.flag(false);
    return {w.take()};
}

}  // namespace

ORBENVAILE_FUZZ_SEEDS(seeds)

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Script s(ByteView(data, size));
    Run run;
    for (int i = 0; i < 200 && !s.done(); ++i) run.step(s);
    return 0;
}
