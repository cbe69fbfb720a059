#include "orbenvaile/session/viewer_machine.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "orbenvaile/session/address.hpp"
#include "orbenvaile/session/cpace.hpp"
#include "orbenvaile/session/password_record.hpp"
#include "orbenvaile/session/peer_failures.hpp"
#include "orbenvaile/session/proofs.hpp"
#include "orbenvaile/session/text.hpp"
#include "orbenvaile/session/viewer_close.hpp"
#include "orbenvaile/wire/json_writer.hpp"
#include "orbenvaile/wire/datagram.hpp"
#include "orbenvaile/wire/model_conversions.hpp"

namespace orbenvaile::session {

namespace {

constexpr std::uint64_t kFallbackAfterUs = 2'000'000;
constexpr std::uint64_t kSilenceAfterUs = 6'000'000;
constexpr std::uint64_t kSleptUs = 2'000'000;
constexpr std::uint64_t kProbeEveryUs = 1'000'000;
constexpr std::uint64_t kRelayAnswerUs = 3'000'000;
constexpr std::uint64_t kKeepaliveEveryUs = 500'000;
constexpr std::uint64_t kFastPingUs = 200'000;
constexpr std::uint64_t kSlowPingUs = 2'000'000;
constexpr std::uint32_t kFastPings = 5;
constexpr std::uint32_t kRttLimitMs = 5000;
constexpr auto kMinDatagram = static_cast<std::uint32_t>(transport::kMinDatagram);
constexpr auto kMaxDatagram = static_cast<std::uint32_t>(transport::kMaxDatagram);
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
    receiver_ = std::make_unique<FrameReceiver>(receiver_settings());
    link_.clock_offset_ms = config_.unix_offset_ms;
}

ViewerMachine::~ViewerMachine() = default;

// ---- steps ---------------------------------------------------------------------------------

ViewerStep::ViewerStep(ViewerMachine& machine, std::optional<std::uint64_t> now_us) : machine_(machine) {
    if (machine_.steps_++ == 0 && now_us) machine_.now_us_ = *now_us;
}

ViewerStep::~ViewerStep() {
    if (--machine_.steps_ == 0) machine_.end_step();
}

void ViewerMachine::end_step() {
    for (auto& sealed : link_.take_send()) push(viewer_out::SendDatagram{std::move(sealed)});
    flush_control();
}

void ViewerMachine::flush_control() {
    if (channel_closed()) return;
    Bytes bytes = channel_->take_write_bytes();
    if (!bytes.empty()) push(viewer_out::WriteControl{connection_, std::move(bytes)});
}

bool ViewerMachine::is_ov1() const { return protocol_ == Protocol::Ov1; }

bool ViewerMachine::is_account() const { return std::holds_alternative<model::ViewerCredential::Account>(config_.options.credential.value); }

bool ViewerMachine::channel_closed() const { return !channel_ || channel_->state() == ControlChannel::State::Closed; }

bool ViewerMachine::takes_files() const { return welcomed_ && welcome_ && welcome_->files.value_or(false); }

bool ViewerMachine::takes_cameras() const { return welcomed_ && welcome_ && welcome_->camera.value_or(false); }

std::deque<ViewerOutput> ViewerMachine::take_outputs() { return std::exchange(outputs_, {}); }

void ViewerMachine::set_password(std::optional<std::string> password) {
    if (password) password_.emplace(as_bytes(*password));
    else password_.reset();
}

// ---- path choice ---------------------------------------------------------------------------

void ViewerMachine::start(std::uint64_t now_us) {
    ViewerStep step(*this, now_us);
    if (started_) return;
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
        close(model::CloseKind::Fault, "invalid port");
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
    if (fallback && !on_fallback_) {
        fallback_.start(now_us + kFallbackAfterUs);
    } else {
        fallback_.stop();
    }
    challenged_ = false;
    challenge_nonce_.clear();
    host_key_.clear();
    secrets_.reset();
    offer_ = OfferState::None;
    offer_message_.reset();
    push(viewer_out::Connect{connection_, host, port});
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
    ViewerStep step(*this);
    if (closing_ || channel_closed() || connection != connection_) return;
    if (auto preamble = channel_->take_relay_preamble()) {
        push(viewer_out::WriteControl{connection_, std::move(*preamble)});
        return;  // the hello follows the relay's verdict
    }
    send_hello();
}

void ViewerMachine::send_hello() { send(wire::ControlMessage(*hello_)); }

void ViewerMachine::on_control_bytes(std::uint64_t connection, ByteView bytes, std::uint64_t now_us) {
    ViewerStep step(*this, now_us);
    if (closing_ || channel_closed() || connection != connection_) return;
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
            fail_connection(result.close_kind, result.reason);
            return;
        }
        auto message = wire::json::from_slice(std::string_view(result.payload));
        if (!message) {
            fail_connection(model::CloseKind::Fault, std::string(kMalformedControlMessage));
            return;
        }
        if (verified() && silence_.armed()) silence_.start(now_us + kSilenceAfterUs);
        handle(message.value(), now_us);
    }
}

void ViewerMachine::fail_connection(model::CloseKind kind, const std::string& reason) {
    close_channel();
    path_failed(kind, reason);
}

// What was written on the channel leaves before the request to close it.
void ViewerMachine::close_channel() {
    if (channel_closed()) return;
    flush_control();
    channel_->close();
    push(viewer_out::CloseControl{connection_});
}

void ViewerMachine::path_failed(model::CloseKind kind, const std::string& said) {
    ViewerStep step(*this);
    if (closing_) return;
    // Through the relay, it is the relay that closed the connection, whatever happened behind it:
    // say so rather than blame the host, which ends a session with its own words.
    const std::string reason =
        on_fallback_ && said == peer_failure::kPeerClosed ? std::string(peer_failure::kRelayClosed) : said;
    if (!challenged_ && !on_fallback_ && config_.options.fallback) {
        first_failure_ = reason;
        on_fallback_ = true;
        fallback_.stop();
        next_path(now_us_);
        return;
    }
    if (on_fallback_ && first_failure_ && !challenged_) {
        // The relay's answer says most: a host it does not know is not sharing that way.
        close(kind == model::CloseKind::HostUnknown ? kind : model::CloseKind::NoPath,
              "directly: " + *first_failure_ + "; through the relay server: " + reason);
        return;
    }
    close(kind, reason);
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
        push(viewer_out::Stream{wire::to_model(*s)});
    } else if (const auto* p = m.get<wire::PathUpdate>()) {
        for (std::size_t k = 0; k < kPathKinds.size(); ++k) {
            if (p->kind != kPathKinds[k]) continue;
            // Every path kind keeps the receiver's settings.
            path_kind_ = static_cast<std::uint8_t>(k);
            push(viewer_out::Path{path_kind_});
        }
    } else if (const auto* pong = m.get<wire::Pong>()) {
        on_pong(*pong, now_us);
    } else if (const auto* pending = m.get<wire::Pending>()) {
        set_status(ViewerStatus::waiting(pending->timeout_seconds));
        if (is_ov1() && pending->ring_end.value_or(false) && hello_ && hello_->call.value_or(false))
            host_ringing_ = true;
    } else if (const auto* audio = m.get<wire::AudioState>()) {
        if (welcome_ && welcome_->audio) push(viewer_out::AudioState{wire::to_model(*audio)});
    } else if (const auto* clip = m.get<wire::Clipboard>()) {
        if (welcome_ && welcome_->clipboard.value_or(false) && hello_ && hello_->clipboard.value_or(false) &&
            is_account() && !hello_->call.value_or(false))
            push(viewer_out::Clipboard{clip->text});
    } else if (const auto* ack = m.get<wire::FileAck>()) {
        wire::FileAck cleaned = *ack;
        if (cleaned.saved_as) cleaned.saved_as = clean(*cleaned.saved_as);
        if (cleaned.error) cleaned.error = clean(*cleaned.error);
        push(viewer_out::File{std::move(cleaned)});
    } else if (const auto* cs = m.get<wire::ControlStatus>()) {
        if (hello_ && hello_->control_status.value_or(false)) push(viewer_out::ControlStatus{wire::to_model(*cs)});
    } else if (const auto* load = m.get<wire::SystemLoad>()) {
        if (config_.watches_load) push(viewer_out::Load{wire::to_model(load->sanitized())});
    } else if (const auto* offer = m.get<wire::AccessOffer>()) {
        on_access(*offer);
    } else if (const auto* curtain = m.get<wire::CurtainState>()) {
        if (welcomed_ && is_ov1() && is_account()) {
            std::optional<std::string> refusal;
            if (curtain->refusal) refusal = clean(*curtain->refusal);
            push(viewer_out::Curtain{curtain->up, std::move(refusal)});
        }
    } else if (const auto* cam = m.get<wire::CameraState>()) {
        if (cam->source >= 1 && cam->source <= wire::CameraChunk::last_passed_on_source && takes_cameras()) {
            if (!cam->on) cameras_.erase(cam->source);
            std::optional<std::string> name;
            if (cam->name) name = display_name_or_guest(*cam->name);
            push(viewer_out::CameraState{cam->source, cam->on, std::move(name)});
        }
    }
    // What only a viewer sends is ignored.
}

void ViewerMachine::on_failure(const std::string& reason) {
    const std::string cleaned = clean(reason);
    if (!verified()) {
        close(model::CloseKind::Fault, "an unverified answer came instead of the host's proof: " + cleaned);
        return;
    }
    if (!is_account() && cleaned == "wrong secret") {
        close(model::CloseKind::Refused, "wrong guest code, or this host is too old to accept guests");
        return;
    }
    close(host_failure_kind(cleaned), cleaned);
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
        close(model::CloseKind::Fault, "unexpected host challenge");
        return;
    }
    // From here on a failure of this connection is final.
    challenged_ = true;
    fallback_.stop();

    const std::string not_verified = peer_failure::kHostUnverified;
    if (!hello_ || !hello_->key_share || hello_->key_share->size() != 32 || !c.host_key ||
        !host_key_is_pinned(*c.host_key) || !crypto::p256_is_valid_public_key(*c.host_key) || !c.key_share ||
        !c.signature || c.signature->size() != 64) {
        close(model::CloseKind::HostUnverified, not_verified);
        return;
    }
    const std::string hello_json = wire::json::to_text(wire::json::hello_to_value(*hello_));
    const TranscriptHello th{hello_json, hello_->version, hello_->nonce,
                             ByteView(*hello_->key_share)};
    auto transcript = handshake_transcript(protocol_, th, c.nonce, *c.key_share, *c.host_key);
    if (!transcript || !crypto::p256_verify(*c.host_key, *transcript, *c.signature)) {
        close(model::CloseKind::HostUnverified, not_verified);
        return;
    }
    auto secrets = traffic_secret(*share_, *c.key_share, *transcript);
    if (!secrets) {
        close(model::CloseKind::HostUnverified, not_verified);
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
    if (!send_auth(*secrets)) return;
    secrets_ = std::make_unique<SessionSecrets>(std::move(*secrets));
}

// A guest proves the code; an account device signs. False when the device could not sign.
bool ViewerMachine::send_auth(const SessionSecrets& secrets) {
    wire::Auth auth;
    if (const auto* guest = std::get_if<model::ViewerCredential::Guest>(&config_.options.credential.value)) {
        const auto proof = code_proof(secrets, as_bytes(guest->code), Side::Viewer);
        auth.proof = Bytes(proof.begin(), proof.end());
    } else {
        const auto& account = std::get<model::ViewerCredential::Account>(config_.options.credential.value);
        std::optional<std::array<std::uint8_t, 64>> signature;
        if (config_.signer && config_.signer->sign) {
            auto signed_message =
                config_.signer->sign(device_message(secrets, account.uid, config_.signer->public_key));
            if (signed_message) signature = signed_message.value();
        }
        if (!signature) {
            close(model::CloseKind::Fault, "the device could not sign the host challenge");
            return false;
        }
        auth.proof = Bytes(signature->begin(), signature->end());
        wire::Account a;
        a.uid = account.uid;
        a.public_key = Bytes(config_.signer->public_key.begin(), config_.signer->public_key.end());
        a.id_token = account.id_token;
        if (!is_ov1() && password_) a.password = std::string(as_text(password_->view()));
        auth.account = std::move(a);
    }
    if (auth.account && auth.account->password) {
        send_wiping_password(std::move(auth));
        return true;
    }
    send(wire::ControlMessage(std::move(auth)));
    return true;
}

namespace {

void wipe_string(std::string& s) {
    crypto::wipe(reinterpret_cast<std::uint8_t*>(s.data()), s.size());
    s.clear();
}

// Every text in the tree; the tree is the caller's own, so its strings may be written.
void wipe_tree(wire::json::Value& value) {
    if (const std::string* text = value.as_string()) wipe_string(const_cast<std::string&>(*text));
    if (auto* array = value.as_array())
        for (auto& item : *array) wipe_tree(item);
    if (auto* object = value.as_object())
        for (auto& member : *object) wipe_tree(member.value);
}

}  // namespace

// The typed password is sealed into the frame straight from the text; the record, the tree and
// the text that carried it are wiped once it is sealed.
void ViewerMachine::send_wiping_password(wire::Auth auth) {
    wire::ControlMessage message(std::move(auth));
    if (can_send()) {
        auto value = wire::json::to_value(message);
        if (value) {
            std::string text = wire::json::to_text(value.value());
            channel_->send_json(text);
            wipe_string(text);
            wipe_tree(value.value());
        }
    }
    if (auto* sent = message.get<wire::Auth>(); sent && sent->account && sent->account->password)
        wipe_string(*sent->account->password);
}

void ViewerMachine::on_access(const wire::AccessOffer& offer) {
    if (!is_ov1() || !is_account() || welcomed_ || offer_ != OfferState::None) {
        close(model::CloseKind::Fault, "the host asked for the own-devices password out of turn");
        return;
    }
    if (!password::cost_in_bounds({offer.memory_kib, offer.iterations})) {
        close(model::CloseKind::Fault, "the host asked for a password check this device will not compute");
        return;
    }
    offer_ = OfferState::Waiting;
    offer_message_ = offer;
    push(viewer_out::PasswordNeeded{offer.salt, offer.memory_kib, offer.iterations});
}

void ViewerMachine::own_devices_proof(const crypto::Secret<32>& prs) {
    ViewerStep step(*this);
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
        close(model::CloseKind::Fault, "the host's password check is not valid");
        return;
    }
    wire::AccessProof proof;
    proof.share = Bytes(answer->share.begin(), answer->share.end());
    proof.confirm = Bytes(answer->confirm.begin(), answer->confirm.end());
    send(wire::ControlMessage(std::move(proof)));
}

void ViewerMachine::on_pong(const wire::Pong& pong, std::uint64_t now_us) {
    silence_.start(now_us + kSilenceAfterUs);  // the silence watch starts with the first answer
    const auto now_ms = static_cast<std::uint32_t>(now_us / 1000);
    const std::uint32_t rtt = now_ms - pong.viewer_time_ms;  // wraps with the 32-bit clock
    if (rtt >= kRttLimitMs) return;
    receiver_->note_control_round_trip(std::uint64_t{rtt} * 1000);
    if (best_rtt_ms_ && rtt > *best_rtt_ms_ + 2) return;
    best_rtt_ms_ = rtt;
    clock_offset_ms_ = static_cast<std::int64_t>(pong.host_time_ms) - static_cast<std::int64_t>(pong.viewer_time_ms) -
                       static_cast<std::int64_t>(rtt / 2);
}

void ViewerMachine::on_welcome(const wire::Welcome& w, std::uint64_t now_us) {
    if (!verified() || offer_ == OfferState::Waiting || welcomed_) {
        close(model::CloseKind::Fault, "unexpected host welcome");
        return;
    }
    const auto* guest = std::get_if<model::ViewerCredential::Guest>(&config_.options.credential.value);
    const bool proved = guest ? welcome_proves_code(*secrets_, guest->code, w.proof)
                              : welcome_confirms_exchange(*secrets_, w.proof);
    if (!proved) {
        close(model::CloseKind::Fault, guest ? "the host does not hold the guest code" : "the host did not confirm the key exchange");
        return;
    }
    channel_->set_limit(kLimitAdmitted);

    const std::optional<model::RelayEndpoint> relay = on_fallback_ ? config_.options.fallback : config_.options.relay;
    transport::PathAuth path_auth;
    if (relay) {
        const auto& ra = w.relay_authorization;
        if (!w.relay.value_or(false) || !ra || ra->ticket.size() != 68 || ra->bind_key.size() != 32) {
            close(model::CloseKind::Refused, guest ? "this host cannot take a guest through the relay server"
                        : "this host did not authorize account access through the relay");
            return;
        }
        transport::RelayBindAuth bind;
        std::copy(ra->ticket.begin(), ra->ticket.end(), bind.ticket.begin());
        bind.bind_key = crypto::SecretBytes(ra->bind_key);
        path_auth = std::move(bind);
    }

    if (!take_datagram_size(w)) return;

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
    receiver_ = std::make_unique<FrameReceiver>(receiver_settings());
    if (w.system_load.value_or(false) && config_.watches_load) send(wire::ControlMessage(wire::WatchLoad{true}));
    if (w.adaptive_rate.value_or(false) && config_.frame_rate) send(wire::ControlMessage(*config_.frame_rate));

    std::vector<model::DisplayInfo> displays;
    for (const auto& d : w.displays) displays.push_back(wire::to_model(d));
    push(viewer_out::Displays{std::move(displays)});

    if (relay) {
        relay_path_ = true;
        start_video_path(relay->host, relay->port, now_us);
    } else {
        start_video_path(config_.options.host, w.udp_port, now_us);
    }
}

// On ov/1 the host chooses the datagram size within what the hello allowed; false when it did not.
bool ViewerMachine::take_datagram_size(const wire::Welcome& w) {
    if (!is_ov1() || !w.datagram_size) return true;
    const std::uint32_t size = *w.datagram_size;
    std::uint32_t most = kMaxDatagram;
    const auto& asked = hello_->max_datagram_size;
    if (asked && *asked < kMaxDatagram) most = *asked;
    if (size < kMinDatagram || size > most) {
        close(model::CloseKind::Fault, "the host chose a datagram size this path cannot carry");
        return false;
    }
    datagram_size_ = size;
    return true;
}

void ViewerMachine::start_video_path(const std::string& address, std::uint16_t port, std::uint64_t now_us) {
    if (port == 0) {
        close(model::CloseKind::Fault, "the host sent no video port");
        return;
    }
    video_path_ = VideoPath::Requested;
    ticking_ = true;
    last_tick_ = now_us;
    keepalive_.start(now_us + kKeepaliveEveryUs);
    ping_.start(now_us);  // the first ping goes at once
    if (relay_path_) {
        probe_.start(now_us + kProbeEveryUs);
        relay_answer_.start(now_us + kRelayAnswerUs);
    }
    push(viewer_out::OpenVideoPath{address, port});
    run_tick(now_us);
}

std::uint32_t ViewerMachine::datagram_payload_size() const {
    return (datagram_size_ ? datagram_size_ : kMaxDatagram) - static_cast<std::uint32_t>(transport::kSealOverhead);
}

TransportSettings ViewerMachine::receiver_settings() const {
    TransportSettings t;
    // Every path kind shares the receiver's defaults; only the datagram size is the session's.
    t.datagram_size = datagram_payload_size();
    return t;
}

// ---- datagram path -------------------------------------------------------------------------

void ViewerMachine::video_path_opened() {
    ViewerStep step(*this);
    if (video_path_ != VideoPath::Requested || closing_) return;
    video_path_ = VideoPath::Open;
    if (relay_path_) send_path_probe(now_us_);
    send_keepalive();
    set_status(ViewerStatus::streaming());
}

void ViewerMachine::on_datagram(ByteView bytes, std::uint64_t now_us) {
    ViewerStep step(*this, now_us);
    if (closing_ || !seal_) return;
    auto opened = seal_->open(bytes);
    if (opened.kind == transport::OpenKind::Bare) {
        relay_answered_ = true;
        relay_answer_.stop();
        return;
    }
    if (opened.kind != transport::OpenKind::Opened) return;
    if (silence_.armed()) silence_.start(now_us + kSilenceAfterUs);
    bytes_received_ += bytes.size();
    receiver_->on_datagram(opened.plaintext, now_us);
    poll_receiver(now_us);
}

void ViewerMachine::request_keyframe(std::uint64_t now_us) {
    ViewerStep step(*this, now_us);
    if (closing_) return;
    receiver_->want_keyframe();
    poll_receiver(now_us);
}

bool ViewerMachine::send_stream_payload(std::uint8_t stream, std::uint16_t sequence, std::uint32_t time_ms,
                                        ByteView payload) {
    ViewerStep step(*this);
    if (closing_ || !datagram_path_up()) return false;
    const Bytes plain = wire::datagram::encode(
        wire::Datagram(wire::Datagram::StreamPayload{stream, sequence, time_ms, wire::ByteSlice::view_of(payload)}));
    push(viewer_out::SendDatagram{seal_->seal(plain)});
    return true;
}

void ViewerMachine::send_keepalive() {
    if (closing_ || video_path_ != VideoPath::Open || !seal_) return;
    const Bytes plain = wire::datagram::encode(wire::Datagram::Keepalive{session_});
    push(viewer_out::SendDatagram{seal_->seal(plain)});
}

void ViewerMachine::send_path_probe(std::uint64_t now_us) {
    if (closing_ || video_path_ != VideoPath::Open || !seal_) return;
    auto packet = seal_->path_packet(static_cast<std::uint64_t>(static_cast<std::int64_t>(now_us / 1000) +
                                                                config_.unix_offset_ms));
    if (packet) push(viewer_out::SendDatagram{std::move(*packet)});
}

void ViewerMachine::poll_receiver(std::uint64_t now_us) {
    link_.route = video_path_ == VideoPath::Open;
    link_.closed = closing_;
    receiver_->poll(link_, now_us);
    take_receiver_outputs();
}

void ViewerMachine::take_receiver_outputs() {
    for (auto& frame : receiver_->take_frames()) push(viewer_out::Video{std::move(frame)});
    for (auto& p : receiver_->take_payloads()) {
        if (p.stream != wire::Datagram::stream_camera) {
            push(viewer_out::Audio{p.stream, p.sequence, p.time_ms, std::move(p.payload)});
            continue;
        }
        if (!takes_cameras()) continue;
        const auto chunk = wire::camera::parse_chunk(p.payload);
        if (!chunk || chunk->source < wire::CameraChunk::own_source ||
            chunk->source > wire::CameraChunk::last_passed_on_source)
            continue;
        auto whole = cameras_[chunk->source].push(*chunk);
        if (whole)
            push(viewer_out::Camera{chunk->source, whole->frame_id, std::move(whole->data), (whole->flags & 1) != 0,
                                    p.time_ms});
    }
}

// ---- timers --------------------------------------------------------------------------------

template <class Visit>
void ViewerMachine::visit_timers(Visit&& visit) const {
    if (closing_) return;
    if (!channel_closed() && !challenged_) visit(ViewerTimer::Fallback, fallback_);
    if (!ticking_) return;
    visit(ViewerTimer::Silence, silence_);
    // The receiver's step runs on every tick; its own wake-up is its deadline.
    visit(ViewerTimer::Receiver, Deadline::at_time(receiver_->next_wakeup(now_us_)));
    visit(ViewerTimer::Probe, probe_);
    visit(ViewerTimer::RelayAnswer, relay_answer_);
    visit(ViewerTimer::Keepalive, keepalive_);
    visit(ViewerTimer::Ping, ping_);
}

std::optional<std::uint64_t> ViewerMachine::next_deadline() const {
    std::optional<std::uint64_t> next;
    visit_timers([&](ViewerTimer, const Deadline& d) { next = earliest(next, d.at()); });
    return next;
}

void ViewerMachine::on_timer(std::uint64_t now_us) {
    ViewerStep step(*this, now_us);
    bool fall_back = false;
    visit_timers([&](ViewerTimer kind, const Deadline& d) {
        if (kind == ViewerTimer::Fallback && d.due(now_us)) fall_back = true;
    });
    if (fall_back) {
        fallback_.stop();
        fail_connection(model::CloseKind::NoPath, "no answer on this network");
    }
    if (ticking_) run_tick(now_us);
}

void ViewerMachine::tick(std::uint64_t now_us) {
    ViewerStep step(*this, now_us);
    run_tick(now_us);
}

void ViewerMachine::run_tick(std::uint64_t now_us) {
    if (closing_) return;
    // After a sleep of the Mac the silence watch starts again instead of closing the session.
    if (silence_.armed() && since(now_us, last_tick_) >= kSleptUs) silence_.start(now_us + kSilenceAfterUs);
    last_tick_ = now_us;
    std::vector<ViewerTimer> due;
    visit_timers([&](ViewerTimer kind, const Deadline& d) {
        if (kind != ViewerTimer::Fallback && (kind == ViewerTimer::Receiver || d.due(now_us))) due.push_back(kind);
    });
    for (const auto kind : due) {
        if (closing_) return;
        serve(kind, now_us);
    }
}

void ViewerMachine::serve(ViewerTimer kind, std::uint64_t now_us) {
    switch (kind) {
        case ViewerTimer::Silence:
            close(model::CloseKind::HostGone,
                  std::string(peer_failure::kConnectionLost) + " the host stopped answering");
            break;
        case ViewerTimer::Receiver:
            poll_receiver(now_us);
            break;
        case ViewerTimer::Probe:
            probe_.start(now_us + kProbeEveryUs);
            send_path_probe(now_us);
            break;
        case ViewerTimer::RelayAnswer:
            close(model::CloseKind::NoPath, peer_failure::kRelaySilent);
            break;
        case ViewerTimer::Keepalive:
            keepalive_.start(now_us + kKeepaliveEveryUs);
            send_keepalive();
            break;
        case ViewerTimer::Ping:
            ++pings_sent_;
            ping_.start(now_us + (pings_sent_ < kFastPings ? kFastPingUs : kSlowPingUs));
            if (can_send()) send(wire::ControlMessage(wire::Ping{static_cast<std::uint32_t>(now_us / 1000)}));
            break;
        case ViewerTimer::Fallback:
            break;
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
    ViewerStep step(*this);
    if (const auto* resize = message.get<wire::ViewSize>(); resize && !welcomed_) {
        pending_size_ = *resize;
        return;
    }
    if (closing_ || !can_send()) return;
    send(message);
}

bool ViewerMachine::send_file_message(const wire::FileChunk& chunk) {
    ViewerStep step(*this);
    if (closing_ || !takes_files() || !can_send()) return false;
    send(wire::ControlMessage(chunk));
    return true;
}

void ViewerMachine::close(model::CloseKind kind, const std::string& reason) {
    ViewerStep step(*this);
    if (closing_) return;
    // What the receiver queued still leaves before the path closes.
    for (auto& sealed : link_.take_send()) push(viewer_out::SendDatagram{std::move(sealed)});
    flush_control();
    closing_ = true;
    if (video_path_ != VideoPath::None) push(viewer_out::CloseVideoPath{});
    video_path_ = VideoPath::None;
    ticking_ = false;
    for (Deadline* d : {&fallback_, &silence_, &probe_, &relay_answer_, &keepalive_, &ping_}) d->stop();
    close_channel();
    set_status(ViewerStatus::closed(kind, reason));
}

std::string ViewerMachine::inconsistency() const {
    if (steps_ != 0) return "a step is still open";
    if (!link_.send.empty() || (!channel_closed() && channel_->buffered_write_bytes() != 0))
        return "the step was not flushed";
    if (closing_ && (ticking_ || video_path_ != VideoPath::None || next_deadline()))
        return "a closed session still runs";
    if (ticking_ && (!welcomed_ || !keepalive_.armed() || !ping_.armed())) return "the session ticks unwelcomed";
    if (welcomed_ && (!seal_ || link_.seal != seal_.get() || !secrets_)) return "a welcomed session has no seal";
    if (relay_answer_.armed() && (!relay_path_ || relay_answered_)) return "the relay is awaited off its path";
    if (offer_ == OfferState::Waiting && !offer_message_) return "an offer waits without its message";
    return {};
}

void ViewerMachine::set_status(ViewerStatus status) {
    status_ = status;
    push(viewer_out::Status{std::move(status)});
}

}  // namespace orbenvaile::session
