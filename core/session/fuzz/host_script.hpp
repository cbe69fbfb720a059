// Drives the host machine past its handshake with one fuzz input. The input sets up the host
// (its guest code, invitations, own-devices password, relay, policy, limits) and then reads as a
// script of steps: viewers that connect and say hello with chosen capabilities, honest proofs of
// each kind (guest code, invitation, account device, own-devices password on both protocols),
// the application's answers (account verdicts, approvals, password derivations, files, sound),
// sealed control messages of any kind, sealed datagrams, clock jumps with the timer step, and raw
// garbage. The driver plays every honest viewer as a real one would: it reads the challenge from
// the host's output, derives the keys and proves itself.
//
// After every step the machine's own rules hold, and what the host writes is sound: every frame
// opens and parses at its viewer, a refusal is the last frame a viewer gets, nothing is written
// to a closed connection, the welcome proves the code or the key exchange, every datagram opens
// under its session's keys (or is a valid path packet) and parses, and the application hears of a
// viewer's readiness and end at most once each, in that order. A broken rule aborts with its name.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "../../wire/fuzz/message_builder.hpp"
#include "machine_drivers.hpp"
#include "orbenvaile/session/password_record.hpp"
#include "orbenvaile/session/proofs.hpp"
#include "orbenvaile/session/text.hpp"
#include "orbenvaile/wire/json_writer.hpp"

namespace orbenvaile::session::fuzzing {

using ::orbenvaile::fuzzing::MessageBuilder;
using ::orbenvaile::fuzzing::Script;
using ::orbenvaile::fuzzing::ScriptWriter;

inline constexpr std::string_view kGuestCode = "code-4711";
inline constexpr std::string_view kPassword = "correct horse";
inline constexpr password::Cost kCheapCost{8, 1};
inline constexpr std::string_view kRelayHost = "relay.example.net";
inline constexpr std::uint16_t kRelayPort = 4433;

// The steps of a script, by the number that picks them.
enum class HostStepKind : std::uint8_t {
    Connect,
    Auth,
    AnswerAccount,
    Derive,
    AccessProof,
    Approve,
    Message,
    Datagram,
    Clock,
    Application,
    Garbage,
    Count,
};

// One device key per account viewer; signatures are real, since the host checks them.
inline const crypto::P256PrivateKey& device_key(std::size_t i) {
    static const auto a = crypto::P256PrivateKey::from_scalar(crypto::sha256(as_bytes("fuzz device a")));
    static const auto b = crypto::P256PrivateKey::from_scalar(crypto::sha256(as_bytes("fuzz device b")));
    return i == 0 ? *a : *b;
}

inline const password::Record& password_record() {
    static const password::Record record = [] {
        password::Record r;
        r.cost = kCheapCost;
        r.salt = Bytes(16, 0x5A);
        r.hash = std::move(password::hash(kPassword, r.salt, r.cost)).value();
        return r;
    }();
    return record;
}

struct FakeViewer {
    std::uint64_t id = 0;
    Protocol protocol = Protocol::None;
    ControlChannel channel;
    std::optional<EphemeralShare> share;
    wire::Hello hello;
    SessionSecrets secrets;
    Bytes challenge_nonce;
    Bytes host_key;
    std::string secret;  // the code or invitation it proved, or empty for an account
    bool account = false;
    std::size_t device = 0;
    std::string typed_password;
    std::optional<wire::AccessOffer> offer;
    std::optional<wire::Welcome> welcome;
    std::unique_ptr<DatagramSeal> seal;
    bool refused = false;  // it was sent a failure
    bool closed = false;
    bool tainted = false;  // garbage went out under its name: its keys no longer match the host's
};

class HostScript {
public:
    explicit HostScript(ByteView input) : s_(input), rng_(s_.u64()), build_(s_) {
        HostConfig config;
        config.max_viewers = 1 + static_cast<std::uint32_t>(s_.pick(3));
        if (s_.flag()) config.audio = AudioConfig{};
        config.camera = s_.flag();
        config.takes_files = s_.flag();
        config.calls_only = s_.pick(8) == 0;
        config.follows_viewer_relay = s_.flag();
        config.sends_load = s_.flag();
        config.relays = {RelayEndpoint{"other.example.net", 4433}};
        config.started_at_ms = 1'700'000'000'000;
        config.udp_port = 47801;
        host_ = std::make_unique<HostMachine>(std::move(config), fixed_signer(), seeded_source(rng_));
        host_->set_can_prompt(s_.pick(8) != 0);
        if (s_.pick(4) != 0) host_->set_guest_code(std::string(kGuestCode));
        host_->set_invitations({Bytes{'i', 'n', 'v', '1'}, Bytes{'i', 'n', 'v', '2'}});
        if (s_.pick(4) != 0) host_->set_password_record(password_record());
        if (s_.flag()) host_->set_registered_relay(registered_relay());
        host_->set_policy(HostPolicy{s_.flag(), s_.flag(), s_.pick(4) != 0});
        host_->set_do_not_disturb(s_.pick(8) == 0);
        host_->set_displays({wire::DisplayInfo{1, 1920, 1080, true}});
        settle();
    }

    void run() {
        for (int steps = 0; steps < 160 && !s_.done(); ++steps) {
            switch (static_cast<HostStepKind>(s_.pick(static_cast<std::size_t>(HostStepKind::Count)))) {
                case HostStepKind::Connect:
                    connect();
                    break;
                case HostStepKind::Auth:
                    auth();
                    break;
                case HostStepKind::AnswerAccount:
                    answer_account();
                    break;
                case HostStepKind::Derive:
                    derive();
                    break;
                case HostStepKind::AccessProof:
                    access_proof();
                    break;
                case HostStepKind::Approve:
                    approve();
                    break;
                case HostStepKind::Message:
                    message();
                    break;
                case HostStepKind::Datagram:
                    datagram();
                    break;
                case HostStepKind::Clock:
                    clock();
                    break;
                case HostStepKind::Application:
                    application();
                    break;
                default:
                    garbage();
                    break;
            }
        }
    }

    std::size_t sessions_admitted() const { return sessions_.size(); }
    std::size_t sessions_ready() const { return ready_.size(); }
    std::size_t datagrams_opened() const { return datagrams_opened_; }
    // What the host logged and the refusals it sent, for a test that wants to know why.
    const std::vector<std::string>& trace() const { return trace_; }
    // Whether the host raised an output of this kind.
    template <class T>
    bool raised() const {
        return kinds_.count(HostOutput(std::in_place_type<T>).index()) > 0;
    }

private:
    static RegisteredRelay registered_relay() {
        RegisteredRelay r;
        r.host = std::string(kRelayHost);
        r.port = kRelayPort;
        r.notice_key = crypto::Secret<32>(crypto::sha256(as_bytes("fuzz notice key")));
        r.own_key_hash = crypto::sha256(fixed_signer().public_key);
        return r;
    }

    // ---- Steps --------------------------------------------------------------------------------

    void connect() {
        if (viewers_.size() >= 12) return;
        static const char* const kAddresses[] = {"192.168.1.2", "192.168.1.3", "10.0.0.5",
                                                 "fe80::1:2",   "127.0.0.1",   "8.8.8.8"};
        const std::uint64_t id = next_id_++;
        FakeViewer& v = viewers_[id];
        v.id = id;
        ConnectionOrigin origin;
        const std::size_t where = s_.pick(8);
        if (where >= 6) {
            origin.through_relay = true;
            origin.relay_viewer_address = where == 6 ? "203.0.113.7" : "2001:db8::7";
            origin.browser = s_.pick(4) == 0;
        }
        host_->accept_connection(id, where < 6 ? kAddresses[where] : "", origin, now_);
        settle();
        if (origin.through_relay) {
            const std::uint8_t verdict = s_.pick(8) == 0 ? s_.u8() : 1;
            to_host(v, ByteView(&verdict, 1));
        }
        say_hello(v);
    }

    void say_hello(FakeViewer& v) {
        wire::Hello h;
        const std::size_t version = s_.pick(16);
        v.protocol = version < 8 ? Protocol::Ov1 : Protocol::V3;
        h.version = version == 0 ? static_cast<std::int64_t>(s_.u32()) : hello_version(v.protocol);
        if (const auto spoken = protocol_for_version(static_cast<std::uint32_t>(h.version))) v.protocol = *spoken;
        h.nonce = s_.pick(16) == 0 ? s_.bytes(40) : Bytes(32, static_cast<std::uint8_t>(v.id));
        h.size = {1 + s_.u8() * 8, 1 + s_.u8() * 8};
        auto ask = [&](std::optional<bool>& f) {
            const std::size_t c = s_.pick(3);
            if (c > 0) f = c == 2;
        };
        v.account = s_.flag();
        if (v.account) {
            h.account_authentication = true;
            if (s_.pick(8) == 0) h.guest = wire::Guest{"Ann"};
        } else {
            if (s_.pick(8) != 0) h.guest = wire::Guest{build_.text(40)};
            if (s_.pick(8) == 0) h.account_authentication = s_.flag();
        }
        for (auto* f : {&h.audio, &h.clipboard, &h.pauses_video, &h.files, &h.adaptive_rate, &h.control_status, &h.call,
                        &h.camera, &h.draw, &h.browser, &h.join_call, &h.wants_cursor})
            ask(*f);
        if (s_.flag()) h.max_datagram_size = static_cast<std::uint32_t>(s_.u16());
        switch (s_.pick(4)) {
            case 1:
                h.relay = wire::RelayAddress{std::string(kRelayHost), kRelayPort};
                break;
            case 2:
                h.relay = wire::RelayAddress{"other.example.net", 4433};
                break;
            case 3:
                h.relay = wire::RelayAddress{"unknown.example.net", 1};
                break;
            default:
                break;
        }
        if (s_.flag()) h.display = s_.u8();
        if (s_.flag()) h.build = build_.text(16);
        v.share = EphemeralShare::from_secret(v.protocol, random_secret());
        switch (s_.pick(16)) {
            case 0:
                break;  // no key share
            case 1:
                h.key_share = s_.bytes(40);
                break;
            default:
                h.key_share = Bytes(v.share->public_share.begin(), v.share->public_share.end());
                break;
        }
        v.hello = h;
        send(v, wire::ControlMessage(std::move(h)));
    }

    void auth() {
        FakeViewer* v = pick_viewer();
        if (!v || !v->secrets.has_keys()) return;
        wire::Auth a;
        switch (s_.pick(v->account ? 2 : 4)) {
            case 0:
                if (v->account) {
                    account_proof(*v, a);
                } else {
                    v->secret = std::string(kGuestCode);
                    a.proof = proof_for(*v);
                }
                break;
            case 1:
                if (v->account) {
                    const auto pk = device_key(0).public_key();
                    a.proof = s_.bytes(70);  // a signature that does not check out
                    a.account = wire::Account{"uid-forged", Bytes(pk.begin(), pk.end()), std::nullopt, std::nullopt};
                } else {
                    v->secret = s_.flag() ? "inv1" : "inv2";
                    a.proof = proof_for(*v);
                }
                break;
            case 2:
                v->secret = build_.text(12);  // a wrong code
                a.proof = proof_for(*v);
                break;
            default:
                a.proof = s_.bytes(40);
                break;
        }
        send(*v, wire::ControlMessage(std::move(a)));
    }

    Bytes proof_for(const FakeViewer& v) const {
        const auto p = code_proof(v.secrets, as_bytes(v.secret), Side::Viewer);
        return Bytes(p.begin(), p.end());
    }

    void account_proof(FakeViewer& v, wire::Auth& a) {
        v.device = s_.pick(2);
        const auto pk = device_key(v.device).public_key();
        const Bytes public_key(pk.begin(), pk.end());
        const std::string uid = s_.flag() ? "uid-owner" : "uid-" + build_.text(8);
        const auto signature = device_key(v.device).sign(device_message(v.secrets, uid, public_key));
        v.secret.clear();
        switch (s_.pick(3)) {
            case 0:
                v.typed_password = std::string(kPassword);
                break;
            case 1:
                v.typed_password = build_.text(12);
                break;
            default:
                v.typed_password.clear();
                break;
        }
        std::optional<std::string> sent_password;
        if (v.protocol == Protocol::V3 && !v.typed_password.empty()) sent_password = v.typed_password;
        std::optional<std::string> token;
        if (s_.flag()) token = "token";
        a.proof = Bytes(signature.begin(), signature.end());
        a.account = wire::Account{uid, public_key, token, sent_password};
    }

    void answer_account() {
        if (checks_.empty()) return;
        const std::size_t i = s_.pick(checks_.size());
        const AccountCheck check = checks_[i];
        checks_.erase(checks_.begin() + static_cast<std::ptrdiff_t>(i));
        std::variant<AccountVerdict, AccountRefusal> result;
        switch (s_.pick(6)) {
            case 0:
                result = AccountRefusal::RegistrationRequired;
                break;
            case 1:
                result = AccountRefusal::Refused;
                break;
            default: {
                AccountVerdict verdict;
                verdict.device.uid = check.uid;
                if (s_.flag()) verdict.device.verified_email = "ann@example.com";
                verdict.device.public_key = check.public_key;
                if (s_.pick(8) == 0) verdict.device.public_key = s_.bytes(65);  // about another key
                verdict.known = s_.flag();
                verdict.is_owner = s_.flag();
                if (s_.flag()) verdict.group = "team";
                result = verdict;
                break;
            }
        }
        host_->finish_account_check(check.conn, result, now_);
        settle();
    }

    void derive() {
        if (derivations_.empty()) return;
        const std::size_t i = s_.pick(derivations_.size());
        host_out::DerivePassword job = std::move(derivations_[i]);
        derivations_.erase(derivations_.begin() + static_cast<std::ptrdiff_t>(i));
        std::optional<crypto::SecretBytes> hash;
        switch (s_.pick(4)) {
            case 0:
                break;  // the derivation failed
            case 1:
                hash = crypto::SecretBytes(s_.bytes(32));
                break;
            default: {
                auto derived = password::hash(as_text(job.password.view()), job.salt, job.cost);
                if (derived) hash = std::move(*derived);
                break;
            }
        }
        host_->password_derived(job.connection, std::move(hash), now_);
        settle();
    }

    void access_proof() {
        FakeViewer* v = pick_viewer();
        if (!v || !v->secrets.has_keys()) return;
        wire::AccessProof proof;
        if (v->offer && s_.pick(4) != 0) {
            const std::string typed = s_.flag() ? v->typed_password : std::string(kPassword);
            const auto prs = derive_prs(as_bytes(typed), v->offer->salt, v->offer->memory_kib, v->offer->iterations);
            const auto pk = device_key(v->device).public_key();
            std::optional<OwnDevicesAnswer> answer;
            if (prs)
                answer = answer_own_devices_offer(*prs, v->host_key, pk, v->secrets, v->offer->share, random_secret());
            if (answer) {
                proof.share = Bytes(answer->share.begin(), answer->share.end());
                proof.confirm = Bytes(answer->confirm.begin(), answer->confirm.end());
            }
        } else {
            proof.share = s_.bytes(40);
            proof.confirm = s_.bytes(40);
        }
        send(*v, wire::ControlMessage(std::move(proof)));
    }

    void approve() {
        if (approvals_.empty()) return;
        const std::size_t i = s_.pick(approvals_.size());
        const std::uint64_t id = approvals_[i];
        approvals_.erase(approvals_.begin() + static_cast<std::ptrdiff_t>(i));
        const auto outcome = static_cast<ApprovalOutcome>(1 + s_.pick(4));
        host_->finish_approval(id, outcome, s_.flag(), now_);
        settle();
    }

    void message() {
        FakeViewer* v = pick_viewer();
        if (!v) return;
        send(*v, build_.any());
    }

    // The viewer seals a datagram; the driver opens it as the engine does and hands it on.
    void datagram() {
        FakeViewer* v = pick_viewer();
        if (!v || !v->seal) return;
        const std::uint64_t session = v->welcome->session;
        Bytes packet = v->seal->seal(build_.datagram());
        if (s_.pick(8) == 0) packet[s_.pick(packet.size())] ^= 1;  // changed on the way
        std::optional<Bytes> plain;
        {
            auto media = host_->media_for_engine(session, now_);
            if (!media) return;
            const auto opened = media->seal.open(packet);
            if (opened.kind == transport::OpenKind::Opened)
                plain.emplace(opened.plaintext.begin(), opened.plaintext.end());
        }
        settle();
        if (!plain) return;
        if (!ready_.count(session)) {
            host_->path_up(session, "viewer connected", now_);
            settle();
            if (!v->welcome->relay.value_or(false)) {
                host_->set_direct_route(session, DirectRoute{"192.168.1.2", 50000}, now_);
                settle();
            }
        }
        host_->on_viewer_datagram(session, *plain, now_);
        settle();
    }

    void clock() {
        switch (s_.pick(6)) {
            case 0:
                now_ += 1'000 * s_.u8();
                break;
            case 1:
                now_ += 1'000'000;
                break;
            case 2:
                now_ += 10'000'000 + 1'000 * s_.u16();
                break;
            case 3:
                now_ += 61'000'000;
                break;
            default:
                if (const auto next = host_->next_deadline(); next && *next > now_) now_ = *next;
                break;
        }
        host_->on_timer(now_);
        settle();
    }

    void application() {
        FakeViewer* v = pick_viewer();
        const std::uint64_t session = v && v->welcome ? v->welcome->session : s_.u64();
        switch (s_.pick(12)) {
            case 0: {
                wire::AudioState state;
                build_.fill(state);
                host_->set_audio(session, state, now_);
                break;
            }
            case 1:
                host_->close_viewer(session, "closed by the person at the host", now_);
                break;
            case 2:
                if (v) host_->connection_closed(v->id, "the connection was lost", now_);
                break;
            case 3: {
                if (files_.empty()) return;
                const auto chunk = files_[s_.pick(files_.size())];
                const bool saved = s_.flag();
                (void)host_->finish_file(
                    chunk.session,
                    wire::FileAck{chunk.chunk.id, chunk.chunk.data.size(),
                                  saved ? std::optional<std::string>("file.txt") : std::nullopt,
                                  saved ? std::nullopt : std::optional<std::string>(build_.text(12))},
                    saved ? std::optional<std::string>("/tmp/file.txt") : std::nullopt, now_);
                break;
            }
            case 4: {
                auto media = host_->media_for_engine(session, now_);
                if (!media) return;
                const std::size_t length = s_.u16() % 8000;
                const Bytes frame(length, s_.u8());
                (void)media->sender.submit_video(media->link, frame, s_.flag() || media->sender.next_frame_id == 0,
                                                 now_);
                break;
            }
            case 5:
                host_->set_policy(HostPolicy{s_.flag(), s_.flag(), s_.flag()});
                break;
            case 6:
                host_->set_do_not_disturb(s_.flag());
                break;
            case 7:
                host_->set_guest_code(s_.flag() ? std::optional<std::string>(kGuestCode) : std::nullopt);
                break;
            case 8: {
                const auto pk = device_key(s_.pick(2)).public_key();
                (void)host_->revoke_device(sha256_hex(Bytes(pk.begin(), pk.end())));
                break;
            }
            case 9:
                host_->set_registered_relay(s_.flag() ? std::optional(registered_relay()) : std::nullopt);
                break;
            case 10:
                host_->set_password_record(s_.flag() ? std::optional(password_record()) : std::nullopt);
                break;
            default: {
                auto media = host_->media_for_engine(session, now_);
                if (!media) return;
                const Bytes payload = s_.bytes(100);
                const auto stream = static_cast<std::uint8_t>(s_.pick(3));
                media->sender.queue_stream_payload(payload, stream, s_.u32());
                media->sender.tick(media->link, now_);
                break;
            }
        }
        settle();
    }

    // Bytes that are no frame of the viewer's channel, or a frame cut short.
    void garbage() {
        FakeViewer* v = pick_viewer();
        if (!v) return;
        v->tainted = true;
        const Bytes junk = s_.bytes(200);
        host_->on_control_message(v->id, junk, now_);
        settle();
    }

    // ---- The viewer's side of the wire ---------------------------------------------------------

    FakeViewer* pick_viewer() {
        if (viewers_.empty()) return nullptr;
        auto it = viewers_.begin();
        std::advance(it, static_cast<std::ptrdiff_t>(s_.pick(viewers_.size())));
        return &it->second;
    }

    void send(FakeViewer& v, const wire::ControlMessage& m) {
        const auto value = wire::json::to_value(m);
        if (!value) return;
        v.channel.send_json(wire::json::to_text(*value));
        const Bytes bytes = v.channel.take_write_bytes();
        // Now and then the host reads a frame in two pieces.
        const std::size_t cut = s_.pick(4) == 0 ? s_.pick(bytes.size() + 1) : bytes.size();
        to_host(v, ByteView(bytes).first(cut));
        if (cut < bytes.size()) to_host(v, ByteView(bytes).subspan(cut));
    }

    void to_host(FakeViewer& v, ByteView bytes) {
        host_->on_control_message(v.id, bytes, now_);
        settle();
    }

    void read_frames(FakeViewer& v, ByteView bytes) {
        ORBENVAILE_FUZZ_CHECK(!v.closed);  // nothing is written to a closed connection
        if (v.tainted) return;             // what the host says now follows the garbage, not the viewer
        v.channel.receive(bytes);
        for (;;) {
            auto frame = v.channel.read_frame();
            using Kind = ControlChannel::ReadResult::Kind;
            if (frame.kind == Kind::NeedMore) break;
            ORBENVAILE_FUZZ_CHECK(frame.kind == Kind::Message);  // every frame opens
            const auto parsed = wire::json::from_slice(std::string_view(frame.payload));
            ORBENVAILE_FUZZ_CHECK(parsed.ok());  // and parses
            ORBENVAILE_FUZZ_CHECK(!v.refused);   // a refusal is the last frame
            on_frame(v, *parsed);
        }
    }

    void on_frame(FakeViewer& v, const wire::ControlMessage& m) {
        if (const auto* ch = m.get<wire::Challenge>()) return on_challenge(v, *ch);
        if (const auto* f = m.get<wire::Failure>()) {
            v.refused = true;
            trace_.push_back("failure: " + f->reason);
        }
        if (const auto* offer = m.get<wire::AccessOffer>()) v.offer = *offer;
        if (const auto* w = m.get<wire::Welcome>()) on_welcome(v, *w);
    }

    void on_challenge(FakeViewer& v, const wire::Challenge& ch) {
        ORBENVAILE_FUZZ_CHECK(!v.secrets.has_keys());  // one challenge per connection
        ORBENVAILE_FUZZ_CHECK(ch.key_share && ch.host_key && ch.signature);
        ORBENVAILE_FUZZ_CHECK(complete_exchange(v.protocol, v.hello, *v.share, ch, v.secrets, v.channel));
        v.challenge_nonce = ch.nonce;
        v.host_key = *ch.host_key;
    }

    void on_welcome(FakeViewer& v, const wire::Welcome& w) {
        ORBENVAILE_FUZZ_CHECK(!v.welcome);
        // The welcome proves the code the viewer used, or the key exchange to an account.
        if (v.secret.empty()) {
            ORBENVAILE_FUZZ_CHECK(welcome_confirms_exchange(v.secrets, w.proof));
        } else {
            ORBENVAILE_FUZZ_CHECK(welcome_proves_code(v.secrets, v.secret, w.proof));
        }
        ORBENVAILE_FUZZ_CHECK(sessions_.insert(w.session).second);  // never two sessions with one id
        ORBENVAILE_FUZZ_CHECK(w.session != 0);
        v.welcome = w;
        transport::PathAuth auth;
        if (w.relay_authorization) {
            transport::RelayBindAuth bind;
            ORBENVAILE_FUZZ_CHECK(w.relay_authorization->ticket.size() == bind.ticket.size());
            std::copy(w.relay_authorization->ticket.begin(), w.relay_authorization->ticket.end(), bind.ticket.begin());
            bind.bind_key = crypto::SecretBytes(w.relay_authorization->bind_key);
            auth = std::move(bind);
        }
        v.seal = std::make_unique<DatagramSeal>(channel_key(v.protocol, v.secrets.traffic_secret, v.challenge_nonce,
                                                            v.hello.nonce, Channel::Datagrams, Side::Viewer),
                                                channel_key(v.protocol, v.secrets.traffic_secret, v.challenge_nonce,
                                                            v.hello.nonce, Channel::Datagrams, Side::Host),
                                                w.session, transport::Direction::FromViewer, std::move(auth));
        session_viewer_[w.session] = v.id;
    }

    // A datagram the host sent: it opens under its session's keys, or it is a valid path packet.
    void on_host_datagram(const host_out::SendDatagram& d) {
        ORBENVAILE_FUZZ_CHECK(!std::holds_alternative<std::monostate>(d.route));
        ORBENVAILE_FUZZ_CHECK(d.bytes.size() >= transport::kDatagramHeader);
        const std::uint64_t session = be::u64(d.bytes.data() + 1);
        const auto owner = session_viewer_.find(session);
        if (owner == session_viewer_.end()) return;  // its welcome never reached the viewer
        FakeViewer& v = viewers_.at(owner->second);
        if (d.bytes[0] == static_cast<std::uint8_t>(transport::PacketClass::Sealed)) {
            const auto opened = v.seal->open(d.bytes);
            ORBENVAILE_FUZZ_CHECK(opened.kind == transport::OpenKind::Opened);
            ORBENVAILE_FUZZ_CHECK(wire::datagram::parse(opened.plaintext).has_value());
            ++datagrams_opened_;
        } else {
            ORBENVAILE_FUZZ_CHECK(v.welcome->relay_authorization.has_value());
            // A refresh only the relay can check: the viewer's bind key does not make it.
            const auto key = relay_refresh_key(registered_relay().notice_key, session);
            ORBENVAILE_FUZZ_CHECK(transport::path_packet_valid(d.bytes, key.view()));
            ORBENVAILE_FUZZ_CHECK(!transport::path_packet_valid(d.bytes, v.welcome->relay_authorization->bind_key));
        }
    }

    // ---- After every step ----------------------------------------------------------------------

    void settle() {
        check(host_->inconsistency(), "host");
        std::vector<host_out::SendDatagram> datagrams;
        for (auto& o : host_->take_outputs()) {
            kinds_.insert(o.index());
            if (auto* w = std::get_if<host_out::WriteControl>(&o)) {
                if (auto it = viewers_.find(w->connection); it != viewers_.end()) read_frames(it->second, w->bytes);
            } else if (auto* c = std::get_if<host_out::CloseConnection>(&o)) {
                if (auto it = viewers_.find(c->connection); it != viewers_.end()) it->second.closed = true;
            } else if (auto* d = std::get_if<host_out::SendDatagram>(&o)) {
                datagrams.push_back(std::move(*d));
            } else if (auto* check = std::get_if<host_out::VerifyAccount>(&o)) {
                checks_.push_back(check->check);
            } else if (auto* job = std::get_if<host_out::DerivePassword>(&o)) {
                derivations_.push_back(std::move(*job));
            } else if (auto* ask = std::get_if<host_out::ApprovalRequested>(&o)) {
                approvals_.push_back(ask->request.id);
            } else if (auto* file = std::get_if<host_out::FileChunk>(&o)) {
                files_.push_back(*file);
            } else if (auto* line = std::get_if<host_out::Log>(&o)) {
                trace_.push_back(line->message);
            } else if (auto* ready = std::get_if<host_out::ViewerReady>(&o)) {
                ORBENVAILE_FUZZ_CHECK(ready_.insert(ready->viewer.session).second);
            } else if (auto* closed = std::get_if<host_out::ViewerClosed>(&o)) {
                ORBENVAILE_FUZZ_CHECK(ready_.count(closed->session));
                ORBENVAILE_FUZZ_CHECK(ended_.insert(closed->session).second);
            }
        }
        // The welcome that names a session may come in the same batch as its first datagrams.
        for (const auto& d : datagrams) on_host_datagram(d);
    }

    crypto::Secret<32> random_secret() {
        crypto::Secret<32> s;
        for (auto& b : s.span()) b = static_cast<std::uint8_t>(rng_());
        return s;
    }

    Script s_;
    std::mt19937_64 rng_;
    MessageBuilder build_;
    std::unique_ptr<HostMachine> host_;
    std::uint64_t now_ = 1'000'000'000;
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, FakeViewer> viewers_;
    std::map<std::uint64_t, std::uint64_t> session_viewer_;
    std::vector<AccountCheck> checks_;
    std::vector<host_out::DerivePassword> derivations_;
    std::vector<std::uint64_t> approvals_;
    std::vector<host_out::FileChunk> files_;
    std::set<std::uint64_t> sessions_;
    std::set<std::uint64_t> ready_;
    std::set<std::uint64_t> ended_;
    std::size_t datagrams_opened_ = 0;
    std::vector<std::string> trace_;
    std::set<std::size_t> kinds_;
};

// Scripts that reach deep: a guest in a call let in by the person, an own device on ov/1 proving
// the password by the exchange, one on version 3 whose password the engine derives, and an
// invited guest whose datagrams take the relay. Each then sends a datagram (its path comes up),
// gets a video frame, sends an input, sound, a camera picture and a file, and lets a second
// pass. Then two guests in one call, and a call that is answered elsewhere while it rings. The
// driver's test checks that they get where they are meant to.
inline std::vector<Bytes> host_script_seeds() {
    auto step = [](ScriptWriter& w, HostStepKind k) { w.u8(static_cast<std::uint8_t>(k)); };
    // Three viewers at most, sound, cameras, files, no phone; the person can be asked, guests and
    // the password are set, the relay is registered, unattended access for own devices.
    auto setup = [](ScriptWriter& w) {
        w.u64(1).u8(2).flag(true).flag(true).flag(true).u8(1).flag(false).flag(false);
        w.u8(1).u8(1).u8(1).flag(true).flag(true).flag(false).u8(1).u8(1);
    };
    // A hello from 192.168.1.2; `asks` are the twelve capability choices (0 none, 1 no, 2 yes).
    auto hello = [&](ScriptWriter& w, std::uint8_t version, bool account, std::array<std::uint8_t, 12> asks,
                     std::uint8_t relay, std::uint8_t address = 0) {
        step(w, HostStepKind::Connect);
        w.u8(address).u8(version).u8(1).u8(100).u8(80).flag(account);
        if (account)
            w.u8(1);
        else
            w.u8(1).text("Ann", 40).flag(true).u8(1);
        for (auto a : asks) w.u8(a);
        w.flag(false).u8(relay).flag(false).flag(false).u8(2).u8(1);
    };
    auto after_admission = [&](ScriptWriter& w) {
        step(w, HostStepKind::Datagram);
        w.u8(0).u8(5).u64(42).u8(1);  // a keepalive, unchanged: the path comes up
        step(w, HostStepKind::Application);
        w.u8(0).u8(4).u16(3000).u8(7).flag(true);  // a keyframe of 3000 bytes
        step(w, HostStepKind::Message);
        w.u8(0).u8(4).u8(0);                                                        // an input: a pointer
        w.u8(0).u8(0).u8(1).u16(500).u8(1).u16(500).u8(1).u8(1).u8(1).u8(0).u8(1);  // at the middle
        step(w, HostStepKind::Application);
        w.u8(0).u8(0).u8(1).u8(1).u8(1).u8(1).u8(1).u8(1);  // the host takes the microphone
        step(w, HostStepKind::Datagram);
        w.u8(0).u8(3).u8(1).u16(1).u32(20).bytes(Bytes(40, 7), 200).u8(1);  // a microphone packet
        step(w, HostStepKind::Datagram);
        w.u8(0).u8(4).bytes(Bytes(50, 9), 600).u8(1).u16(9).u8(1).u16(99);  // a camera keyframe
        w.u8(0).u16(1).u32(20).u8(1);                                       // in one chunk
        step(w, HostStepKind::Message);
        w.u8(0).u8(15).u8(1).u8(1).u8(1).text("a.txt", 40).u8(1);                  // a file chunk: id 1, "a.txt",
        w.u8(1).u8(1).u8(5).u8(0).u8(0).u8(1).bytes(as_bytes("hello"), 40).u8(1);  // 5 bytes, all here
        step(w, HostStepKind::Application);
        w.u8(0).u8(3).u8(0).flag(true);  // saved
        step(w, HostStepKind::Clock);
        w.u8(1);
    };
    constexpr std::array<std::uint8_t, 12> kCall{2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 2};
    constexpr std::array<std::uint8_t, 12> kNoCall{2, 2, 2, 2, 2, 2, 1, 0, 2, 0, 0, 2};
    std::vector<Bytes> out;
    ScriptWriter w;

    setup(w);
    hello(w, 1, false, kCall, 0);
    step(w, HostStepKind::Auth);
    w.u8(0).u8(0).u8(1);  // the guest code
    step(w, HostStepKind::Approve);
    w.u8(0).u8(0).flag(true);  // allowed, with control
    after_admission(w);
    out.push_back(w.take());

    setup(w);
    hello(w, 1, true, kNoCall, 0);
    step(w, HostStepKind::Auth);
    w.u8(0).u8(0).u8(0).flag(true).u8(0).flag(false).u8(1);  // device a, uid-owner, the right password
    step(w, HostStepKind::AnswerAccount);
    w.u8(0).u8(2).flag(true).u8(1).flag(true).flag(true).flag(false);  // an owner, known
    step(w, HostStepKind::AccessProof);
    w.u8(0).u8(1).flag(true).u8(1);  // the exchange with the typed password
    after_admission(w);
    out.push_back(w.take());

    setup(w);
    hello(w, 8, true, kNoCall, 0);
    step(w, HostStepKind::Auth);
    w.u8(0).u8(0).u8(0).flag(true).u8(0).flag(false).u8(1);
    step(w, HostStepKind::AnswerAccount);
    w.u8(0).u8(2).flag(true).u8(1).flag(true).flag(true).flag(false);
    step(w, HostStepKind::Derive);
    w.u8(0).u8(2);  // derived as the engine would
    after_admission(w);
    out.push_back(w.take());

    setup(w);
    hello(w, 1, false, kNoCall, 1);  // asks for the relay this host is registered at
    step(w, HostStepKind::Auth);
    w.u8(0).u8(1).flag(true).u8(1);  // the first invitation
    after_admission(w);
    out.push_back(w.take());

    // Two guests in one call: each one's sound and camera go on to the other, and only one of
    // them controls at a time.
    setup(w);
    for (std::uint8_t g = 0; g < 2; ++g) {
        hello(w, 1, false, kCall, 0, g);
        step(w, HostStepKind::Auth);
        w.u8(g).u8(0).u8(1);
        step(w, HostStepKind::Approve);
        w.u8(0).u8(0).flag(true);
        step(w, HostStepKind::Datagram);
        w.u8(g).u8(5).u64(42).u8(1);
        step(w, HostStepKind::Application);
        w.u8(g).u8(0).u8(1).u8(1).u8(1).u8(1).u8(1).u8(1);
    }
    step(w, HostStepKind::Message);
    w.u8(0).u8(29).u8(1).u8(1).flag(true).u8(0).u8(1);  // the first guest's camera is on
    step(w, HostStepKind::Datagram);
    w.u8(0).u8(3).u8(1).u16(1).u32(20).bytes(Bytes(40, 7), 200).u8(1);
    step(w, HostStepKind::Datagram);
    w.u8(0).u8(4).bytes(Bytes(50, 9), 600).u8(1).u16(9).u8(1).u16(99).u8(0).u16(1).u32(20).u8(1);
    for (std::uint8_t g = 0; g < 2; ++g) {
        step(w, HostStepKind::Message);
        w.u8(g).u8(4).u8(0).u8(0).u8(0).u8(1).u16(500).u8(1).u16(500).u8(1).u8(1).u8(1).u8(0).u8(1);
    }
    out.push_back(w.take());

    // An account's call on ov/1, put to the person, and then answered on another device.
    setup(w);
    hello(w, 1, true, kCall, 0);
    step(w, HostStepKind::Auth);
    w.u8(0).u8(0).u8(0).flag(true).u8(2).flag(false).u8(1);  // device a, uid-owner, no password
    step(w, HostStepKind::AnswerAccount);
    w.u8(0).u8(2).flag(true).u8(1).flag(true).flag(false).flag(false);  // known, not an owner
    step(w, HostStepKind::Message);
    w.u8(0).u8(30).flag(true).u8(1);
    out.push_back(w.take());
    return out;
}

}  // namespace orbenvaile::session::fuzzing
