#include "orbenvaile/session/viewer_machine.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "orbenvaile/session/address.hpp"
#include "orbenvaile/session/cpace.hpp"
#include "orbenvaile/session/password_record.hpp"
#include "orbenvaile/session/proofs.hpp"
#include "orbenvaile/session/text.hpp"
#include "orbenvaile/wire/json_writer.hpp"
#include "orbenvaile/wire/datagram.hpp"
#include "orbenvaile/wire/model_conversions.hpp"

namespace orbenvaile::session {

namespace {

constexpr std::uint64_t kFallbackAfterUs = 2'000'000;
constexpr std::uint64_t kSilenceUs = 5'999'999;
constexpr std::uint64_t kSleptUs = 2'000'000;
constexpr std::uint64_t kProbeEveryUs = 1'000'000;
constexpr std::uint64_t kRelayAnswerUs = 3'000'000;
constexpr std::uint64_t kKeepaliveAfterUs = 499'999;
constexpr std::uint64_t kFastPingUs = 200'000;
constexpr std::uint64_t kSlowPingUs = 2'000'000;
constexpr std::uint32_t kFastPings = 5;
constexpr std::uint32_t kRttLimitMs = 5000;
constexpr std::uint32_t kMinDatagram = 576;
constexpr std::uint32_t kMaxDatagram = 1200;
constexpr std::uint32_t kSealOverhead = 34;
constexpr std::size_t kReasonChars = 200;

// Time passed since `then`; a step called with an earlier time than the last one counts as none.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string clean(const std::string& text) { return sanitize_display_name(text, true, kReasonChars); }

}  // namespace

ViewerMachine::ViewerMachine(ViewerSettings settings)
    : config_(std::move(settings)),
      protocol_(config_.options.protocol == model::ProtocolVersion::Ov1 ? Protocol::Ov1 : Protocol::V3) {
    config_.random(nonce_);
    receiver_ = std::make_unique<transport::receiver::FrameReceiver>(receiver_settings());
    link_.clock_offset_ms = config_.unix_offset_ms;
}

ViewerMachine::~ViewerMachine() = default;

bool ViewerMachine::is_ov1() const { return protocol_ == Protocol::Ov1; }

bool ViewerMachine::is_account() const { return std::holds_alternative<model::ViewerCredential::Account>(config_.options.credential.value); }

bool ViewerMachine::channel_closed() const { return !channel_ || channel_->state() == ControlChannel::State::Closed; }

bool ViewerMachine::takes_files() const { return welcomed_ && welcome_ && welcome_->files.value_or(false); }

bool ViewerMachine::takes_cameras() const { return welcomed_ && welcome_ && welcome_->camera.value_or(false); }

std::optional<std::uint64_t> ViewerMachine::fallback_deadline() const {
    if (!fallback_open_) return std::nullopt;
    return fallback_deadline_;
}

std::deque<ViewerOutput> ViewerMachine::take_outputs() { return std::exchange(outputs_, {}); }

void ViewerMachine::set_password(std::optional<std::string> password) {
    if (password) password_.emplace(as_bytes(*password));
    else password_.reset();
}

// ---- path choice ---------------------------------------------------------------------------

void ViewerMachine::start(std::uint64_t now_us) {
    if (started_) return;
    now_us_ = now_us;
    started_ = true;
    set_status(ViewerStatus::connecting());
    next_path(now_us);
}

bool ViewerMachine::names_this_network() const {
    const std::string& host = config_.options.host;
    if (is_loopback(host) || is_local_network(host)) return true;
    const std::string name = lower(host);
    return name == "localhost" || (name.size() > 6 && name.ends_with(".local"));
}

void ViewerMachine::next_path(std::uint64_t now_us) {
    const auto& fallback = config_.options.fallback;
    if (fallback && !on_fallback_ && !names_this_network()) {
        first_failure_ = config_.options.host + " is not an address of this network";
        on_fallback_ = true;
    }
    const std::string host = on_fallback_ ? fallback->host : config_.options.host;
    const std::uint16_t port = on_fallback_ ? fallback->port : config_.options.control_port;
    if (port == 0) {
        close("invalid port");
        return;
    }
    ++connection_;

    std::array<std::uint8_t, 32> secret;
    config_.random(secret);
    share_ = std::make_unique<EphemeralShare>(EphemeralShare::from_secret(protocol_, crypto::Secret<32>(secret)));
    crypto::wipe(secret.data(), secret.size());
    wire::Hello hello = build_hello();

    channel_ = std::make_unique<ControlChannel>();
    channel_->set_limit(kLimitNew);
    if (on_fallback_) {
        Bytes preamble = {'Q', 'L', 'V', '1'};
        const auto id = host_key_id(config_.options.trusted_host_key);
        preamble.insert(preamble.end(), id.begin(), id.end());
        channel_->set_relay_preamble(std::move(preamble));
        channel_->expect_relay_verdict();
    }
    hello_ = std::move(hello);
    fallback_open_ = fallback.has_value() && !on_fallback_;
    fallback_deadline_ = now_us + kFallbackAfterUs;
    challenged_ = false;
    challenge_nonce_.clear();
    host_key_.clear();
    secrets_.reset();
    offer_ = OfferState::None;
    offer_message_.reset();
    push(ViewerOutput::Connect{connection_, host, port});
}

wire::Hello ViewerMachine::build_hello() const {
    const auto& o = config_.options;
    const bool account = is_account();
    wire::Hello h;
    h.version = hello_version(protocol_);
    h.nonce = Bytes(nonce_.begin(), nonce_.end());
    h.key_share = Bytes(share_->public_share.begin(), share_->public_share.end());
    h.size = wire::ViewSize{o.width, o.height};
    h.display = o.display;
    h.wants_cursor = o.wants_cursor;
    h.audio = o.audio;
    h.pauses_video = o.pauses_video;
    h.adaptive_rate = o.adaptive_rate;
    h.control_status = o.control_status;
    h.call = o.call;
    h.draw = o.draw;
    if (const auto* guest = std::get_if<model::ViewerCredential::Guest>(&o.credential.value))
        h.guest = wire::Guest{guest->name};
    const auto& relay = on_fallback_ ? o.fallback : o.relay;
    if (relay) h.relay = wire::RelayAddress{relay->host, relay->port};
    h.build = o.build;
    if (account && !o.call) h.clipboard = o.clipboard;
    if (account) {
        h.files = o.files;
        h.account_authentication = true;
    }
    if (is_ov1()) {
        h.camera = o.camera;
        h.browser = config_.browser;
        h.max_datagram_size = o.max_datagram_size;
        if (o.call) h.join_call = o.join_call;
    }
    return h;
}

void ViewerMachine::connected(std::uint64_t connection) {
    if (closing_ || channel_closed() || connection != connection_) return;
    if (auto preamble = channel_->take_relay_preamble()) {
        push(ViewerOutput::WriteControl{connection_, std::move(*preamble)});
        return;  // the hello follows the relay's verdict
    }
    send_hello();
}

void ViewerMachine::send_hello() {
    send(wire::ControlMessage(*hello_));
    flush();
}

void ViewerMachine::on_control_bytes(std::uint64_t connection, ByteView bytes, std::uint64_t now_us) {
    if (closing_ || channel_closed() || connection != connection_) return;
    now_us_ = now_us;
    if (!channel_->broken()) channel_->receive(bytes);
    using Kind = ControlChannel::ReadResult::Kind;
    while (!channel_closed() && connection == connection_ && !closing_) {
        auto result = channel_->read_frame();
        if (result.kind == Kind::RelayAccepted) {
            send_hello();
            continue;
        }
        if (result.kind == Kind::NeedMore) return;
        if (result.kind == Kind::Failed) {
            fail_connection(result.reason);
            return;
        }
        auto message = wire::json::from_slice(std::string_view(result.payload));
        if (!message) {
            fail_connection(std::string(kMalformedControlMessage));
            return;
        }
        if (verified() && last_heard_) last_heard_ = now_us;
        handle(message.value(), now_us);
    }
}

void ViewerMachine::fail_connection(const std::string& reason) {
    if (!channel_closed()) {
        channel_->close();
        push(ViewerOutput::CloseControl{connection_});
    }
    path_failed(reason);
}

void ViewerMachine::on_timer(std::uint64_t now_us) {
    now_us_ = now_us;
    if (!closing_ && !channel_closed() && fallback_open_ && now_us >= fallback_deadline_ && !challenged_) {
        fallback_open_ = false;
        fail_connection("no answer on this network");
    }
    if (ticking_) tick(now_us);
}

void ViewerMachine::path_failed(const std::string& reason) {
    if (closing_) return;
    if (!challenged_ && !on_fallback_ && config_.options.fallback) {
        first_failure_ = reason;
        on_fallback_ = true;
        fallback_open_ = false;
        next_path(now_us_);
        return;
    }
    if (on_fallback_ && first_failure_ && !challenged_) {
        close("directly: " + *first_failure_ + "; through the relay server: " + reason);
        return;
    }
    close(reason);
}

// ---- control messages ----------------------------------------------------------------------

bool ViewerMachine::verified() const {
    return channel_ && channel_->state() == ControlChannel::State::Sealed && secrets_ != nullptr;
}

void ViewerMachine::handle(const wire::ControlMessage& m, std::uint64_t now_us) {
    if (const auto* c = m.get<wire::Challenge>()) return on_challenge(*c);
    if (const auto* w = m.get<wire::Welcome>()) return on_welcome(*w, now_us);
    if (const auto* f = m.get<wire::Failure>()) return on_failure(f->reason);
    if (!verified()) return;

    if (const auto* s = m.get<wire::StreamInfo>()) {
        push(ViewerOutput::Stream{wire::to_model(*s)});
    } else if (const auto* p = m.get<wire::PathUpdate>()) {
        for (std::size_t k = 0; k < kPathKinds.size(); ++k) {
            if (p->kind != kPathKinds[k]) continue;
            // Every path kind keeps the receiver's settings.
            path_kind_ = static_cast<std::uint8_t>(k);
            push(ViewerOutput::Path{path_kind_});
        }
    } else if (const auto* pong = m.get<wire::Pong>()) {
        on_pong(*pong, now_us);
    } else if (const auto* pending = m.get<wire::Pending>()) {
        set_status(ViewerStatus::waiting(pending->timeout_seconds));
        if (is_ov1() && pending->ring_end.value_or(false) && hello_ && hello_->call.value_or(false))
            host_ringing_ = true;
    } else if (const auto* audio = m.get<wire::AudioState>()) {
        if (welcome_ && welcome_->audio) push(ViewerOutput::AudioState{wire::to_model(*audio)});
    } else if (const auto* clip = m.get<wire::Clipboard>()) {
        if (welcome_ && welcome_->clipboard.value_or(false) && hello_ && hello_->clipboard.value_or(false) &&
            is_account() && !hello_->call.value_or(false))
            push(ViewerOutput::Clipboard{clip->text});
    } else if (const auto* ack = m.get<wire::FileAck>()) {
        wire::FileAck cleaned = *ack;
        if (cleaned.saved_as) cleaned.saved_as = clean(*cleaned.saved_as);
        if (cleaned.error) cleaned.error = clean(*cleaned.error);
        push(ViewerOutput::File{std::move(cleaned)});
    } else if (const auto* cs = m.get<wire::ControlStatus>()) {
        if (hello_ && hello_->control_status.value_or(false)) push(ViewerOutput::ControlStatus{wire::to_model(*cs)});
    } else if (const auto* load = m.get<wire::SystemLoad>()) {
        if (config_.watches_load) push(ViewerOutput::Load{wire::to_model(load->sanitized())});
    } else if (const auto* offer = m.get<wire::AccessOffer>()) {
        on_access(*offer);
    } else if (const auto* curtain = m.get<wire::CurtainState>()) {
        if (welcomed_ && is_ov1() && is_account()) {
            std::optional<std::string> refusal;
            if (curtain->refusal) refusal = clean(*curtain->refusal);
            push(ViewerOutput::Curtain{curtain->up, std::move(refusal)});
        }
    } else if (const auto* cam = m.get<wire::CameraState>()) {
        if (cam->source >= 1 && cam->source <= wire::CameraChunk::last_passed_on_source && takes_cameras()) {
            if (!cam->on) cameras_.erase(cam->source);
            std::optional<std::string> name;
            if (cam->name) name = display_name_or_guest(*cam->name);
            push(ViewerOutput::CameraState{cam->source, cam->on, std::move(name)});
        }
    }
    // What only a viewer sends is ignored.
}

void ViewerMachine::on_failure(const std::string& reason) {
    const std::string cleaned = clean(reason);
    if (!verified()) {
        close("an unverified answer came instead of the host's proof: " + cleaned);
        return;
    }
    if (!is_account() && cleaned == "wrong secret") {
        close("wrong guest code, or this host is too old to accept guests");
        return;
    }
    close(cleaned);
}

bool ViewerMachine::host_key_is_pinned(ByteView host_key) const {
    const ByteView pinned = config_.options.trusted_host_key;
    if (crypto::equal_ct(host_key, pinned)) return true;
    if (pinned.size() != 32) return false;
    const auto digest = crypto::sha256(host_key);
    return crypto::equal_ct(digest, pinned);
}

void ViewerMachine::on_challenge(const wire::Challenge& c) {
    if (channel_closed() || channel_->state() != ControlChannel::State::Plain || challenged_ || welcomed_) {
        close("unexpected host challenge");
        return;
    }
    // From here on a failure of this connection is final.
    challenged_ = true;
    fallback_open_ = false;

    const std::string not_verified = "the host identity could not be verified";
    if (!hello_ || !hello_->key_share || hello_->key_share->size() != 32 || !c.host_key ||
        !host_key_is_pinned(*c.host_key) || !crypto::p256_is_valid_public_key(*c.host_key) || !c.key_share ||
        !c.signature || c.signature->size() != 64) {
        close(not_verified);
        return;
    }
    const std::string hello_json = wire::json::to_text(wire::json::hello_to_value(*hello_));
    const TranscriptHello th{hello_json, static_cast<std::uint32_t>(hello_->version), hello_->nonce,
                             ByteView(*hello_->key_share)};
    auto transcript = handshake_transcript(protocol_, th, c.nonce, *c.key_share, *c.host_key);
    if (!transcript || !crypto::p256_verify(*c.host_key, *transcript, *c.signature)) {
        close(not_verified);
        return;
    }
    auto secrets = traffic_secret(*share_, *c.key_share, *transcript);
    if (!secrets) {
        close(not_verified);
        return;
    }

    const auto send_key = channel_key(protocol_, secrets->traffic_secret, c.nonce, hello_->nonce,
                                      Channel::Control, Side::Viewer);
    const auto receive_key = channel_key(protocol_, secrets->traffic_secret, c.nonce, hello_->nonce,
                                         Channel::Control, Side::Host);
    channel_->install_keys(send_key, receive_key);
    channel_->set_limit(is_account() ? kLimitKeyedAccount : kLimitKeyed);
    challenge_nonce_ = c.nonce;
    host_key_ = *c.host_key;

    wire::Auth auth;
    if (const auto* guest = std::get_if<model::ViewerCredential::Guest>(&config_.options.credential.value)) {
        const auto proof = code_proof(*secrets, as_bytes(guest->code), Side::Viewer);
        auth.proof = Bytes(proof.begin(), proof.end());
    } else {
        const auto& account = std::get<model::ViewerCredential::Account>(config_.options.credential.value);
        std::optional<std::array<std::uint8_t, 64>> signature;
        if (config_.signer && config_.signer->sign) {
            auto signed_message = config_.signer->sign(device_message(*secrets, account.uid, config_.signer->public_key));
            if (signed_message) signature = signed_message.value();
        }
        if (!signature) {
            close("the device could not sign the host challenge");
            return;
        }
        auth.proof = Bytes(signature->begin(), signature->end());
        wire::Account a;
        a.uid = account.uid;
        a.public_key = Bytes(config_.signer->public_key.begin(), config_.signer->public_key.end());
        a.id_token = account.id_token;
        if (!is_ov1() && password_) a.password = std::string(as_text(password_->view()));
        auth.account = std::move(a);
    }
    secrets_ = std::make_unique<SessionSecrets>(std::move(*secrets));
    send(wire::ControlMessage(std::move(auth)));
    flush();
}

void ViewerMachine::on_access(const wire::AccessOffer& offer) {
    if (!is_ov1() || !is_account() || welcomed_ || offer_ != OfferState::None) {
        close("the host asked for the own-devices password out of turn");
        return;
    }
    if (!password::cost_in_bounds({offer.memory_kib, offer.iterations})) {
        close("the host asked for a password check this device will not compute");
        return;
    }
    offer_ = OfferState::Waiting;
    offer_message_ = offer;
    push(ViewerOutput::PasswordNeeded{offer.salt, offer.memory_kib, offer.iterations});
}

void ViewerMachine::own_devices_proof(const crypto::Secret<32>& prs) {
    if (closing_ || channel_closed() || offer_ != OfferState::Waiting || !offer_message_ || !secrets_ ||
        !config_.signer)
        return;
    offer_ = OfferState::Answered;
    crypto::Hash64 uniform;
    config_.random(uniform);
    const auto scalar = cpace_scalar(uniform);
    crypto::wipe(uniform.data(), uniform.size());
    const auto answer = answer_own_devices_offer(prs, host_key_, config_.signer->public_key, *secrets_,
                                                 offer_message_->share, scalar);
    if (!answer) {
        close("the host's password check is not valid");
        return;
    }
    wire::AccessProof proof;
    proof.share = Bytes(answer->share.begin(), answer->share.end());
    proof.confirm = Bytes(answer->confirm.begin(), answer->confirm.end());
    send(wire::ControlMessage(std::move(proof)));
    flush();
}

void ViewerMachine::on_pong(const wire::Pong& pong, std::uint64_t now_us) {
    last_heard_ = now_us;  // the silence watch starts with the first answer
    const auto now_ms = static_cast<std::uint32_t>(now_us / 1000);
    const std::uint32_t rtt = now_ms - pong.viewer_time_ms;  // wraps with the 32-bit clock
    if (rtt >= kRttLimitMs) return;
    if (best_rtt_ms_ && rtt > *best_rtt_ms_ + 2) return;
    best_rtt_ms_ = rtt;
    clock_offset_ms_ = static_cast<std::int64_t>(pong.host_time_ms) - static_cast<std::int64_t>(pong.viewer_time_ms) -
                       static_cast<std::int64_t>(rtt / 2);
}

void ViewerMachine::on_welcome(const wire::Welcome& w, std::uint64_t now_us) {
    if (!verified() || offer_ == OfferState::Waiting || welcomed_) {
        close("unexpected host welcome");
        return;
    }
    const auto* guest = std::get_if<model::ViewerCredential::Guest>(&config_.options.credential.value);
    const bool proved = guest ? welcome_proves_code(*secrets_, guest->code, w.proof)
                              : welcome_confirms_exchange(*secrets_, w.proof);
    if (!proved) {
        close(guest ? "the host does not hold the guest code" : "the host did not confirm the key exchange");
        return;
    }
    channel_->set_limit(kLimitAdmitted);

    const std::optional<model::RelayEndpoint> relay = on_fallback_ ? config_.options.fallback : config_.options.relay;
    transport::PathAuth path_auth;
    if (relay) {
        const auto& ra = w.relay_authorization;
        if (!w.relay.value_or(false) || !ra || ra->ticket.size() != 68 || ra->bind_key.size() != 32) {
            close(guest ? "this host cannot take a guest through the relay server"
                        : "this host did not authorize account access through the relay");
            return;
        }
        transport::RelayBindAuth bind;
        std::copy(ra->ticket.begin(), ra->ticket.end(), bind.ticket.begin());
        bind.bind_key = crypto::SecretBytes(ra->bind_key);
        path_auth = std::move(bind);
    }

    if (is_ov1() && w.datagram_size) {
        const std::uint32_t size = *w.datagram_size;
        std::uint32_t most = kMaxDatagram;
        const auto& asked = hello_->max_datagram_size;
        if (asked && *asked < kMaxDatagram) most = *asked;
        if (size < kMinDatagram || size > most) {
            close("the host chose a datagram size this path cannot carry");
            return;
        }
        datagram_size_ = size;
    }

    const auto host_key = channel_key(protocol_, secrets_->traffic_secret, challenge_nonce_, hello_->nonce,
                                      Channel::Datagrams, Side::Host);
    const auto viewer_key = channel_key(protocol_, secrets_->traffic_secret, challenge_nonce_, hello_->nonce,
                                        Channel::Datagrams, Side::Viewer);
    seal_ = std::make_unique<transport::DatagramSeal>(viewer_key, host_key, w.session, transport::Direction::FromViewer,
                                                      std::move(path_auth));
    link_.seal = seal_.get();

    welcomed_ = true;
    session_ = w.session;
    welcome_ = w;
    if (is_ov1() && !config_.options.decoders.empty()) send(wire::ControlMessage(wire::Codecs{config_.options.decoders}));
    if (pending_size_) {
        send(wire::ControlMessage(*pending_size_));
        pending_size_.reset();
    }
    // Nothing reached the receiver before the welcome: it starts with the session's datagram size.
    receiver_ = std::make_unique<transport::receiver::FrameReceiver>(receiver_settings());
    if (w.system_load.value_or(false) && config_.watches_load) send(wire::ControlMessage(wire::WatchLoad{true}));
    if (w.adaptive_rate.value_or(false) && config_.frame_rate) send(wire::ControlMessage(*config_.frame_rate));
    flush();

    std::vector<model::DisplayInfo> displays;
    for (const auto& d : w.displays) displays.push_back(wire::to_model(d));
    push(ViewerOutput::Displays{std::move(displays)});

    if (relay) {
        relay_path_ = true;
        start_video_path(relay->host, relay->port, now_us);
    } else {
        start_video_path(config_.options.host, w.udp_port, now_us);
    }
}

void ViewerMachine::start_video_path(const std::string& address, std::uint16_t port, std::uint64_t now_us) {
    if (port == 0) {
        close("the host sent no video port");
        return;
    }
    video_path_ = VideoPath::Requested;
    ticking_ = true;
    relay_wait_since_ = now_us;
    last_tick_ = now_us;
    last_keepalive_ = now_us;
    last_probe_ = now_us;
    push(ViewerOutput::OpenVideoPath{address, port});
    tick(now_us);
}

transport::TransportSettings ViewerMachine::receiver_settings() const {
    transport::TransportSettings t;
    // Every path kind shares the receiver's defaults; only the datagram size is the session's.
    t.datagram_size = datagram_size_ ? datagram_size_ - kSealOverhead : kMaxDatagram - kSealOverhead;
    return t;
}

// ---- datagram path -------------------------------------------------------------------------

void ViewerMachine::video_path_opened() {
    if (video_path_ != VideoPath::Requested || closing_) return;
    video_path_ = VideoPath::Open;
    if (relay_path_) send_path_probe(now_us_);
    send_keepalive();
    set_status(ViewerStatus::streaming());
}

void ViewerMachine::on_datagram(ByteView bytes, std::uint64_t now_us) {
    now_us_ = now_us;
    if (closing_ || !seal_) return;
    auto opened = seal_->open(bytes);
    if (opened.kind == transport::OpenKind::Bare) {
        relay_answered_ = true;
        return;
    }
    if (opened.kind != transport::OpenKind::Opened) return;
    if (last_heard_) last_heard_ = now_us;
    receiver_->on_datagram(opened.plaintext, now_us);
    poll_receiver(now_us);
}

void ViewerMachine::send_keepalive() {
    if (closing_ || video_path_ != VideoPath::Open || !seal_) return;
    const Bytes plain = wire::datagram::encode(wire::Datagram::Keepalive{session_});
    push(ViewerOutput::SendDatagram{seal_->seal(plain)});
}

void ViewerMachine::send_path_probe(std::uint64_t now_us) {
    if (closing_ || video_path_ != VideoPath::Open || !seal_) return;
    auto packet = seal_->path_packet(static_cast<std::uint64_t>(static_cast<std::int64_t>(now_us / 1000) +
                                                                config_.unix_offset_ms));
    if (packet) push(ViewerOutput::SendDatagram{std::move(*packet)});
}

void ViewerMachine::poll_receiver(std::uint64_t now_us) {
    link_.route = video_path_ == VideoPath::Open;
    link_.closed = closing_;
    receiver_->poll(link_, now_us);
    drain_receiver();
}

void ViewerMachine::drain_receiver() {
    for (auto& sealed : link_.take_send()) push(ViewerOutput::SendDatagram{std::move(sealed)});
    for (auto& frame : receiver_->take_frames()) push(ViewerOutput::Video{std::move(frame)});
    for (auto& p : receiver_->take_payloads()) {
        if (p.stream != wire::Datagram::stream_camera) {
            push(ViewerOutput::Audio{p.stream, p.time_ms, std::move(p.payload)});
            continue;
        }
        if (!takes_cameras()) continue;
        const auto chunk = wire::camera::parse_chunk(p.payload);
        if (!chunk || chunk->source < wire::CameraChunk::own_source ||
            chunk->source > wire::CameraChunk::last_passed_on_source)
            continue;
        auto whole = cameras_[chunk->source].push(*chunk);
        if (whole)
            push(ViewerOutput::Camera{chunk->source, whole->frame_id, std::move(whole->data), (whole->flags & 1) != 0,
                                      p.time_ms});
    }
}

void ViewerMachine::tick(std::uint64_t now_us) {
    if (closing_) return;
    now_us_ = now_us;
    if (last_heard_) {
        if (since(now_us, last_tick_) < kSleptUs) {
            if (since(now_us, *last_heard_) > kSilenceUs) {
                close("connection lost: the host stopped answering");
                return;
            }
        } else {
            last_heard_ = now_us;  // the Mac slept: start the watch again
        }
    }
    last_tick_ = now_us;

    poll_receiver(now_us);
    if (closing_) return;

    if (relay_path_) {
        if (since(now_us, last_probe_) >= kProbeEveryUs) {
            last_probe_ = now_us;
            send_path_probe(now_us);
        }
        if (!relay_answered_ && since(now_us, relay_wait_since_) >= kRelayAnswerUs) {
            close("the relay server does not answer");
            return;
        }
    }
    if (since(now_us, last_keepalive_) > kKeepaliveAfterUs) {
        last_keepalive_ = now_us;
        send_keepalive();
    }
    const std::uint64_t every = pings_sent_ < kFastPings ? kFastPingUs : kSlowPingUs;
    if (!last_ping_ || since(now_us, *last_ping_) >= every) {
        last_ping_ = now_us;
        ++pings_sent_;
        if (can_send()) {
            send(wire::ControlMessage(wire::Ping{static_cast<std::uint32_t>(now_us / 1000)}));
            flush();
        }
    }
}

// ---- sending and closing -------------------------------------------------------------------

bool ViewerMachine::can_send() const { return channel_ && channel_->can_send(); }

void ViewerMachine::send(const wire::ControlMessage& message) {
    if (!can_send()) return;
    auto value = wire::json::to_value(message);
    if (!value) return;  // a message that cannot be written is dropped
    channel_->send_json(wire::json::to_text(value.value()));
}

void ViewerMachine::send_message(const wire::ControlMessage& message) {
    if (const auto* resize = message.get<wire::ViewSize>(); resize && !welcomed_) {
        pending_size_ = *resize;
        return;
    }
    if (closing_ || !can_send()) return;
    send(message);
    flush();
}

bool ViewerMachine::send_file_message(const wire::FileChunk& chunk) {
    if (closing_ || !takes_files() || !can_send()) return false;
    send(wire::ControlMessage(chunk));
    flush();
    return true;
}

void ViewerMachine::flush() {
    if (channel_closed()) return;
    Bytes bytes = channel_->take_write_bytes();
    if (!bytes.empty()) push(ViewerOutput::WriteControl{connection_, std::move(bytes)});
}

void ViewerMachine::close(const std::string& reason) {
    if (closing_) return;
    flush();
    closing_ = true;
    if (video_path_ != VideoPath::None) push(ViewerOutput::CloseVideoPath{});
    video_path_ = VideoPath::None;
    ticking_ = false;
    if (channel_ && !channel_closed()) {
        channel_->close();
        push(ViewerOutput::CloseControl{connection_});
    }
    set_status(ViewerStatus::closed(reason));
}

void ViewerMachine::set_status(ViewerStatus status) {
    status_ = status;
    push(ViewerOutput::Status{std::move(status)});
}

}  // namespace orbenvaile::session
