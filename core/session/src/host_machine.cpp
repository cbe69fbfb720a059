#include "orbenvaile/session/host_machine.hpp"

#include <algorithm>
#include <cmath>

#include "orbenvaile/session/address.hpp"
#include "orbenvaile/session/host_checks.hpp"
#include "orbenvaile/session/host_crowd.hpp"
#include "orbenvaile/session/text.hpp"
#include "orbenvaile/wire/datagram.hpp"
#include "orbenvaile/wire/json_writer.hpp"
#include "orbenvaile/wire/model_conversions.hpp"

namespace orbenvaile::session {
namespace {

bool yes(const std::optional<bool>& b) { return b.value_or(false); }

std::string lower_hex_id(std::string_view id) {
    std::string out;
    if (id.size() != 64) return out;
    out.reserve(64);
    for (char c : id) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
        out.push_back(c);
    }
    return out;
}

void wipe_string(std::string& s) {
    crypto::wipe(s.data(), s.size());
    s.clear();
}

void wipe_optional(std::optional<std::string>& s) {
    if (s) wipe_string(*s);
}

std::string first_chars(std::string_view text, std::size_t n) { return take_chars(text, n); }

ProtocolVersion version_of(Protocol p) { return p == Protocol::Ov1 ? ProtocolVersion::Ov1 : ProtocolVersion::V3; }

}  // namespace

bool TokenBucket::take(std::uint64_t cost, std::uint64_t now_us) {
    const std::uint64_t elapsed = now_us > last_us ? now_us - last_us : 0;
    const std::uint64_t cap = burst * 1'000'000;
    const std::uint64_t refill = rate_per_s != 0 && elapsed > UINT64_MAX / rate_per_s ? UINT64_MAX : elapsed * rate_per_s;
    tokens = refill > cap - std::min(tokens, cap) ? cap : std::min(cap, tokens + refill);
    last_us = std::max(last_us, now_us);
    if (cost > UINT64_MAX / 1'000'000) return false;
    if (tokens < cost * 1'000'000) return false;
    tokens -= cost * 1'000'000;
    return true;
}

HostMachine::HostMachine(HostConfig config, HostSigner signer, RandomSource random)
    : config_(std::move(config)),
      signer_(std::move(signer)),
      random_(random ? std::move(random) : RandomSource([](std::span<std::uint8_t> out) { crypto::random_bytes(out); })),
      password_failures_(per_address_penalties(config_.password_retry_us)),
      password_failures_all_(all_address_penalties(config_.password_retry_us)) {}

// ---- Small shared steps ---------------------------------------------------------------------

Connection* HostMachine::find(std::uint64_t id) {
    auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : &it->second;
}

HostViewer* HostMachine::find_viewer(std::uint64_t session) {
    auto it = viewers_.find(session);
    return it == viewers_.end() ? nullptr : &it->second;
}

const Connection* HostMachine::connection(std::uint64_t id) const {
    auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : &it->second;
}

const HostViewer* HostMachine::viewer(std::uint64_t session) const {
    auto it = viewers_.find(session);
    return it == viewers_.end() ? nullptr : &it->second;
}

std::deque<HostOutput> HostMachine::take_outputs() {
    std::deque<HostOutput> taken;
    taken.swap(outputs_);
    return taken;
}

std::optional<model::HostEvent> HostMachine::as_event(HostOutput output) {
    return std::visit(
        [](auto&& item) -> std::optional<model::HostEvent> {
            using T = std::decay_t<decltype(item)>;
            if constexpr (std::is_constructible_v<decltype(model::HostEvent::value), T>) {
                return model::HostEvent{std::move(item)};
            } else {
                return std::nullopt;
            }
        },
        std::move(output));
}

void HostMachine::log(std::string text) { push(out::Log{std::move(text)}); }

void HostMachine::log_once_per_address(const std::string& key, std::string line) {
    if (said_keys_.size() >= kMaxSaidKeys) return;
    if (!said_keys_.insert(key).second) return;
    log(std::move(line));
}

void HostMachine::send_now(Connection& c, const wire::ControlMessage& message) {
    if (!c.channel.can_send()) return;
    const auto value = wire::json::to_value(message);
    if (!value) return;  // a message that cannot be written is dropped
    c.channel.send_json(wire::json::to_text(*value));
}

void HostMachine::set_policy(const HostPolicy& policy) {
    unattended_ = policy.unattended;
    allows_browsers_ = policy.allows_browsers;
    can_inject_input_ = policy.can_inject_input;
}

bool HostMachine::revoke_device(std::string_view device_id) {
    std::string id = lower_hex_id(device_id);
    if (id.empty()) return false;
    revoked_devices_.insert(std::move(id));
    return true;
}

bool HostMachine::is_browser(const Connection& c) const {
    return c.accepted_as_browser || (c.protocol == Protocol::Ov1 && c.hello && yes(c.hello->browser));
}

void HostMachine::send_failure(std::uint64_t connection, std::string_view text, std::string_view reason,
                               std::uint64_t now_us) {
    Connection* c = find(connection);
    if (!c || c->channel.close_reason() || c->channel.broken()) return;
    // The failure is queued first: once the reason is set the channel sends nothing more.
    send_now(*c, wire::Failure{std::string(text)});
    c->channel.set_close_reason(std::string(reason));
    c->close_mark = std::max(c->close_mark, 1);
    c->close_deadline_us = now_us + kGraceUs;
}

void HostMachine::refuse_viewer_limit(std::uint64_t connection, std::uint64_t now_us) {
    send_failure(connection, "this host already has " + std::to_string(config_.max_viewers) + " viewers",
                 "too many viewers", now_us);
}

void HostMachine::protocol_fault(std::uint64_t connection, std::string_view reason, std::uint64_t now_us) {
    Connection* c = find(connection);
    if (!c) return;
    c->channel.mark_broken();
    c->close_deadline_us.reset();
    if (c->close_mark != 2) c->close_mark = 1;
    drop_connection(connection, reason, now_us);
}

void HostMachine::flush(std::uint64_t now_us) {
    for (auto& [session, v] : viewers_) {
        if (v.queued.empty()) continue;
        std::vector<wire::ControlMessage> queued;
        queued.swap(v.queued);
        Connection* c = find(v.connection);
        if (!c || c->channel.close_reason() || c->channel.broken()) continue;
        for (const auto& m : queued) send_now(*c, m);
    }
    bool watching = false;
    for (const auto& [session, v] : viewers_) watching = watching || v.watches_load;
    if (watching != load_watched_) {
        load_watched_ = watching;
        push(out::WatchLoad{watching});
    }
    std::vector<std::uint64_t> removed;
    for (auto& [id, c] : connections_) {
        const int mark = c.close_mark;
        c.close_mark = 0;
        Bytes bytes = c.channel.take_write_bytes();
        if (!bytes.empty()) push(out::WriteControl{id, std::move(bytes)});
        if (mark == 1) {
            push(out::CloseConnection{id, false});
            if (!c.grace_deadline_us) c.grace_deadline_us = now_us + kGraceUs;
        } else if (mark == 2) {
            push(out::CloseConnection{id, true});
            removed.push_back(id);
        }
    }
    for (const auto id : removed) connections_.erase(id);
}

void HostMachine::announce_camera_state(std::uint64_t session, bool on) {
    const auto voice = call_voices_.find(session);
    if (voice == call_voices_.end()) return;
    const HostViewer* v = find_viewer(session);
    std::optional<std::string> name;
    if (v) name = v->call_name ? v->call_name : v->guest_name;
    for (auto& [id, other] : viewers_) {
        if (id == session || !other.camera || other.closed) continue;
        other.queued.emplace_back(wire::CameraState{voice->second, on, name});
    }
}

void HostMachine::end_session(std::uint64_t session, std::string_view reason) {
    HostViewer* found = find_viewer(session);
    if (!found) return;
    if (found->camera_on) announce_camera_state(session, false);
    auto node = viewers_.extract(session);
    HostViewer& v = node.mapped();
    call_voices_.erase(session);
    if (controller_ == session) controller_.reset();
    if (v.via_relay && !std::holds_alternative<std::monostate>(v.route)) push(out::ReleaseRoute{session});
    v.closed = true;
    v.route = std::monostate{};
    v.link.closed = true;
    v.link.route = false;
    v.sender.next_tick.reset();
    if (v.guest_name)
        log("guest '" + *v.guest_name + "' (" + v.info.remote_address + ") session ended: " + std::string(reason));
    if (ready_sessions_.erase(session)) push(out::ViewerClosed{session, std::string(reason)});
}

void HostMachine::drop_connection(std::uint64_t connection, std::string_view reason, std::uint64_t now_us) {
    Connection* c = find(connection);
    if (!c || c->dropped) return;
    c->dropped = true;
    std::erase(unauthenticated_, connection);
    if (c->pending_approval && !c->pending_approval->outcome)
        end_approval(connection, ApprovalOutcome::Withdrawn, false, now_us);
    c = find(connection);
    if (c && c->session) end_session(*c->session, reason);
}

void HostMachine::connection_closed(std::uint64_t connection, std::string_view reason, std::uint64_t now_us) {
    now_us_ = now_us;
    if (Connection* c = find(connection)) {
        const std::string why = c->channel.close_reason() ? *c->channel.close_reason() : std::string(reason);
        drop_connection(connection, why, now_us);
        connections_.erase(connection);
    }
    flush(now_us);
}

void HostMachine::close_viewer(std::uint64_t session, std::string_view reason, std::uint64_t now_us) {
    now_us_ = now_us;
    HostViewer* v = find_viewer(session);
    if (!v || v->closed) return;
    if (Connection* c = find(v->connection); c && !c->channel.close_reason() && !c->channel.broken()) {
        send_now(*c, wire::Failure{std::string(reason)});
        c->channel.set_close_reason(std::string(reason));
        c->close_mark = std::max(c->close_mark, 1);
        c->close_deadline_us = now_us + kGraceUs;
    }
    end_session(session, reason);
    flush(now_us);
}

// ---- Admission of a connection ----------------------------------------------------------------

void HostMachine::accept_connection(std::uint64_t id, std::string_view peer_address, const ConnectionOrigin& origin,
                                    std::uint64_t now_us) {
    now_us_ = now_us;
    std::string address;
    if (origin.through_relay) {
        address = origin.relay_viewer_address + " (relay)";
    } else {
        address = std::string(peer_address);
        if (!is_loopback(address) && !is_local_network(address)) {
            log_once_per_address("outside " + address, "refused a control connection from " + address +
                                                           ": only this Mac and its local network may connect");
            push(out::CloseConnection{id, true});
            flush(now_us);
            return;
        }
    }
    const std::string group = address_group(address);

    std::vector<CrowdCandidate> waiting;
    waiting.reserve(unauthenticated_.size());
    for (const auto uid : unauthenticated_) {
        CrowdCandidate cand;
        cand.id = uid;
        if (const Connection* c = connection(uid)) {
            cand.failing = c->channel.close_reason().has_value() || c->channel.broken();
            cand.verifying = c->verifying;
            cand.hello_at_us = c->hello_at_us;
            cand.group = c->address_group;
        } else {
            cand.exists = false;
        }
        waiting.push_back(std::move(cand));
    }
    const CrowdDecision d = decide_crowd(waiting, address, group, now_us);
    if (d.kind != CrowdDecision::Kind::Admit) log_once_per_address(d.log_key, d.log_line);
    if (d.kind == CrowdDecision::Kind::Refuse) {
        push(out::CloseConnection{id, true});
        flush(now_us);
        return;
    }
    if (d.drop) {
        if (Connection* picked = find(*d.drop)) {
            picked->channel.mark_broken();
            picked->close_mark = 2;
            picked->close_deadline_us.reset();
            (void)picked->channel.take_write_bytes();
            drop_connection(*d.drop, "no authentication", now_us);
        }
    }

    Connection c;
    if (origin.through_relay) {
        // The join request goes out before anything else; the relay's verdict byte comes first back.
        if (!origin.join_request.empty()) push(out::WriteControl{id, origin.join_request});
        c.channel.expect_relay_verdict();
    }
    c.auth_deadline_us = now_us + kAuthTimeoutUs;
    c.address = address;
    c.address_group = group;
    c.through_relay = origin.through_relay;
    c.accepted_as_browser = origin.browser;
    connections_.insert_or_assign(id, std::move(c));
    unauthenticated_.push_back(id);
    flush(now_us);
}

// ---- Control messages -------------------------------------------------------------------------

void HostMachine::on_control_message(std::uint64_t connection, ByteView bytes, std::uint64_t now_us) {
    now_us_ = now_us;
    Connection* c = find(connection);
    if (c && !c->channel.broken() && !c->channel.close_reason()) c->channel.receive(bytes);
    while ((c = find(connection)) && !c->dropped) {
        auto frame = c->channel.read_frame();
        using Kind = ControlChannel::ReadResult::Kind;
        if (frame.kind == Kind::NeedMore) break;
        if (frame.kind == Kind::RelayAccepted) continue;
        if (frame.kind == Kind::Failed) {
            protocol_fault(connection, frame.reason, now_us);
            break;
        }
        auto parsed = wire::json::from_slice(std::string_view(frame.payload));
        wipe_string(frame.payload);  // it may hold a password
        if (!parsed) {
            protocol_fault(connection, kMalformedControlMessage, now_us);
            break;
        }
        wire::ControlMessage& message = *parsed;
        if (!c->session) {
            if (auto* hello = message.get<wire::Hello>(); hello && !c->hello) {
                on_hello(connection, *hello, now_us);
            } else if (auto* auth = message.get<wire::Auth>();
                       auth && c->hello && !c->verifying &&
                       std::find(unauthenticated_.begin(), unauthenticated_.end(), connection) !=
                           unauthenticated_.end()) {
                on_auth(connection, *auth, now_us);
            } else if (auto* proof = message.get<wire::AccessProof>(); proof && c->access_offer) {
                on_access_proof(connection, *proof, now_us);
            } else if (auto* ring = message.get<wire::RingEnd>();
                       ring && c->protocol == Protocol::Ov1 && c->pending_approval &&
                       !c->pending_approval->outcome && c->pending_approval->request.call &&
                       !c->pending_approval->guest) {
                on_ring_end(connection, *ring, now_us);
            } else {
                protocol_fault(connection, "unexpected message before authentication", now_us);
            }
        } else if (message.get<wire::Hello>()) {
            protocol_fault(connection, "a second hello", now_us);
        } else if (auto* auth = message.get<wire::Auth>()) {
            on_auth(connection, *auth, now_us);  // ignored there: the connection has a session
        } else if (auto* proof = message.get<wire::AccessProof>()) {
            if (c->access_offer) on_access_proof(connection, *proof, now_us);
        } else if (HostViewer* v = find_viewer(*c->session)) {
            on_session_message(*c, *v, message, now_us);
        }
        if (auto* auth = message.get<wire::Auth>(); auth && auth->account) {
            wipe_optional(auth->account->password);
            wipe_optional(auth->account->id_token);
        }
    }
    flush(now_us);
}

// ---- Handshake --------------------------------------------------------------------------------

void HostMachine::on_hello(std::uint64_t connection, const wire::Hello& hello, std::uint64_t now_us) {
    Connection* c = find(connection);
    if (!c) return;
    // Counted by address group, so that one IPv6 /64 is one sender.
    if (!hellos_.allow(c->address_group, now_us)) {
        log_once_per_address("hellos " + c->address, "closed a control connection from " + c->address +
                                                          ": its address said hello too often (said once per address)");
        protocol_fault(connection, "too many hellos", now_us);
        return;
    }
    c->hello = hello;
    c->hello_at_us = now_us;
    std::optional<Protocol> protocol;
    if (hello.version == kVersionOv1) protocol = Protocol::Ov1;
    if (hello.version == kVersionV3) protocol = Protocol::V3;
    if (!protocol) {
        send_failure(connection, "protocol version " + std::to_string(hello.version) + " is not supported",
                     "version mismatch", now_us);
        return;
    }
    c->protocol = *protocol;
    if (c->through_relay && !hello.relay) {
        send_failure(connection, "through the relay server the video must take the relay too",
                     "relay viewer without the relay", now_us);
        return;
    }
    Bytes nonce(32);
    random_(nonce);
    crypto::Secret<32> secret;
    random_(secret.span());
    const EphemeralShare share = EphemeralShare::from_secret(*protocol, secret);

    auto fail = [&] { protocol_fault(connection, "invalid key exchange", now_us); };
    if (!hello.key_share) return fail();
    const std::string hello_json = wire::json::to_text(wire::json::hello_to_value(hello));
    const TranscriptHello th{hello_json, static_cast<std::uint32_t>(hello.version), hello.nonce, ByteView(*hello.key_share)};
    const auto transcript = handshake_transcript(*protocol, th, nonce, share.public_share, signer_.public_key);
    if (!transcript || !signer_.sign) return fail();
    const auto signature = signer_.sign(*transcript);
    if (!signature) return fail();
    auto secrets = traffic_secret(share, *hello.key_share, *transcript);
    if (!secrets) return fail();

    send_now(*c, wire::Challenge{nonce, Bytes(share.public_share.begin(), share.public_share.end()),
                                 Bytes(signer_.public_key.begin(), signer_.public_key.end()),
                                 Bytes(signature->begin(), signature->end())});
    const auto send_key =
        channel_key(*protocol, secrets->traffic_secret, nonce, hello.nonce, Channel::Control, Side::Host);
    const auto receive_key =
        channel_key(*protocol, secrets->traffic_secret, nonce, hello.nonce, Channel::Control, Side::Viewer);
    c->channel.install_keys(send_key, receive_key);
    c->channel.set_limit(yes(hello.account_authentication) ? kLimitKeyedAccount : kLimitKeyed);
    c->secrets = *secrets;
    c->challenge_nonce = std::move(nonce);
}

// ---- Proofs and policy ------------------------------------------------------------------------

void HostMachine::on_auth(std::uint64_t connection, wire::Auth& auth, std::uint64_t now_us) {
    Connection* c = find(connection);
    if (!c || !c->hello || !c->secrets.has_keys() || c->session ||
        (c->pending_approval && !c->pending_approval->outcome))
        return;
    const wire::Hello& hello = *c->hello;
    const std::string address = c->address;
    if (config_.calls_only && !yes(hello.call)) {
        send_failure(connection, "this is a phone: it takes calls only", "not a call", now_us);
        return;
    }
    if (is_browser(*c) && !allows_browsers_) {
        log_once_per_address("browser " + address,
                             "refused a browser (" + address + "): browsers are not allowed on this Mac (said once per address)");
        send_failure(connection, "this Mac does not allow browsers", "browser", now_us);
        return;
    }
    if (!auth.account) {
        if (yes(hello.account_authentication)) {
            protocol_fault(connection, "missing account proof", now_us);
            return;
        }
        if (!hello.guest) {
            log_once_per_address("no secret " + address, "refused " + address +
                                                             ": it proved neither a guest code nor an account (said once per address)");
            send_failure(connection, "this host takes a guest code or an account, not a secret", "no shared secret",
                         now_us);
            return;
        }
        const std::string name = display_name_or_guest(hello.guest->name);
        const std::string label = "guest '" + name + "' (" + address + ")";
        // Invitations first: each is tried in order, every one computed.
        std::optional<std::size_t> invitation;
        for (std::size_t i = 0; i < invitations_.size(); ++i) {
            const auto proof = code_proof(c->secrets, invitations_[i], Side::Viewer);
            if (auth.proof.size() == 32 && crypto::equal_ct(proof, auth.proof) && !invitation) invitation = i;
        }
        if (invitation) {
            std::erase(unauthenticated_, connection);
            if (viewers_.size() < config_.max_viewers) {
                log("'" + name + "' (" + address + ") comes in with an invitation from this Mac");
                Bytes spent = invitations_[*invitation];
                invitations_.erase(invitations_.begin() + static_cast<std::ptrdiff_t>(*invitation));
                push(out::InvitationUsed{spent});
                Admission a;
                a.guest_name = name;
                a.guest_secret = std::string(as_text(spent));
                a.invited = true;
                admit(connection, a, false, true, now_us);
            } else {
                refuse_viewer_limit(connection, now_us);
            }
            return;
        }
        if (!guest_code_ || !can_prompt_) {
            log_once_per_address("no guests " + address, "refused guest '" + name + "' (" + address +
                                                             "): this host does not accept guests (said once per address)");
            send_failure(connection, "this host does not accept guests", "no guests", now_us);
            return;
        }
        if (refused_guests_.contains(c->address_group, now_us)) {
            log_once_per_address("guest penalised " + address,
                                 "refused guest '" + name + "' (" + address +
                                     "): the address was refused less than a minute ago (said once per address)");
            send_failure(connection, "a guest from your address was refused a moment ago; try again in a minute",
                         "penalised", now_us);
            return;
        }
        const auto expected = code_proof(c->secrets, as_bytes(*guest_code_), Side::Viewer);
        if (auth.proof.size() != 32 || !crypto::equal_ct(expected, auth.proof)) {
            refused_guests_.insert(c->address_group, now_us);
            log("rejected guest '" + name + "' (" + address + "): wrong guest code");
            send_failure(connection, "wrong guest code", "wrong guest code", now_us);
            return;
        }
        std::erase(unauthenticated_, connection);
        if (yes(hello.call) && do_not_disturb_) {
            log("'" + name + "' (" + address + ") called: not disturbed");
            push(out::MissedCall{name, address});
            send_failure(connection, "they are not taking calls right now", "do not disturb", now_us);
        } else if (viewers_.size() >= config_.max_viewers) {
            refuse_viewer_limit(connection, now_us);
        } else if (!asking_) {
            asking_ = true;
            ApprovalRequest r;
            r.id = connection;
            r.name = name;
            r.address = address;
            r.timeout_seconds = static_cast<std::int64_t>(approval_timeout_seconds(config_.approval_timeout_us));
            r.guest = true;
            r.call = yes(hello.call);
            r.browser = is_browser(*c);
            Admission a;
            a.guest_name = name;
            a.guest_secret = *guest_code_;
            ask_person(connection, std::move(r), std::move(a), true, label, name, now_us);
        } else {
            log_once_per_address("guest busy " + address, "refused '" + name + "' (" + address +
                                                              "): already asking about someone else (said once per address)");
            send_failure(connection, "the host is already being asked about someone else", "busy", now_us);
        }
        return;
    }

    wire::Account& account = *auth.account;
    if (!yes(hello.account_authentication) || hello.guest) {
        send_failure(connection, "this host does not accept account access", "account access unavailable", now_us);
        return;
    }
    // The platform is asked only about a key that is a real P-256 key and that signed this
    // session's device message.
    if (!is_valid_p256_key(account.public_key) ||
        !device_signature_is_valid(c->secrets, account.uid, account.public_key, auth.proof)) {
        log("refused account access from " + address + ": account access was refused");
        send_failure(connection, "account access was refused", "account access refused", now_us);
        return;
    }
    AccountCheck check;
    check.conn = connection;
    check.uid = account.uid;
    check.public_key = account.public_key;
    check.signature = auth.proof;
    check.message = device_message(c->secrets, account.uid, account.public_key);
    check.id_token = account.id_token;
    check.remote_address = address;
    AccountProof proof;
    proof.uid = account.uid;
    proof.public_key = account.public_key;
    proof.had_id_token = account.id_token.has_value();
    if (account.password) proof.password = crypto::SecretBytes(as_bytes(*account.password));
    c->account = std::move(proof);
    c->verdict.reset();
    c->access_offer.reset();
    c->expected_password_hash.reset();
    c->verifying = true;
    push(out::VerifyAccount{std::move(check)});
}

std::string HostMachine::password_label(const Connection& c) const {
    std::string who;
    if (c.verdict && c.verdict->device.verified_email) {
        who = *c.verdict->device.verified_email;
    } else {
        who = "account " + first_chars(c.account ? c.account->uid : std::string(), 8);
    }
    return who + " (" + c.address + ")";
}

void HostMachine::finish_account_check(std::uint64_t connection,
                                       const std::variant<AccountVerdict, AccountRefusal>& result,
                                       std::uint64_t now_us) {
    now_us_ = now_us;
    Connection* c = find(connection);
    if (!c || c->dropped || c->channel.close_reason() || c->channel.broken() || !c->verifying || !c->account ||
        c->verdict) {
        flush(now_us);
        return;
    }
    // Only an own device's password check uses the typed password; on every other road it goes now.
    if (const auto* v = std::get_if<AccountVerdict>(&result);
        !v || !v->is_owner || v->device.public_key != c->account->public_key)
        c->account->password.clear();
    if (const auto* refusal = std::get_if<AccountRefusal>(&result)) {
        const std::string text = *refusal == AccountRefusal::RegistrationRequired
                                     ? "this device must sign in to register with the host"
                                     : "account access was refused";
        log("refused account access from " + c->address + ": " + text);
        send_failure(connection, text, "account access refused", now_us);
        flush(now_us);
        return;
    }
    const AccountVerdict& verdict = std::get<AccountVerdict>(result);
    // The verdict must be about the key that proved itself here.
    if (verdict.device.public_key != c->account->public_key) {
        log("refused account access from " + c->address + ": account access was refused");
        send_failure(connection, "account access was refused", "account access refused", now_us);
        flush(now_us);
        return;
    }
    c->verdict = verdict;
    if (verdict.is_owner) {
        check_own_devices_password(connection, now_us);
    } else {
        if (!verdict.known) push(out::RegisterDevice{verdict.device});
        continue_account(connection, false, now_us);
    }
    flush(now_us);
}

void HostMachine::check_own_devices_password(std::uint64_t connection, std::uint64_t now_us) {
    Connection* c = find(connection);
    if (!c || !c->verdict || !c->account) return;
    const bool ov1 = c->protocol == Protocol::Ov1;
    const std::string label = password_label(*c);
    // The typed password leaves the connection now, whatever happens to it.
    crypto::SecretBytes typed = std::move(c->account->password);
    c->account->password = crypto::SecretBytes();
    // A record whose cost is out of bounds counts as none: nothing derives without limit.
    if (!password_record_ || !password::cost_in_bounds(password_record_->cost) ||
        password_record_->hash.size() != password::kHashLength) {
        log("refused " + label + ": a device of this Mac's account, and this Mac has no own-devices password yet" +
            (c->verdict->known ? "" : "; not registered"));
        send_failure(connection,
                     ov1 ? "choose an own-devices password at that Mac first: it takes no new device without one"
                         : "choose a Quorel password at that Mac first: it takes no new device without one",
                     "password", now_us);
        return;
    }
    if (!ov1 && typed.size() == 0) {
        log("refused " + label + ": it sent no Quorel password");
        send_failure(connection, "this Mac's Quorel password is needed", "password", now_us);
        return;
    }
    const auto one = password_failures_.wait(c->address_group, now_us);
    const auto all = password_failures_all_.wait(kAnyAddress, now_us);
    if (one.penalised || all.penalised) {
        const std::uint64_t wait = std::max(one.penalised ? one.remaining_us : 0, all.penalised ? all.remaining_us : 0);
        const std::string seconds = std::to_string(whole_seconds_up(wait));
        log_once_per_address("password penalised " + c->address,
                             "refused " + c->address +
                                 ": wrong Quorel passwords a moment ago; it must wait before each new try (said once per address)");
        send_failure(connection,
                     ov1 ? "too many wrong own-devices passwords; try again in " + seconds + " s"
                         : "too many wrong Quorel passwords; try again in " + seconds + " s",
                     "password", now_us);
        return;
    }
    if (ov1) {
        crypto::Hash64 wide;
        random_(wide);
        const crypto::Secret<32> scalar = crypto::ristretto_scalar_reduce(wide);
        crypto::wipe(wide.data(), wide.size());
        crypto::Secret<32> prs;
        std::copy_n(password_record_->hash.data(), 32, prs.data());
        auto offer = make_own_devices_offer(prs, signer_.public_key, c->account->public_key, c->secrets, scalar);
        if (!offer) {
            finish_password(connection, false, now_us);
            return;
        }
        password_failures_.note_failure(c->address_group, now_us);
        password_failures_all_.note_failure(kAnyAddress, now_us);
        send_now(*c, wire::AccessOffer{password_record_->salt, password_record_->cost.memory_kib,
                                       password_record_->cost.iterations,
                                       Bytes(offer->share.begin(), offer->share.end())});
        c->access_offer = std::move(*offer);
        return;
    }
    // Version 3: the slow derivation leaves the machine; its result comes back in password_derived.
    // The try is counted as it goes out, as an ov/1 offer is, so that tries sent side by side on
    // several connections cannot all pass the wait before the first result is in.
    password_failures_.note_failure(c->address_group, now_us);
    password_failures_all_.note_failure(kAnyAddress, now_us);
    out::DerivePassword job{connection, std::move(typed), password_record_->salt, password_record_->cost};
    c->expected_password_hash = password_record_->hash;
    push(std::move(job));
}

void HostMachine::password_derived(std::uint64_t connection, std::optional<crypto::SecretBytes> hash,
                                   std::uint64_t now_us) {
    now_us_ = now_us;
    Connection* c = find(connection);
    if (c && c->expected_password_hash && !c->dropped) {
        const bool correct = hash && crypto::equal_ct(hash->view(), c->expected_password_hash->view());
        c->expected_password_hash.reset();
        finish_password(connection, correct, now_us);
    }
    flush(now_us);
}

void HostMachine::on_access_proof(std::uint64_t connection, const wire::AccessProof& proof, std::uint64_t now_us) {
    Connection* c = find(connection);
    if (!c || !c->access_offer) return;
    const OwnDevicesOffer offer = std::move(*c->access_offer);
    c->access_offer.reset();
    if (!c->account) return;
    finish_password(connection, verify_own_devices_proof(offer, proof.share, proof.confirm), now_us);
}

void HostMachine::finish_password(std::uint64_t connection, bool correct, std::uint64_t now_us) {
    Connection* c = find(connection);
    if (!c || !c->verdict) return;
    const std::string label = password_label(*c);
    if (correct) {
        password_failures_.forget(c->address_group);
        password_failures_all_.forget(kAnyAddress);
        log(label + " gave this Mac's Quorel password");
        if (!c->verdict->known) push(out::RegisterDevice{c->verdict->device});
        continue_account(connection, true, now_us);
        return;
    }
    // Both protocols counted the try when it went out.
    const bool ov1 = c->protocol == Protocol::Ov1;
    log("refused " + label + ": wrong Quorel password" + (c->verdict->known ? "" : "; not registered"));
    send_failure(connection, ov1 ? "wrong own-devices password" : "wrong Quorel password", "password", now_us);
}

void HostMachine::continue_account(std::uint64_t connection, bool own_device_proved, std::uint64_t now_us) {
    Connection* c = find(connection);
    if (!c || !c->hello || !c->verdict) return;
    const AccountVerdict verdict = *c->verdict;
    const wire::Hello& hello = *c->hello;
    const std::string address = c->address;
    const std::string device_id = sha256_hex(verdict.device.public_key);
    if (revoked_devices_.count(device_id)) {
        send_failure(connection, "account access was refused", "device revoked", now_us);
        return;
    }
    std::erase(unauthenticated_, connection);
    c->verifying = false;
    const std::string uid = verdict.device.uid;
    log("account " + verdict.device.verified_email.value_or(uid) + " (" + address + ") recognised " +
        (c->account && c->account->had_id_token ? "with a sign-in token" : "by its device key"));
    if (is_browser(*c) && !allows_browsers_) {
        send_failure(connection, "this Mac does not allow browsers", "policy", now_us);
        return;
    }
    if (own_device_proved && unattended_ && !yes(hello.call)) {
        Admission a;
        a.device = verdict.device;
        a.own_device = verdict.is_owner;
        admit(connection, a, false, false, now_us);
        return;
    }
    const std::string name = verdict.device.verified_email ? *verdict.device.verified_email
                                                           : "Account " + first_chars(uid, 8);
    if (do_not_disturb_ && yes(hello.call)) {
        log(name + " (" + address + ") called: not disturbed");
        push(out::MissedCall{name, address});
        send_failure(connection, "they are not taking calls right now", "do not disturb", now_us);
        return;
    }
    const std::string group = verdict.group ? *verdict.group : (verdict.is_owner ? "this Mac's account" : "none");
    const std::string prompt_label =
        (verdict.device.verified_email ? *verdict.device.verified_email : "account " + first_chars(uid, 8)) + " (" +
        address + ", group " + group + ")";
    if (!can_prompt_ || viewers_.size() >= config_.max_viewers) {
        log("refused " + prompt_label + ": nobody here to ask, or no room");
        send_failure(connection, "nobody at the host can be asked right now", "no approval", now_us);
        return;
    }
    if (asking_) {
        send_failure(connection, "the host is already being asked about someone else", "busy", now_us);
        return;
    }
    asking_ = true;
    ApprovalRequest r;
    r.id = connection;
    r.name = name;
    r.address = address;
    r.timeout_seconds = static_cast<std::int64_t>(approval_timeout_seconds(config_.approval_timeout_us));
    r.account = ApprovalAccount{verdict.device.verified_email, verdict.group, device_id, uid, verdict.is_owner};
    r.guest = false;
    r.call = yes(hello.call);
    r.browser = is_browser(*c);
    r.join_call = c->protocol == Protocol::Ov1 && yes(hello.call) && yes(hello.join_call);
    Admission a;
    a.device = verdict.device;
    a.own_device = verdict.is_owner;
    ask_person(connection, std::move(r), std::move(a), false, prompt_label, name, now_us);
}

// ---- Approvals --------------------------------------------------------------------------------

void HostMachine::ask_person(std::uint64_t connection, ApprovalRequest request, Admission admission, bool guest,
                             std::string prompt_label, std::string name_label, std::uint64_t now_us) {
    Connection* c = find(connection);
    if (!c) {
        asking_ = false;
        return;
    }
    wire::Pending pending{request.timeout_seconds, std::nullopt};
    if (request.call && !guest && c->protocol == Protocol::Ov1) pending.ring_end = true;
    send_now(*c, pending);
    log(prompt_label + " asks to view and control this Mac; waiting " + std::to_string(request.timeout_seconds) +
        " s for an answer");
    PendingApproval p;
    p.request = request;
    p.prompt_label = std::move(prompt_label);
    p.name_label = std::move(name_label);
    p.admission = std::move(admission);
    p.deadline_us = now_us + config_.approval_timeout_us;
    p.guest = guest;
    c->pending_approval = std::move(p);
    push(out::ApprovalRequested{std::move(request)});
}

void HostMachine::finish_approval(std::uint64_t connection, ApprovalOutcome outcome, bool allow_control,
                                  std::uint64_t now_us) {
    now_us_ = now_us;
    end_approval(connection, outcome, allow_control, now_us);
    flush(now_us);
}

void HostMachine::end_approval(std::uint64_t connection, ApprovalOutcome outcome, bool allow_control,
                               std::uint64_t now_us) {
    Connection* c = find(connection);
    if (!c || !c->pending_approval || c->pending_approval->outcome) {
        if (c) c->pending_approval.reset();
        return;
    }
    PendingApproval p = std::move(*c->pending_approval);
    c->pending_approval.reset();
    p.outcome = outcome;
    asking_ = false;

    ApprovalFacts facts;
    facts.guest = p.guest;
    facts.call = p.request.call;
    facts.asker_gone = c->dropped || c->channel.close_reason() || c->channel.broken();
    facts.device_revoked = p.request.account && p.admission.device &&
                           revoked_devices_.count(sha256_hex(p.admission.device->public_key)) > 0;
    facts.prompt_label = p.prompt_label;
    facts.timeout_seconds = static_cast<std::uint64_t>(p.request.timeout_seconds);
    const ApprovalResult r = resolve_approval(static_cast<ApprovalEnding>(outcome), facts);
    if (r.hold_guest_group) refused_guests_.insert(c->address_group, now_us);
    log(r.log);
    if (r.missed_call) push(out::MissedCall{p.name_label, c->address});
    if (r.failure) send_failure(connection, r.failure->text, r.failure->reason, now_us);
    if (r.admit) admit(connection, p.admission, true, !allow_control, now_us);
    push(out::ApprovalResolved{connection, static_cast<ApprovalOutcome>(r.reported)});
}

// ---- Admission proper -------------------------------------------------------------------------

std::uint64_t HostMachine::draw_session_id() {
    for (;;) {
        std::array<std::uint8_t, 8> b{};
        random_(b);
        const std::uint64_t id = be::u64(b.data());
        if (id != 0 && !viewers_.count(id)) return id;
    }
}

void HostMachine::admit(std::uint64_t connection, const Admission& admission, bool approved, bool view_only,
                        std::uint64_t now_us) {
    if (viewers_.size() >= config_.max_viewers) {
        refuse_viewer_limit(connection, now_us);
        return;
    }
    Connection* c = find(connection);
    if (!c || !c->hello || !c->secrets.has_keys()) return;
    const wire::Hello& hello = *c->hello;
    const bool ov1 = c->protocol == Protocol::Ov1;
    const bool guest = admission.guest_name.has_value();
    const bool browser = is_browser(*c);
    const std::string address = c->address;

    const std::uint64_t session = draw_session_id();
    std::optional<AudioConfig> audio;
    if (yes(hello.audio) && config_.audio) audio = config_.audio;

    bool relay_granted = false;
    if (hello.relay) {
        const auto& asked = *hello.relay;
        const bool at_registered =
            registered_relay_ && registered_relay_->host == asked.host && registered_relay_->port == asked.port;
        const bool configured = std::any_of(config_.relays.begin(), config_.relays.end(), [&](const RelayEndpoint& r) {
            return r.host == asked.host && r.port == asked.port;
        });
        const std::string no_relay_line =
            "viewer " + address + " asked for a relay server this host is not registered at: no relay in its welcome";
        if (at_registered) {
            relay_granted = true;
        } else if (guest || configured || config_.follows_viewer_relay) {
            log(no_relay_line);
        } else {
            log_once_per_address("other relay " + address,
                                 "refused " + address + ": it asked for a relay server this host is not set up for (said once per address)");
            send_failure(connection, "this host does not use the relay server you asked for", "another relay", now_us);
            return;
        }
    }

    wire::Welcome w;
    if (guest) {
        const auto proof = code_proof(c->secrets, as_bytes(admission.guest_secret.value_or("")), Side::Host);
        w.proof.assign(proof.begin(), proof.end());
    } else {
        const auto proof = host_confirmation(c->secrets);
        w.proof.assign(proof.begin(), proof.end());
    }
    w.session = session;
    w.udp_port = config_.udp_port;
    w.displays = displays_;
    if (audio) w.audio = wire::AudioInfo{audio->codec, audio->sample_rate, audio->frame_ms};
    std::optional<crypto::Secret<32>> relay_bind_key;
    if (relay_granted) {
        w.relay = true;
        const auto ticket = RelayTicket::issue(registered_relay_->notice_key, session,
                                               config_.started_at_ms + now_us / 1000);
        w.relay_authorization = wire::RelayAuthorization{Bytes(ticket.ticket.begin(), ticket.ticket.end()),
                                                         Bytes(ticket.bind_key.view().begin(), ticket.bind_key.view().end())};
        relay_bind_key = ticket.bind_key;
    }
    w.build = config_.build;
    w.control = can_inject_input_;

    HostViewer v;
    v.session = session;
    v.connection = connection;
    v.ov1 = ov1;
    v.guest = guest;
    v.guest_name = admission.guest_name;
    v.own_device = admission.own_device;
    v.account_uid = admission.device ? std::optional<std::string>(admission.device->uid) : std::nullopt;
    v.clipboard = yes(hello.clipboard) && !guest;
    v.files = yes(hello.files) && !guest && config_.takes_files;
    v.pauses_video = yes(hello.pauses_video);
    v.adaptive_rate = yes(hello.adaptive_rate);
    v.control_status = yes(hello.control_status);
    v.draw = yes(hello.draw);
    v.call = yes(hello.call) && yes(hello.control_status) && !admission.invited;
    v.audio = audio.has_value();
    v.camera = ov1 && config_.camera && yes(hello.camera) && v.audio && v.call;
    auto grant = [](bool b) { return b ? std::optional<bool>(true) : std::nullopt; };
    w.clipboard = grant(v.clipboard);
    w.pauses_video = grant(v.pauses_video);
    w.files = grant(v.files);
    w.adaptive_rate = grant(v.adaptive_rate);
    w.control_status = grant(v.control_status);
    w.frame_rate_limit = grant(v.adaptive_rate);
    w.call = grant(v.call);
    w.camera = grant(v.camera);
    w.draw = grant(v.draw);
    w.system_load = grant(config_.sends_load);
    if (ov1) {
        v.datagram_size = std::clamp<std::uint32_t>(hello.max_datagram_size.value_or(1200), 576, 1200);
        w.datagram_size = v.datagram_size;
    }

    {
        const auto send_key = channel_key(c->protocol, c->secrets.traffic_secret, c->challenge_nonce, hello.nonce,
                                          Channel::Datagrams, Side::Host);
        const auto receive_key = channel_key(c->protocol, c->secrets.traffic_secret, c->challenge_nonce, hello.nonce,
                                             Channel::Datagrams, Side::Viewer);
        transport::PathAuth path_auth;
        if (relay_bind_key) {
            // The relay learns the same bind key from the viewer's ticket, so it can check the
            // host's refresh packets for this session.
            transport::RelayRefreshAuth refresh;
            refresh.key = crypto::SecretBytes(relay_bind_key->view());
            refresh.value = registered_relay_->own_key_hash;
            path_auth = std::move(refresh);
        }
        v.seal = std::make_unique<transport::DatagramSeal>(send_key, receive_key, session,
                                                           transport::Direction::FromHost, std::move(path_auth));
    }
    v.link.seal = v.seal.get();
    v.link.clock_offset_ms = static_cast<std::int64_t>(config_.started_at_ms);
    v.sender.settings.datagram_size = v.datagram_size - 34;
    v.rate = transport::sender::RateControl(config_.rate);
    v.view_only = view_only;
    v.width = hello.size.width;
    v.height = hello.size.height;
    v.path_deadline_us = now_us + config_.path_timeout_us;

    ViewerInfo& info = v.info;
    info.session = session;
    info.remote_address = address;
    info.protocol = version_of(c->protocol);
    info.device = admission.device;
    info.is_owner = admission.own_device;
    info.guest_name = admission.guest_name;
    info.invited = admission.invited;
    info.approved_by_person = approved;
    info.browser = browser;
    info.requested_display = hello.display;
    info.wants_cursor = hello.wants_cursor;
    info.width = hello.size.width;
    info.height = hello.size.height;
    info.audio = v.audio;
    info.uses_relay = relay_granted;
    info.viewer_build = hello.build;
    info.shares_clipboard = v.clipboard;
    info.receives_files = v.files;
    info.is_call = v.call;
    info.takes_camera = v.camera;
    info.draws = v.draw;
    if (ov1) info.datagram_size = v.datagram_size;

    if (relay_granted) {
        const RegisteredRelay& relay = *registered_relay_;
        push(out::RelayBind{Bytes(relay.host.begin(), relay.host.end()), relay.port, session});
        v.route = RelayRoute{};
        v.via_relay = true;
        v.path_kind = 1;
        v.link.route = true;
        v.sender.tick(v.link, now_us);
        v.link.via_relay = true;
        drain(v);
        v.queued.emplace_back(wire::PathUpdate{"udpRelay"});
        log("viewer " + address + " asked for the relay server " + relay.host + ":" + std::to_string(relay.port));
    }

    std::uint8_t voice = 199;
    for (std::uint8_t n = 2; n <= 198; ++n) {
        const bool taken = std::any_of(call_voices_.begin(), call_voices_.end(),
                                       [&](const auto& e) { return e.second == n; });
        if (!taken) {
            voice = n;
            break;
        }
    }
    call_voices_[session] = voice;

    send_now(*c, w);
    c->channel.set_limit(kLimitAdmitted);
    c->session = session;
    c->verifying = false;
    std::erase(unauthenticated_, connection);

    if (view_only && yes(hello.control_status)) {
        wire::ControlStatus status;
        status.view_only_by_host = true;
        v.queued.emplace_back(status);
    }
    if (v.camera) {
        for (const auto& [id, other] : viewers_) {
            if (!other.camera || other.closed || !other.camera_on) continue;
            const auto other_voice = call_voices_.find(id);
            if (other_voice == call_voices_.end()) continue;
            v.queued.emplace_back(wire::CameraState{other_voice->second, true,
                                                    other.call_name ? other.call_name : other.guest_name});
        }
    }
    viewers_.emplace(session, std::move(v));
}

// ---- Messages of an admitted viewer -----------------------------------------------------------

void HostMachine::on_ring_end(std::uint64_t connection, const wire::RingEnd& ring_end, std::uint64_t now_us) {
    if (ring_end.answered_elsewhere) {
        if (answered_elsewhere_.size() >= 32) answered_elsewhere_.pop_front();
        answered_elsewhere_.push_back(connection);
        log("the caller stopped ringing here: answered on another device");
    }
    protocol_fault(connection, "the caller stopped ringing", now_us);
}

void HostMachine::on_session_message(Connection& c, HostViewer& v, wire::ControlMessage& message,
                                     std::uint64_t now_us) {
    const std::uint64_t session = v.session;
    const bool ready = ready_sessions_.count(session) > 0;
    if (auto* ping = message.get<wire::Ping>()) {
        send_now(c, wire::Pong{ping->viewer_time_ms, static_cast<std::uint32_t>(now_us / 1000)});
    } else if (auto* size = message.get<wire::ViewSize>()) {
        if (size->width > 0 && size->height > 0 && (size->width != v.width || size->height != v.height)) {
            v.width = size->width;
            v.height = size->height;
            push(out::Resize{session, size->width, size->height});
        }
    } else if (auto* view = message.get<wire::ViewState>()) {
        if (ready && v.pauses_video && view->paused != v.paused) {
            v.paused = view->paused;
            if (!view->paused) v.resumed = true;
            log(view->paused ? "viewer " + v.info.remote_address + " is not looking: video paused"
                             : "viewer " + v.info.remote_address + " is looking again: video resumed");
            push(out::VideoPaused{session, view->paused});
        }
    } else if (auto* input = message.get<wire::InputEvent>()) {
        if (ready) on_input(v, std::move(*input), now_us);
    } else if (auto* draw = message.get<wire::Draw>()) {
        if (ready && v.draw && !v.view_only) {
            model::DrawPiece piece;
            piece.stroke = draw->stroke;
            for (const auto& p : sanitize_draw_points<wire::DrawPoint>(draw->points)) piece.points.push_back(wire::to_model(p));
            piece.end = yes(draw->end);
            if (!piece.points.empty() || piece.end) push(out::Draw{session, std::move(piece)});
        }
    } else if (auto* curtain = message.get<wire::CurtainRequest>()) {
        if (!ready) return;
        if (!v.closed && !v.view_only && can_inject_input_ && v.ov1 && v.own_device && v.account_uid && !v.guest &&
            !v.call) {
            push(out::Curtain{session, curtain->up});
        } else {
            log_once_per_address("curtain " + std::to_string(session),
                                 "viewer " + v.info.remote_address +
                                     ": curtain request dropped, only an own device in control may ask (said once per session)");
        }
    } else if (auto* camera = message.get<wire::CameraState>()) {
        if (v.camera && !v.closed && camera->source == 1 && camera->on != v.camera_on) {
            v.camera_on = camera->on;
            announce_camera_state(session, camera->on);
            push(out::CameraState{session, camera->on});
        }
    } else if (auto* codecs = message.get<wire::Codecs>()) {
        if (v.ov1) push(out::Codecs{session, std::move(codecs->decoders)});
    } else if (auto* add = message.get<wire::CallAdd>()) {
        if (v.ov1 && v.call && is_valid_call_uid(add->uid))
            push(out::CallAdd{session, add->uid, display_name_or_guest(add->name)});
    } else if (auto* share = message.get<wire::Share>()) {
        if (v.call) {
            wire::Share s = std::move(*share);
            if (s.name) {
                std::string name = sanitize_display_name(*s.name, false, 32);
                s.name = name.empty() ? std::nullopt : std::optional<std::string>(std::move(name));
            }
            push(out::Share{session, wire::to_model(s)});
        }
    } else if (auto* watch = message.get<wire::WatchLoad>()) {
        v.watches_load = watch->on;
    } else if (auto* rate = message.get<wire::FrameRatePolicy>()) {
        if (v.adaptive_rate) {
            v.quiet_below = rate->quiet_below ? std::optional<double>(clamp_quiet_below(*rate->quiet_below)) : std::nullopt;
            v.viewer_frame_cap = rate->max_frames_per_second
                                     ? std::optional<std::uint32_t>(clamp_frame_cap(*rate->max_frames_per_second))
                                     : std::nullopt;
        }
    } else if (auto* audio = message.get<wire::AudioState>()) {
        if (ready && v.audio) push(out::AudioState{session, wire::to_model(*audio)});
    } else if (auto* clip = message.get<wire::Clipboard>()) {
        if (ready && v.clipboard && !v.view_only) push(out::Clipboard{session, std::move(clip->text)});
    } else if (auto* file = message.get<wire::FileChunk>()) {
        on_file(v, std::move(*file), now_us);
    }
    // Messages only a host sends, and any other kind, are ignored.
}

void HostMachine::on_input(HostViewer& v, wire::InputEvent event, std::uint64_t now_us) {
    bool keep = true;
    std::visit(
        [&](auto& c) {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, wire::CaseOwned<wire::Pointer>>) {
                const auto p = clamp_position(c._0.x, c._0.y);
                if (!p) return void(keep = false);
                c._0.x = p->x;
                c._0.y = p->y;
                c._0.clicks = clamp_clicks(c._0.clicks);
                c._0.modifiers = mask_modifiers(c._0.modifiers);
            } else if constexpr (std::is_same_v<T, wire::CaseOwned<wire::Scroll>>) {
                const auto p = clamp_position(c._0.x, c._0.y);
                const auto dx = clamp_scroll_delta(c._0.delta_x);
                const auto dy = clamp_scroll_delta(c._0.delta_y);
                if (!p || !dx || !dy) return void(keep = false);
                c._0.x = p->x;
                c._0.y = p->y;
                c._0.delta_x = *dx;
                c._0.delta_y = *dy;
                c._0.modifiers = mask_modifiers(c._0.modifiers);
            } else if constexpr (std::is_same_v<T, wire::CaseOwned<wire::Key>>) {
                c._0.modifiers = mask_modifiers(c._0.modifiers);
            } else {
                c._0 = cut_text_utf16(c._0);
                if (c._0.empty()) keep = false;
            }
        },
        event.value);
    if (!keep || v.view_only) return;
    const std::uint64_t session = v.session;
    if (controller_ && *controller_ != session) {
        const std::uint64_t since = now_us > last_control_input_us_ ? now_us - last_control_input_us_ : 0;
        if (since < kControlHoldUs) {
            if (v.control_status && !v.closed && !v.another_in_control) {
                v.another_in_control = true;
                wire::ControlStatus status;
                status.another_viewer_in_control = true;
                v.queued.emplace_back(status);
            } else if (v.another_in_control) {
                log("viewer " + v.info.remote_address + ": input refused, another viewer is in control (told the viewer)");
            }
            return;
        }
    }
    controller_ = session;
    last_control_input_us_ = now_us;
    if (v.another_in_control) {
        v.another_in_control = false;
        wire::ControlStatus status;
        status.another_viewer_in_control = false;
        v.queued.emplace_back(status);
        log("viewer " + v.info.remote_address + ": input accepted again (told the viewer)");
    }
    v.last_input_us = now_us;
    push(out::Input{session, wire::to_model(event)});
}

void HostMachine::on_file(HostViewer& v, wire::FileChunk chunk, std::uint64_t) {
    if (!v.files) return;
    auto refuse = [&](const char* error) {
        v.queued.emplace_back(wire::FileAck{chunk.id, 0, std::nullopt, std::string(error)});
    };
    if (!ready_sessions_.count(v.session)) return refuse("the session is still starting; drop it again");
    if (v.view_only) return refuse("the host set you to view only: it takes no files from you");
    push(out::FileChunk{v.session, std::move(chunk)});
}

std::optional<model::HostEvent> HostMachine::finish_file(std::uint64_t session, const wire::FileAck& ack,
                                                         std::optional<std::string> saved_path, std::uint64_t now_us) {
    now_us_ = now_us;
    if (HostViewer* v = find_viewer(session); v && !v->closed) v->queued.emplace_back(ack);
    flush(now_us);
    if (saved_path) return model::HostEvent{model::HostEvent::FileReceived{session, std::move(*saved_path)}};
    if (ack.error && *ack.error != "cancelled")
        return model::HostEvent{model::HostEvent::FileFailed{session, *ack.error}};
    return std::nullopt;
}

// ---- Datagrams --------------------------------------------------------------------------------

void HostMachine::path_up(std::uint64_t session, std::string_view log_line, std::uint64_t now_us) {
    now_us_ = now_us;
    const HostViewer* v = find_viewer(session);
    if (v && ready_sessions_.insert(session).second) {
        log(std::string(log_line));
        push(out::ViewerReady{v->info});
    }
    flush(now_us);
}

void HostMachine::set_audio(std::uint64_t session, const wire::AudioState& state, std::uint64_t now_us) {
    now_us_ = now_us;
    HostViewer* v = find_viewer(session);
    if (v && v->audio && !v->closed) {
        if (state.accepts_microphone) v->accepts_microphone = *state.accepts_microphone;
        v->queued.emplace_back(state);
    }
    flush(now_us);
}

void HostMachine::drain(HostViewer& v) {
    for (auto& bytes : v.link.take_send()) push(out::SendDatagram{std::move(bytes), v.route});
}

void HostMachine::set_direct_route(std::uint64_t session, DirectRoute route, std::uint64_t now_us) {
    now_us_ = now_us;
    HostViewer* v = find_viewer(session);
    if (!v || v->closed) return;
    v->route = std::move(route);
    v->link.route = true;
    v->last_heard_us = now_us;
    v->sender.tick(v->link, now_us);
    drain(*v);
}

void HostMachine::send_camera_frame(HostViewer& to, std::uint8_t source, const wire::camera::WholeFrame& frame,
                                    std::uint32_t time_ms, std::uint64_t now_us) {
    if (!to.camera || to.closed || std::holds_alternative<std::monostate>(to.route)) return;
    const auto chunks = wire::camera::split_frame(frame.data, source, frame.frame_id, frame.flags,
                                                  wire::camera::chunk_size_for(to.sender.settings.datagram_size));
    if (chunks.empty()) return;
    for (const auto& chunk : chunks) to.sender.queue_stream_payload(chunk, wire::Datagram::stream_camera, time_ms);
    to.sender.tick(to.link, now_us);
    drain(to);
}

void HostMachine::on_viewer_datagram(std::uint64_t session, ByteView plain, std::uint64_t now_us) {
    now_us_ = now_us;
    HostViewer* v = find_viewer(session);
    if (!v) return;
    v->last_heard_us = now_us;
    const auto datagram = wire::datagram::parse(plain);
    if (!datagram) return;
    if (const auto* nack = datagram->get_if<wire::Datagram::Nack>()) {
        v->sender.on_nack(v->link, nack->frame_id, nack->positions, now_us);
        drain(*v);
        return;
    }
    if (const auto* request = datagram->get_if<wire::Datagram::KeyframeRequest>()) {
        v->sender.on_keyframe_request(v->link, request->frame_id, now_us);
        drain(*v);
        return;
    }
    if (const auto* report = datagram->get_if<wire::Datagram::Report>()) {
        v->sender.on_report(v->rate, *report, now_us);
        return;
    }
    const auto* payload = datagram->get_if<wire::Datagram::StreamPayload>();
    if (!payload) return;  // shards, heartbeats and keepalives only show the path is alive
    const auto voice = call_voices_.find(session);
    if (payload->stream == wire::Datagram::stream_camera) {
        if (!v->camera) return;
        const auto chunk = wire::camera::parse_chunk(payload->payload.view());
        if (!chunk || chunk->source != wire::CameraChunk::own_source) return;
        auto frame = v->camera_reassembler.push(*chunk);
        if (!frame) return;
        if (!v->camera_budget.take(std::max<std::size_t>(1200, frame->data.size()), now_us)) return;
        if (voice == call_voices_.end()) return;
        for (auto& [id, other] : viewers_)
            if (id != session) send_camera_frame(other, voice->second, *frame, payload->capture_time_ms, now_us);
        push(out::CameraFrame{session, model::CameraFrame{1, frame->frame_id, std::move(frame->data),
                                                          (frame->flags & 1) != 0, payload->capture_time_ms}});
        return;
    }
    if (!v->audio || !v->accepts_microphone || !v->audio_budget.take(1, now_us)) return;
    const ByteView bytes = payload->payload.view();
    push(out::Audio{session, model::AudioPacket{payload->stream, payload->sequence, payload->capture_time_ms,
                                                Bytes(bytes.begin(), bytes.end())}});
    if (voice == call_voices_.end()) return;
    // A call member's voice goes on to the others under its voice number.
    for (auto& [id, other] : viewers_) {
        if (id == session || !other.audio || other.closed || std::holds_alternative<std::monostate>(other.route))
            continue;
        other.sender.queue_stream_payload(bytes, voice->second, payload->capture_time_ms);
        other.sender.tick(other.link, now_us);
        drain(other);
    }
}

std::optional<std::uint64_t> HostMachine::next_deadline() const {
    std::optional<std::uint64_t> next;
    auto consider = [&](std::uint64_t t) {
        if (!next || t < *next) next = t;
    };
    for (const auto& [id, c] : connections_) {
        if (c.grace_deadline_us) consider(*c.grace_deadline_us);
        if (c.pending_approval && !c.pending_approval->outcome) consider(c.pending_approval->deadline_us);
        if (c.auth_deadline_us && !c.dropped && !c.pending_approval && !c.session) consider(*c.auth_deadline_us);
    }
    for (const auto& [session, v] : viewers_) {
        if (v.path_deadline_us && !ready_sessions_.count(session)) consider(*v.path_deadline_us);
        if (!std::holds_alternative<std::monostate>(v.route)) consider(v.last_heard_us + kSilenceUs);
        if (v.sender.next_tick) consider(*v.sender.next_tick);
    }
    return next;
}

// ---- Timer ------------------------------------------------------------------------------------

void HostMachine::on_timer(std::uint64_t now_us) {
    now_us_ = now_us;
    std::vector<std::uint64_t> ids;
    for (const auto& [id, c] : connections_) ids.push_back(id);
    for (const auto id : ids) {
        Connection* c = find(id);
        if (!c) continue;
        if (c->grace_deadline_us && now_us >= *c->grace_deadline_us) {
            c->channel.mark_broken();
            c->close_mark = 2;
            c->close_deadline_us.reset();
            const std::string why = c->channel.close_reason() ? *c->channel.close_reason() : "no authentication";
            drop_connection(id, why, now_us);
        } else if (c->pending_approval && !c->pending_approval->outcome &&
                   now_us >= c->pending_approval->deadline_us) {
            end_approval(id, ApprovalOutcome::TimedOut, false, now_us);
        } else if (!c->dropped && !c->pending_approval && !c->session && c->auth_deadline_us &&
                   now_us >= *c->auth_deadline_us) {
            protocol_fault(id, "no authentication", now_us);
        }
    }
    std::vector<std::uint64_t> sessions;
    for (const auto& [id, v] : viewers_) sessions.push_back(id);
    for (const auto session : sessions) {
        HostViewer* v = find_viewer(session);
        if (!v) continue;
        if (!ready_sessions_.count(session) && v->path_deadline_us && now_us >= *v->path_deadline_us) {
            log("viewer " + v->info.remote_address + ": the video path did not come up in " +
                std::to_string(whole_seconds_up(config_.path_timeout_us)) + " s; closing the session");
            close_viewer(session, "the video path did not come up", now_us);
        } else if (!std::holds_alternative<std::monostate>(v->route) && now_us >= v->last_heard_us + kSilenceUs) {
            close_viewer(session, "viewer went silent", now_us);
        } else if (v->sender.next_tick && now_us >= *v->sender.next_tick) {
            v->sender.tick(v->link, now_us);
            drain(*v);
        }
    }
    flush(now_us);
}

}  // namespace orbenvaile::session
