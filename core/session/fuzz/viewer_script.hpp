// Drives the viewer machine past its handshake with one fuzz input. The driver plays an honest
// host: it reads the viewer's hello, signs its challenge with the key the viewer pins, checks the
// viewer's proof and welcomes it with the grants the input chooses, now and then after a pending
// notice, an own-devices offer or a late welcome step. Then the input reads as a script of steps:
// sealed control messages of any kind from the host, video frames cut by a real shard sender
// (with losses, repeats and reordering), sealed datagrams of any kind, the relay's bare
// acknowledgement, changed or raw bytes, clock jumps with the timer step, and the person's
// requests (messages, file chunks, keyframes, sound, the path opening or failing, closing).
//
// After every step the machine's own rules hold, and what the viewer writes is sound: every
// control frame opens and parses at the host, nothing is written to a connection it closed, every
// datagram opens under the session's keys (or is a path packet) and parses, and every video frame
// it delivers is one the host sent, byte for byte, as long as no forged shard went out under the
// host's keys. A broken rule aborts with its name.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "../../wire/fuzz/message_builder.hpp"
#include "machine_drivers.hpp"
#include "orbenvaile/session/proofs.hpp"
#include "orbenvaile/transport/rate_control.hpp"
#include "orbenvaile/transport/shard_sender.hpp"
#include "orbenvaile/wire/datagram.hpp"
#include "orbenvaile/wire/json_writer.hpp"

namespace orbenvaile::session::fuzzing {

using ::orbenvaile::fuzzing::MessageBuilder;
using ::orbenvaile::fuzzing::Script;
using ::orbenvaile::fuzzing::ScriptWriter;

inline constexpr std::string_view kViewerCode = "code-4711";
inline constexpr std::string_view kAccountUid = "uid-owner";

// The steps of a viewer script, by the number that picks them.
enum class ViewerStepKind : std::uint8_t {
    HostMessage,
    Welcome,
    Video,
    HostDatagram,
    Garbage,
    Clock,
    Person,
    Path,
    Count,
};

inline const crypto::P256PrivateKey& viewer_device_key() {
    static const auto key = crypto::P256PrivateKey::from_scalar(crypto::sha256(as_bytes("fuzz viewer device")));
    return *key;
}

class ViewerScript {
public:
    explicit ViewerScript(ByteView input) : s_(input), rng_(s_.u64()), build_(s_) {
        ViewerSettings settings;
        auto& o = settings.options;
        ov1_ = s_.pick(4) != 0;
        o.protocol = ov1_ ? model::ProtocolVersion::Ov1 : model::ProtocolVersion::V3;
        o.host = "192.168.1.20";
        o.control_port = 47800;
        const auto host_key = fixed_signer().public_key;
        o.trusted_host_key = Bytes(host_key.begin(), host_key.end());
        account_ = s_.flag();
        if (account_) {
            o.credential = model::ViewerCredential{model::ViewerCredential::Account{std::string(kAccountUid), "token"}};
            DeviceSigner signer;
            signer.public_key = viewer_device_key().public_key();
            signer.sign = [](ByteView message) -> Result<std::array<std::uint8_t, 64>, std::string> {
                return viewer_device_key().sign(message);
            };
            settings.signer = std::move(signer);
        } else {
            o.credential = model::ViewerCredential{model::ViewerCredential::Guest{"Ann", std::string(kViewerCode)}};
        }
        o.width = 1 + s_.u16();
        o.height = 1 + s_.u16();
        for (bool* f : {&o.audio, &o.clipboard, &o.files, &o.control_status, &o.call, &o.draw, &o.adaptive_rate,
                        &o.pauses_video, &o.join_call, &o.camera})
            *f = s_.flag();
        if (s_.pick(4) == 0) o.relay = model::RelayEndpoint{"relay.example.net", 4433};
        if (s_.flag()) o.decoders = {"h264"};
        if (s_.pick(4) == 0) o.max_datagram_size = static_cast<std::uint32_t>(576 + s_.pick(700));
        settings.watches_load = s_.flag();
        if (s_.flag()) settings.frame_rate = build_.record<wire::FrameRatePolicy>();
        settings.unix_offset_ms = 1'700'000'000'000;
        settings.random = seeded_source(rng_);
        // The welcome the host answers the proof with: its grants, or now and then anything.
        if (s_.pick(16) == 0) {
            welcome_ = build_.record<wire::Welcome>();
        } else {
            welcome_.displays = {wire::DisplayInfo{1, 1920, 1080, true}, wire::DisplayInfo{2, 1280, 1024, false}};
            if (s_.pick(3) != 0) welcome_.audio = wire::AudioInfo{};
            for (auto* f : {&welcome_.control, &welcome_.clipboard, &welcome_.pauses_video, &welcome_.files,
                            &welcome_.adaptive_rate, &welcome_.control_status, &welcome_.frame_rate_limit,
                            &welcome_.call, &welcome_.camera, &welcome_.draw, &welcome_.system_load}) {
                const std::size_t c = s_.pick(3);
                if (c > 0) *f = c == 2;
            }
        }
        welcome_.udp_port = s_.pick(16) == 0 ? 0 : 47801;
        if (s_.pick(8) == 0) welcome_.datagram_size = static_cast<std::uint32_t>(500 + s_.pick(800));
        if (o.relay && s_.pick(4) != 0) {
            welcome_.relay = true;
            welcome_.relay_authorization = wire::RelayAuthorization{s_.bytes(80), Bytes(32, 0x42)};
            if (s_.pick(8) != 0) welcome_.relay_authorization->ticket.resize(transport::kRelayTicket, 0x17);
        }
        before_welcome_ = static_cast<BeforeWelcome>(s_.pick(8) < 5 ? 0 : s_.pick(4));
        viewer_ = std::make_unique<ViewerMachine>(std::move(settings));
        viewer_->start(now_);
        settle();
    }

    void run() {
        for (int steps = 0; steps < 160 && !s_.done(); ++steps) {
            switch (static_cast<ViewerStepKind>(s_.pick(static_cast<std::size_t>(ViewerStepKind::Count)))) {
                case ViewerStepKind::HostMessage:
                    host_message();
                    break;
                case ViewerStepKind::Welcome:
                    if (host_ && host_->proved && !host_->welcomed) send_welcome();
                    break;
                case ViewerStepKind::Video:
                    video();
                    break;
                case ViewerStepKind::HostDatagram:
                    host_datagram();
                    break;
                case ViewerStepKind::Garbage:
                    garbage();
                    break;
                case ViewerStepKind::Clock:
                    clock();
                    break;
                case ViewerStepKind::Person:
                    person();
                    break;
                default:
                    path();
                    break;
            }
        }
    }

    bool welcomed() const { return viewer_->welcomed(); }
    std::size_t frames_delivered() const { return frames_delivered_; }
    std::size_t datagrams_opened() const { return datagrams_opened_; }
    const ViewerMachine& viewer() const { return *viewer_; }

private:
    enum class BeforeWelcome { Nothing, Pending, Offer, Hold };

    // The host's end of one control connection.
    struct HostEnd {
        std::uint64_t connection = 0;
        ControlChannel channel;
        std::optional<wire::Hello> hello;
        SessionSecrets secrets;
        Bytes challenge_nonce;
        bool keyed = false;
        bool proved = false;
        bool welcomed = false;
        bool closed = false;   // the viewer closed it
        bool tainted = false;  // garbage went out under the host's name
    };

    // ---- Steps --------------------------------------------------------------------------------

    void host_message() {
        if (!host_ || !host_->keyed) return;
        send(build_.any());
    }

    void send_welcome() {
        wire::Welcome w = welcome_;
        w.session = session_;
        if (account_) {
            const auto proof = host_confirmation(host_->secrets);
            w.proof.assign(proof.begin(), proof.end());
        } else {
            const auto proof = code_proof(host_->secrets, as_bytes(kViewerCode), Side::Host);
            w.proof.assign(proof.begin(), proof.end());
        }
        if (s_.pick(16) == 0) w.proof = s_.bytes(40);  // a host that cannot prove itself
        host_->welcomed = true;
        const Protocol protocol = ov1_ ? Protocol::Ov1 : Protocol::V3;
        const auto& hello_nonce = host_->hello->nonce;
        seal_ = std::make_unique<DatagramSeal>(
            channel_key(protocol, host_->secrets.traffic_secret, host_->challenge_nonce, hello_nonce,
                        Channel::Datagrams, Side::Host),
            channel_key(protocol, host_->secrets.traffic_secret, host_->challenge_nonce, hello_nonce,
                        Channel::Datagrams, Side::Viewer),
            session_, transport::Direction::FromHost, transport::PathAuth{});
        send(wire::ControlMessage(std::move(w)));
        if (viewer_->welcomed()) {
            TransportSettings t;
            t.datagram_size = viewer_->datagram_payload_size();
            sender_ = std::make_unique<transport::sender::ShardSender>(t);
            link_.seal = seal_.get();
            link_.route = true;
        }
    }

    // A frame from the host's shard sender; its datagrams reach the viewer with losses, repeats
    // and changed order as the input says.
    void video() {
        if (!sender_) return;
        const std::size_t length = 1 + s_.u16() % 12'000;
        Bytes frame(length);
        for (auto& b : frame) b = static_cast<std::uint8_t>(rng_());
        const bool keyframe = s_.flag() || sent_frames_.empty();
        const auto id = sender_->submit_video(link_, frame, keyframe, now_);
        if (id) sent_frames_[id.value()] = std::move(frame);
        deliver_host_datagrams();
    }

    void deliver_host_datagrams() {
        sender_->tick(link_, now_);
        std::vector<Bytes> out = link_.take_send();
        const std::size_t mode = s_.pick(4);
        if (mode == 1 && out.size() > 1) std::swap(out[s_.pick(out.size())], out[s_.pick(out.size())]);
        for (const auto& d : out) {
            if (mode == 2 && s_.pick(4) == 0) continue;  // lost
            viewer_->on_datagram(d, now_);
            if (mode == 3 && s_.pick(4) == 0) viewer_->on_datagram(d, now_);  // repeated
            settle();
        }
    }

    void host_datagram() {
        if (!seal_) return;
        Bytes packet;
        switch (s_.pick(6)) {
            case 0: {  // the relay's bare acknowledgement
                packet.push_back(static_cast<std::uint8_t>(transport::PacketClass::BareAck));
                for (int i = 7; i >= 0; --i) packet.push_back(static_cast<std::uint8_t>(session_ >> (8 * i)));
                packet.push_back(static_cast<std::uint8_t>(transport::Direction::FromViewer));
                break;
            }
            case 1:
                packet = s_.bytes(120);
                break;
            default: {
                const Bytes plain = build_.datagram();
                if (auto parsed = wire::datagram::parse(plain); parsed && parsed->is<wire::Datagram::Shard>())
                    forged_shards_ = true;
                packet = seal_->seal(plain);
                if (s_.pick(8) == 0) packet[s_.pick(packet.size())] ^= 1;  // changed on the way
                break;
            }
        }
        viewer_->on_datagram(packet, now_);
        settle();
    }

    void garbage() {
        if (!host_) return;
        host_->tainted = true;
        viewer_->on_control_bytes(host_->connection, s_.bytes(200), now_);
        settle();
    }

    void clock() {
        switch (s_.pick(6)) {
            case 0:
                now_ += 1'000 * s_.u8();
                break;
            case 1:
                now_ += 500'000;
                break;
            case 2:
                now_ += 2'000'000 + 1'000 * s_.u16();
                break;
            case 3:
                now_ += 10'000'000;
                break;
            default:
                if (const auto next = viewer_->next_deadline(); next && *next > now_) now_ = *next;
                break;
        }
        if (s_.flag()) {
            viewer_->on_timer(now_);
        } else {
            viewer_->tick(now_);
        }
        settle();
        if (sender_ && s_.flag()) deliver_host_datagrams();
    }

    void person() {
        viewer_->set_time(now_);
        switch (s_.pick(10)) {
            case 0:
            case 1: {
                // Anything the person's side may hand on, but the handshake is the machine's own.
                const wire::ControlMessage m = build_.any();
                if (!m.get<wire::Hello>() && !m.get<wire::Auth>() && from_the_boundary(m)) viewer_->send_message(m);
                break;
            }
            case 2: {
                const wire::ControlMessage m(build_.record<wire::FileChunk>());
                if (from_the_boundary(m)) (void)viewer_->send_file_message(*m.get<wire::FileChunk>());
                break;
            }
            case 3:
                viewer_->request_keyframe(now_);
                break;
            case 4: {
                // One choice at a time: the order in which arguments are evaluated is not fixed.
                const Bytes payload = s_.bytes(200);
                const auto stream = static_cast<std::uint8_t>(s_.pick(3));
                const std::uint16_t sequence = s_.u16();
                const std::uint32_t time_ms = s_.u32();
                (void)viewer_->send_stream_payload(stream, sequence, time_ms, payload);
                break;
            }
            case 5: {
                crypto::Secret<32> prs;
                for (auto& b : prs.span()) b = static_cast<std::uint8_t>(rng_());
                viewer_->own_devices_proof(prs);
                break;
            }
            case 6:
                viewer_->set_watches_load(s_.flag());
                viewer_->set_password(s_.flag() ? std::optional<std::string>("correct horse") : std::nullopt);
                break;
            case 7:
                viewer_->close(model::CloseKind::Stopped, "closed by the person");
                break;
            default: {
                // A resize: before the welcome it waits for it.
                wire::ViewSize size{static_cast<std::int64_t>(1 + s_.u16()), static_cast<std::int64_t>(1 + s_.u16())};
                viewer_->send_message(wire::ControlMessage(size));
                break;
            }
        }
        settle();
    }

    void path() {
        switch (s_.pick(4)) {
            case 0:
            case 1:
                viewer_->video_path_opened();
                break;
            case 2:
                viewer_->path_failed(model::CloseKind::Dropped, "the path failed");
                break;
            default:
                // Bytes of a connection that is not the current one are not the host's.
                viewer_->on_control_bytes(viewer_->connection() + 1, s_.bytes(40), now_);
                break;
        }
        settle();
    }

    // What the person's side hands on comes through the core's interface, whose texts are UTF-8:
    // a message that would not read back is none the engine could make.
    static bool from_the_boundary(const wire::ControlMessage& m) {
        const auto value = wire::json::to_value(m);
        return value && wire::json::from_slice(wire::json::to_text(*value)).ok();
    }

    // ---- The host's side of the wire ----------------------------------------------------------

    void send(const wire::ControlMessage& m) { deliver(frame(m)); }

    Bytes frame(const wire::ControlMessage& m) {
        const auto value = wire::json::to_value(m);
        if (!value || !host_) return {};
        host_->channel.send_json(wire::json::to_text(*value));
        return host_->channel.take_write_bytes();
    }

    void deliver(const Bytes& bytes) {
        if (bytes.empty() || !host_ || host_->closed) return;
        // Now and then the viewer reads a frame in two pieces.
        const std::size_t cut = s_.pick(4) == 0 ? s_.pick(bytes.size() + 1) : bytes.size();
        const std::uint64_t connection = host_->connection;
        viewer_->on_control_bytes(connection, ByteView(bytes).first(cut), now_);
        settle();
        if (cut < bytes.size()) {
            viewer_->on_control_bytes(connection, ByteView(bytes).subspan(cut), now_);
            settle();
        }
    }

    void read_frames(ByteView bytes) {
        ORBENVAILE_FUZZ_CHECK(!host_->closed);  // nothing is written to a closed connection
        host_->channel.receive(bytes);
        for (;;) {
            auto frame = host_->channel.read_frame();
            using Kind = ControlChannel::ReadResult::Kind;
            if (frame.kind == Kind::NeedMore) break;
            ORBENVAILE_FUZZ_CHECK(frame.kind == Kind::Message);  // every frame opens
            const auto parsed = wire::json::from_slice(std::string_view(frame.payload));
            ORBENVAILE_FUZZ_CHECK(parsed.ok());  // and parses
            on_frame(*parsed);
        }
    }

    void on_frame(const wire::ControlMessage& m) {
        if (const auto* hello = m.get<wire::Hello>()) return on_hello(*hello);
        if (const auto* auth = m.get<wire::Auth>()) return on_auth(*auth);
    }

    void on_hello(const wire::Hello& hello) {
        ORBENVAILE_FUZZ_CHECK(!host_->hello);  // one hello per connection
        ORBENVAILE_FUZZ_CHECK(hello.version == hello_version(ov1_ ? Protocol::Ov1 : Protocol::V3));
        ORBENVAILE_FUZZ_CHECK(hello.key_share.has_value());
        host_->hello = hello;
        const Protocol protocol = ov1_ ? Protocol::Ov1 : Protocol::V3;
        Bytes nonce(32);
        for (auto& b : nonce) b = static_cast<std::uint8_t>(rng_());
        crypto::Secret<32> secret;
        for (auto& b : secret.span()) b = static_cast<std::uint8_t>(rng_());
        const EphemeralShare share = EphemeralShare::from_secret(protocol, secret);
        const auto host_key = fixed_signer().public_key;
        const std::string json = wire::json::to_text(wire::json::hello_to_value(hello));
        const TranscriptHello th{json, static_cast<std::uint32_t>(hello.version), hello.nonce, ByteView(*hello.key_share)};
        const auto transcript = handshake_transcript(protocol, th, nonce, share.public_share, host_key);
        ORBENVAILE_FUZZ_CHECK(transcript.has_value());
        auto secrets = traffic_secret(share, *hello.key_share, *transcript);
        ORBENVAILE_FUZZ_CHECK(secrets.has_value());
        const auto signature = fixed_host_key().sign(*transcript);
        // The challenge goes out in the clear; the viewer's answer to it is sealed already.
        const Bytes challenge = frame(wire::ControlMessage(
            wire::Challenge{nonce, Bytes(share.public_share.begin(), share.public_share.end()),
                            Bytes(host_key.begin(), host_key.end()), Bytes(signature.begin(), signature.end())}));
        host_->channel.install_keys(
            channel_key(protocol, secrets->traffic_secret, nonce, hello.nonce, Channel::Control, Side::Host),
            channel_key(protocol, secrets->traffic_secret, nonce, hello.nonce, Channel::Control, Side::Viewer));
        host_->channel.set_limit(kLimitAdmitted);
        host_->secrets = *secrets;
        host_->challenge_nonce = std::move(nonce);
        host_->keyed = true;
        deliver(challenge);
    }

    void on_auth(const wire::Auth& auth) {
        ORBENVAILE_FUZZ_CHECK(!host_->proved);  // one proof per connection
        // The viewer proves what it holds: the code, or the device's signature for its uid.
        if (account_) {
            ORBENVAILE_FUZZ_CHECK(auth.account && auth.account->uid == kAccountUid);
            ORBENVAILE_FUZZ_CHECK(device_signature_is_valid(host_->secrets, kAccountUid, auth.account->public_key,
                                                            auth.proof));
            ORBENVAILE_FUZZ_CHECK(ov1_ || !auth.account->password || *auth.account->password == "correct horse");
        } else {
            const std::string codes[] = {std::string(kViewerCode)};
            ORBENVAILE_FUZZ_CHECK(find_code(host_->secrets, auth.proof, codes) == std::size_t{0});
        }
        host_->proved = true;
        ++session_;
        switch (before_welcome_) {
            case BeforeWelcome::Nothing:
                return send_welcome();
            case BeforeWelcome::Pending: {
                wire::Pending pending;
                pending.timeout_seconds = 30;
                pending.ring_end = s_.flag();
                send(wire::ControlMessage(pending));
                return send_welcome();
            }
            case BeforeWelcome::Offer: {
                wire::AccessOffer offer;
                offer.salt = Bytes(16, 0x5A);
                offer.memory_kib = 8;
                offer.iterations = 1;
                offer.share = Bytes(32, 0x11);
                return send(wire::ControlMessage(offer));  // the welcome waits for a welcome step
            }
            case BeforeWelcome::Hold:
                return;
        }
    }

    // ---- After every step ----------------------------------------------------------------------

    void settle() {
        check(viewer_->inconsistency(), "viewer");
        for (auto& o : viewer_->take_outputs()) {
            if (auto* c = std::get_if<viewer_out::Connect>(&o)) {
                // A fresh connection: a host that has not heard from this viewer yet.
                host_ = std::make_unique<HostEnd>();
                host_->connection = c->connection;
                viewer_->connected(c->connection);
                settle();
            } else if (auto* w = std::get_if<viewer_out::WriteControl>(&o)) {
                if (host_ && w->connection == host_->connection) read_frames(w->bytes);
            } else if (auto* cc = std::get_if<viewer_out::CloseControl>(&o)) {
                if (host_ && cc->connection == host_->connection) host_->closed = true;
            } else if (auto* d = std::get_if<viewer_out::SendDatagram>(&o)) {
                on_viewer_datagram(d->bytes);
            } else if (auto* v = std::get_if<viewer_out::Video>(&o)) {
                ++frames_delivered_;
                if (!forged_shards_) {
                    const auto sent = sent_frames_.find(v->frame.id);
                    ORBENVAILE_FUZZ_CHECK(sent != sent_frames_.end());  // a frame the host sent
                    ORBENVAILE_FUZZ_CHECK(v->frame.data == sent->second);  // byte for byte
                }
            }
        }
    }

    // A datagram the viewer sent: sealed ones open under the session's keys and parse, and the
    // host's shard sender hears the loss lists, keyframe requests and reports.
    void on_viewer_datagram(const Bytes& bytes) {
        ORBENVAILE_FUZZ_CHECK(seal_ != nullptr);  // no datagram before the welcome
        ORBENVAILE_FUZZ_CHECK(bytes.size() >= transport::kDatagramHeader);
        if (bytes[0] != static_cast<std::uint8_t>(transport::PacketClass::Sealed)) return;  // a path packet
        const auto opened = seal_->open(bytes);
        ORBENVAILE_FUZZ_CHECK(opened.kind == transport::OpenKind::Opened);
        const auto parsed = wire::datagram::parse(opened.plaintext);
        ORBENVAILE_FUZZ_CHECK(parsed.has_value());
        ++datagrams_opened_;
        if (!sender_) return;
        if (const auto* n = parsed->get_if<wire::Datagram::Nack>()) {
            sender_->on_nack(link_, n->frame_id, n->positions, now_);
        } else if (const auto* k = parsed->get_if<wire::Datagram::KeyframeRequest>()) {
            sender_->on_keyframe_request(link_, k->frame_id, now_);
        } else if (const auto* r = parsed->get_if<wire::Datagram::Report>()) {
            sender_->on_report(rate_, *r, now_);
        }
    }

    Script s_;
    std::mt19937_64 rng_;
    MessageBuilder build_;
    bool ov1_ = true;
    bool account_ = false;
    wire::Welcome welcome_;
    BeforeWelcome before_welcome_ = BeforeWelcome::Nothing;
    std::unique_ptr<ViewerMachine> viewer_;
    std::unique_ptr<HostEnd> host_;
    std::uint64_t session_ = 0x5E55'0000;
    std::unique_ptr<DatagramSeal> seal_;
    std::unique_ptr<transport::sender::ShardSender> sender_;
    transport::sender::RateControl rate_;
    transport::DatagramLink link_;
    std::map<std::uint32_t, Bytes> sent_frames_;
    bool forged_shards_ = false;
    std::uint64_t now_ = 1'000'000;
    std::size_t frames_delivered_ = 0;
    std::size_t datagrams_opened_ = 0;
};

// Scripts that reach deep: a guest on ov/1 and one on version 3, an account on ov/1 that first
// hears it waits for the person at the host, one on version 3, and a guest through the relay;
// each is welcomed with every grant and its path opens. The host then sends video frames (one
// with losses, one reordered), sound and a camera chunk, the person sends input, a file chunk and
// sound, the clock runs, and a control message of the first kind closes the script.
inline std::vector<Bytes> viewer_script_seeds() {
    auto step = [](ScriptWriter& w, ViewerStepKind k) { w.u8(static_cast<std::uint8_t>(k)); };
    // `relay`: asks for the relay (0) or not (1); `before`: 0..4 straight to the welcome, 5 pending.
    // `relay`: whether the viewer asks for the relay; `pending`: a pending notice before the welcome.
    auto setup = [](ScriptWriter& w, bool ov1, bool account, bool relay, bool pending) {
        w.u64(7).u8(ov1 ? 1 : 0).flag(account).u16(1279).u16(719);
        for (int i = 0; i < 10; ++i) w.flag(i != 4 && i != 8);  // every wish but calls and joining one
        w.u8(relay ? 0 : 1).flag(true).u8(1).flag(true).flag(false);
        w.u8(1).u8(1);                                 // the welcome: its grants, sound
        for (int i = 0; i < 11; ++i) w.u8(2);          // and every other grant
        w.u8(1).u8(1);                                 // a video port, no datagram size
        if (relay) w.u8(1).u8(0).u8(1);                // the relay's ticket
        w.u8(pending ? 5 : 0);
        if (pending) w.u8(1);
        w.u8(1);                                       // the challenge, in one piece
        if (pending) w.u8(0).u8(1);                    // the notice
        w.u8(1).u8(1);                                 // the welcome's proof, in one piece
    };
    auto after_welcome = [&](ScriptWriter& w, bool relay = false) {
        step(w, ViewerStepKind::Path);
        w.u8(0);  // the path opens
        if (relay) {
            step(w, ViewerStepKind::HostDatagram);
            w.u8(0);  // and the relay answers
        }
        step(w, ViewerStepKind::Video);
        w.u16(3000).flag(true).u8(0);  // a keyframe, delivered whole
        step(w, ViewerStepKind::Video);
        w.u16(5000).flag(false).u8(2);  // a frame with losses
        for (int i = 0; i < 8; ++i) w.u8(i == 2 ? 0 : 1);
        step(w, ViewerStepKind::Clock);
        w.u8(5).flag(true).flag(true).u8(0);  // to the next deadline, then what the host sends
        step(w, ViewerStepKind::Video);
        w.u16(2000).flag(false).u8(1).u8(0).u8(1);  // reordered
        step(w, ViewerStepKind::HostDatagram);
        w.u8(2).u8(3).u8(0).u16(1).u32(20).bytes(Bytes(40, 7), 200).u8(1);  // sound
        step(w, ViewerStepKind::HostDatagram);
        w.u8(3).u8(4).bytes(Bytes(50, 9), 600).u8(1).u16(9).u8(1).u16(99).u8(0).u16(1).u32(20).u8(1);  // camera
        step(w, ViewerStepKind::Person);
        w.u8(0).u8(4).u8(0).u8(0).u8(0).u8(1).u16(500).u8(1).u16(500).u8(1).u8(1).u8(1).u8(0).u8(1);  // input
        step(w, ViewerStepKind::Person);
        w.u8(2).u8(1).u8(1).u8(1).text("a.txt", 40).u8(1);  // a file chunk: id 1, "a.txt",
        w.u8(1).u8(1).u8(5).u8(0).u8(0).u8(1).bytes(as_bytes("hello"), 40);  // 5 bytes, all here
        step(w, ViewerStepKind::Person);
        w.u8(4).bytes(Bytes(30, 3), 200).u8(1).u16(1).u32(20);  // the microphone
        step(w, ViewerStepKind::Clock);
        w.u8(1).flag(true).flag(false);
        step(w, ViewerStepKind::Clock);
        w.u8(3).flag(true).flag(true).u8(0);
        step(w, ViewerStepKind::HostMessage);
        w.u8(0);  // the first kind of message, the rest of it zeros
    };
    std::vector<Bytes> out;
    ScriptWriter w;
    for (const bool ov1 : {true, false}) {
        setup(w, ov1, false, false, false);
        after_welcome(w);
        out.push_back(w.take());
    }
    setup(w, true, true, false, true);
    after_welcome(w);
    out.push_back(w.take());
    setup(w, false, true, false, false);
    after_welcome(w);
    out.push_back(w.take());
    setup(w, true, false, true, false);
    after_welcome(w, true);
    out.push_back(w.take());
    return out;
}

}  // namespace orbenvaile::session::fuzzing
