#include "orbenvaile/session/host_machine.hpp"

#include <algorithm>

#include "orbenvaile/session/peer_failures.hpp"
#include "orbenvaile/session/text.hpp"
#include "orbenvaile/wire/json_writer.hpp"

namespace orbenvaile::session {
namespace {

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

constexpr std::string_view kUnexpectedBeforeAuth = "unexpected message before authentication";

}  // namespace

HostMachine::HostMachine(HostConfig config, HostSigner signer, RandomSource random)
    : config_(std::move(config)),
      signer_(std::move(signer)),
      random_(random ? std::move(random) : RandomSource([](std::span<std::uint8_t> out) { crypto::random_bytes(out); })),
      password_failures_(per_address_penalties(config_.password_retry_us)),
      password_failures_all_(all_address_penalties(config_.password_retry_us)) {}

// ---- Steps ------------------------------------------------------------------------------------

HostStep::HostStep(HostMachine& machine, std::uint64_t now_us) : machine_(machine) {
    // A step inside a step keeps the outer one's time.
    if (machine_.steps_++ == 0) machine_.now_us_ = now_us;
}

HostStep::~HostStep() {
    if (--machine_.steps_ == 0) machine_.end_step();
}

void HostMachine::end_step() {
    drain_links();
    flush();
}

void HostMachine::drain_links() {
    for (auto& [session, v] : viewers_)
        for (auto& bytes : v.link.take_send()) push(host_out::SendDatagram{std::move(bytes), v.route});
}

std::optional<SessionMedia> HostMachine::media_for_engine(std::uint64_t session, std::uint64_t now_us) {
    HostViewer* v = find_viewer(session);
    if (!v || !v->seal) return std::nullopt;
    return std::optional<SessionMedia>(std::in_place, *this, now_us, v->sender, v->link, *v->seal);
}

// ---- Lookups ----------------------------------------------------------------------------------

Connection* HostMachine::find(std::uint64_t id) {
    auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : &it->second;
}

const Connection* HostMachine::find(std::uint64_t id) const {
    auto it = connections_.find(id);
    return it == connections_.end() ? nullptr : &it->second;
}

HostViewer* HostMachine::find_viewer(std::uint64_t session) {
    auto it = viewers_.find(session);
    return it == viewers_.end() ? nullptr : &it->second;
}

const Connection* HostMachine::connection_for_testing(std::uint64_t id) const { return find(id); }

const HostViewer* HostMachine::viewer(std::uint64_t session) const {
    auto it = viewers_.find(session);
    return it == viewers_.end() ? nullptr : &it->second;
}

Phase HostMachine::phase(std::uint64_t id, const Connection& c) const {
    if (c.dropped || c.channel.broken() || c.channel.close_reason()) return Phase::Closing;
    if (c.session) return Phase::Admitted;
    if (!c.hello) return Phase::Hello;
    if (c.pending_approval) return Phase::Asking;
    if (!c.verifying && std::find(unauthenticated_.begin(), unauthenticated_.end(), id) != unauthenticated_.end())
        return Phase::Proving;
    return Phase::Waiting;
}

// ---- Outputs ----------------------------------------------------------------------------------

std::vector<HostOutput> HostMachine::take_outputs() {
    std::vector<HostOutput> taken;
    taken.swap(outputs_);
    return taken;
}

void HostMachine::take_outputs(std::vector<HostOutput>& into) {
    into.clear();
    into.swap(outputs_);
}

void HostMachine::give_back_datagrams(std::vector<Bytes>& sent) {
    for (Bytes& bytes : sent) {
        // Every datagram the host sends names its session after the class byte.
        if (bytes.size() < transport::kDatagramHeader) continue;
        if (HostViewer* v = find_viewer(be::u64(bytes.data() + 1))) v->link.give_back(std::move(bytes));
    }
    sent.clear();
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

void HostMachine::log(std::string text) { push(host_out::Log{std::move(text)}); }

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

void HostMachine::flush() {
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
        push(host_out::WatchLoad{watching});
    }
    std::vector<std::uint64_t> removed;
    for (auto& [id, c] : connections_) {
        const int mark = c.close_mark;
        c.close_mark = 0;
        Bytes bytes = c.channel.take_write_bytes();
        if (!bytes.empty()) push(host_out::WriteControl{id, std::move(bytes)});
        if (mark == 1) {
            push(host_out::CloseConnection{id, false});
            if (!c.grace_deadline.armed()) c.grace_deadline.start(now_us_ + kGraceUs);
        } else if (mark == 2) {
            push(host_out::CloseConnection{id, true});
            removed.push_back(id);
        }
    }
    for (const auto id : removed) connections_.erase(id);
}

// ---- Settings ---------------------------------------------------------------------------------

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
    return c.accepted_as_browser || (c.protocol == Protocol::Ov1 && c.hello && c.hello->browser.value_or(false));
}

// ---- Closing ----------------------------------------------------------------------------------

void HostMachine::send_failure(std::uint64_t connection, CloseTag tag, std::string_view text, std::uint64_t now_us) {
    HostStep step(*this, now_us);
    Connection* c = find(connection);
    if (!c || c->channel.close_reason() || c->channel.broken()) return;
    // The failure is queued first: once the reason is set the channel sends nothing more.
    send_now(*c, wire::Failure{std::string(text)});
    c->channel.set_close_reason(std::string(close_tag_text(tag)));
    c->close_mark = std::max(c->close_mark, 1);
}

void HostMachine::refuse_viewer_limit(std::uint64_t connection, std::uint64_t now_us) {
    send_failure(connection, CloseTag::TooManyViewers,
                 "this host already has " + std::to_string(config_.max_viewers) + " viewers", now_us);
}

void HostMachine::protocol_fault(std::uint64_t connection, std::string_view reason, std::uint64_t now_us) {
    Connection* c = find(connection);
    if (!c) return;
    c->channel.mark_broken();
    if (c->close_mark != 2) c->close_mark = 1;
    drop_connection(connection, reason, now_us);
}

void HostMachine::announce_camera_state(std::uint64_t session, bool on) {
    const auto voice = call_voices_.find(session);
    if (voice == call_voices_.end()) return;
    const HostViewer* v = find_viewer(session);
    std::optional<std::string> name;
    if (v) name = v->call_name ? v->call_name : v->guest_name;
    for (auto& [id, other] : viewers_) {
        if (id == session || !other.grants.camera || other.closed) continue;
        other.queued.emplace_back(wire::CameraState{voice->second, on, name});
    }
}

void HostMachine::end_session(std::uint64_t session, std::string_view reason) {
    HostViewer* found = find_viewer(session);
    if (!found) return;
    if (found->camera_on) announce_camera_state(session, false);
    // What its sender queued still leaves, along the route it had.
    for (auto& bytes : found->link.take_send()) push(host_out::SendDatagram{std::move(bytes), found->route});
    auto node = viewers_.extract(session);
    HostViewer& v = node.mapped();
    call_voices_.erase(session);
    if (controller_ == session) controller_.reset();
    if (v.via_relay && !std::holds_alternative<std::monostate>(v.route)) push(host_out::ReleaseRoute{session});
    v.closed = true;
    v.route = std::monostate{};
    v.link.closed = true;
    v.link.route = false;
    v.sender.next_tick.reset();
    if (v.guest_name)
        log("guest '" + *v.guest_name + "' (" + v.info.remote_address + ") session ended: " + std::string(reason));
    if (ready_sessions_.erase(session)) push(host_out::ViewerClosed{session, std::string(reason)});
}

void HostMachine::drop_connection(std::uint64_t connection, std::string_view reason, std::uint64_t now_us) {
    HostStep step(*this, now_us);
    Connection* c = find(connection);
    if (!c || c->dropped) return;
    c->dropped = true;
    std::erase(unauthenticated_, connection);
    if (c->pending_approval) end_approval(connection, ApprovalOutcome::Withdrawn, false, now_us);
    c = find(connection);
    if (c && c->session) end_session(*c->session, reason);
}

void HostMachine::connection_closed(std::uint64_t connection, std::string_view reason, std::uint64_t now_us) {
    HostStep step(*this, now_us);
    if (Connection* c = find(connection)) {
        const std::string why = c->channel.close_reason() ? *c->channel.close_reason() : std::string(reason);
        drop_connection(connection, why, now_us);
        connections_.erase(connection);
    }
}

void HostMachine::close_viewer(std::uint64_t session, std::string_view reason, std::uint64_t now_us) {
    HostStep step(*this, now_us);
    HostViewer* v = find_viewer(session);
    if (!v || v->closed) return;
    if (Connection* c = find(v->connection); c && !c->channel.close_reason() && !c->channel.broken()) {
        send_now(*c, wire::Failure{std::string(reason)});
        c->channel.set_close_reason(std::string(reason));
        c->close_mark = std::max(c->close_mark, 1);
    }
    end_session(session, reason);
}

// ---- Control messages -------------------------------------------------------------------------

void HostMachine::on_control_message(std::uint64_t connection, ByteView bytes, std::uint64_t now_us) {
    HostStep step(*this, now_us);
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
        dispatch(connection, *c, *parsed, now_us);
        if (auto* auth = parsed->get<wire::Auth>(); auth && auth->account) {
            wipe_optional(auth->account->password);
            wipe_optional(auth->account->id_token);
        }
    }
}

void HostMachine::dispatch(std::uint64_t connection, Connection& c, wire::ControlMessage& message,
                           std::uint64_t now_us) {
    // An outstanding own-devices offer takes its proof; after admission a stray proof is ignored.
    if (auto* proof = message.get<wire::AccessProof>()) {
        if (c.access_offer) return on_access_proof(connection, *proof, now_us);
        if (c.session) return;
        return protocol_fault(connection, kUnexpectedBeforeAuth, now_us);
    }
    switch (phase(connection, c)) {
        case Phase::Hello:
            if (auto* hello = message.get<wire::Hello>()) return on_hello(connection, *hello, now_us);
            break;
        case Phase::Proving:
            if (auto* auth = message.get<wire::Auth>()) return on_auth(connection, *auth, now_us);
            break;
        case Phase::Asking:
            // Only an ov/1 account's call rings, and only it may say that the ringing ended.
            if (auto* ring = message.get<wire::RingEnd>();
                ring && c.protocol == Protocol::Ov1 && c.pending_approval->request.call && !c.pending_approval->guest)
                return on_ring_end(connection, *ring, now_us);
            break;
        case Phase::Waiting:
        case Phase::Closing:
            break;
        case Phase::Admitted:
            if (message.get<wire::Hello>()) return protocol_fault(connection, "a second hello", now_us);
            if (message.get<wire::Auth>()) return;  // the session already proved itself
            if (HostViewer* v = find_viewer(*c.session)) on_session_message(c, *v, message, now_us);
            return;
    }
    protocol_fault(connection, kUnexpectedBeforeAuth, now_us);
}

// ---- Timers -----------------------------------------------------------------------------------

template <class Visit>
void HostMachine::connection_timers(const Connection& c, Visit&& visit) const {
    visit(HostTimer::Grace, c.grace_deadline);
    if (c.pending_approval) visit(HostTimer::Approval, c.pending_approval->deadline);
    // The host's own derivation of a sent password is no time of the viewer's: the result decides.
    if (!c.dropped && !c.pending_approval && !c.session && !c.expected_password_hash)
        visit(HostTimer::Authentication, c.auth_deadline);
}

template <class Visit>
void HostMachine::viewer_timers(const HostViewer& v, Visit&& visit) const {
    if (!ready_sessions_.count(v.session)) visit(HostTimer::VideoPath, v.path_deadline);
    visit(HostTimer::Silence, v.silence);
    visit(HostTimer::Sender, Deadline::at_time(v.sender.next_tick));
}

std::optional<std::uint64_t> HostMachine::next_deadline() const {
    std::optional<std::uint64_t> next;
    auto consider = [&](HostTimer kind, const Deadline& d) {
        if (kind != hidden_deadline_) next = earliest(next, d.at());
    };
    for (const auto& [id, c] : connections_) connection_timers(c, consider);
    for (const auto& [session, v] : viewers_) viewer_timers(v, consider);
    return next;
}

void HostMachine::on_timer(std::uint64_t now_us) {
    HostStep step(*this, now_us);
    // Of each connection's and each viewer's timers only the first one due is served.
    bool found = false;
    HostTimer due = HostTimer::Grace;
    auto first_due = [&](HostTimer kind, const Deadline& d) {
        if (found || !d.due(now_us)) return;
        found = true;
        due = kind;
    };
    std::vector<std::uint64_t> ids;
    for (const auto& [id, c] : connections_) ids.push_back(id);
    for (const auto id : ids) {
        const Connection* c = find(id);
        if (!c) continue;
        found = false;
        connection_timers(*c, first_due);
        if (found) serve_connection_timer(id, due, now_us);
    }
    std::vector<std::uint64_t> sessions;
    for (const auto& [session, v] : viewers_) sessions.push_back(session);
    for (const auto session : sessions) {
        const HostViewer* v = find_viewer(session);
        if (!v) continue;
        found = false;
        viewer_timers(*v, first_due);
        if (found) serve_viewer_timer(session, due, now_us);
    }
}

void HostMachine::serve_connection_timer(std::uint64_t id, HostTimer kind, std::uint64_t now_us) {
    Connection& c = *find(id);
    switch (kind) {
        case HostTimer::Grace: {
            c.channel.mark_broken();
            c.close_mark = 2;
            const std::string why = c.channel.close_reason() ? *c.channel.close_reason() : "no authentication";
            drop_connection(id, why, now_us);
            break;
        }
        case HostTimer::Approval:
            end_approval(id, ApprovalOutcome::TimedOut, false, now_us);
            break;
        case HostTimer::Authentication:
            protocol_fault(id, "no authentication", now_us);
            break;
        default:
            break;
    }
}

void HostMachine::serve_viewer_timer(std::uint64_t session, HostTimer kind, std::uint64_t now_us) {
    HostViewer& v = *find_viewer(session);
    switch (kind) {
        case HostTimer::VideoPath:
            log("viewer " + v.info.remote_address + ": the video path did not come up in " +
                std::to_string(whole_seconds_up(config_.path_timeout_us)) + " s; closing the session");
            close_viewer(session, peer_failure::kVideoPathDown, now_us);
            break;
        case HostTimer::Silence:
            close_viewer(session, peer_failure::kViewerSilent, now_us);
            break;
        case HostTimer::Sender:
            v.sender.tick(v.link, now_us);
            break;
        default:
            break;
    }
}

}  // namespace orbenvaile::session
