#include <algorithm>

#include "host_flags.hpp"
#include "orbenvaile/session/host_machine.hpp"

namespace orbenvaile::session {
namespace {

ProtocolVersion version_of(Protocol p) { return p == Protocol::Ov1 ? ProtocolVersion::Ov1 : ProtocolVersion::V3; }

// The one writer of the grants: the welcome tells them to the viewer, the viewer's information
// tells them to the application.
void write_grants(const Grants& g, const std::optional<AudioConfig>& audio, wire::Welcome& w, ViewerInfo& info) {
    auto grant = [](bool b) { return b ? std::optional<bool>(true) : std::nullopt; };
    if (g.audio && audio) w.audio = wire::AudioInfo{audio->codec, audio->sample_rate, audio->frame_ms};
    w.clipboard = grant(g.clipboard);
    w.pauses_video = grant(g.pauses_video);
    w.files = grant(g.files);
    w.adaptive_rate = grant(g.adaptive_rate);
    w.control_status = grant(g.control_status);
    w.frame_rate_limit = grant(g.adaptive_rate);
    w.call = grant(g.call);
    w.camera = grant(g.camera);
    w.draw = grant(g.draw);
    w.system_load = grant(g.system_load);
    w.datagram_size = g.datagram_size;

    info.audio = g.audio;
    info.shares_clipboard = g.clipboard;
    info.receives_files = g.files;
    info.is_call = g.call;
    info.takes_camera = g.camera;
    info.draws = g.draw;
    info.datagram_size = g.datagram_size;
}

}  // namespace

Grants host_grants(const HostConfig& config, const wire::Hello& hello, Protocol protocol, const Admission& admission) {
    const bool ov1 = protocol == Protocol::Ov1;
    const bool guest = admission.guest_name.has_value();
    Grants g;
    g.audio = yes(hello.audio) && config.audio.has_value();
    g.clipboard = yes(hello.clipboard) && !guest;
    g.files = yes(hello.files) && !guest && config.takes_files;
    g.pauses_video = yes(hello.pauses_video);
    g.adaptive_rate = yes(hello.adaptive_rate);
    g.control_status = yes(hello.control_status);
    g.draw = yes(hello.draw);
    g.call = yes(hello.call) && yes(hello.control_status) && !admission.invited;
    g.camera = ov1 && config.camera && yes(hello.camera) && g.audio && g.call;
    g.system_load = config.sends_load;
    if (ov1) {
        constexpr auto least = static_cast<std::uint32_t>(transport::kMinDatagram);
        constexpr auto most = static_cast<std::uint32_t>(transport::kMaxDatagram);
        g.datagram_size = std::clamp<std::uint32_t>(hello.max_datagram_size.value_or(most), least, most);
    }
    return g;
}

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
    if (viewers_.size() >= config_.max_viewers) return refuse_viewer_limit(connection, now_us);
    Connection* c = find(connection);
    if (!c || !c->hello || !c->secrets.has_keys()) return;
    const std::uint64_t session = draw_session_id();
    const std::optional<bool> relay_granted = choose_relay(connection, *c, admission.guest_name.has_value(), now_us);
    if (!relay_granted) return;  // refused

    std::optional<RelayTicket> ticket;
    wire::Welcome w = welcome_for(*c, admission, session, ticket, *relay_granted, now_us);
    HostViewer v = new_viewer(connection, *c, admission, session, ticket, now_us);
    write_grants(v.grants, config_.audio, w, v.info);
    v.view_only = view_only;
    v.info.approved_by_person = approved;
    if (ticket) bind_relay(v, c->address, now_us);
    call_voices_[session] = free_voice();

    send_now(*c, w);
    c->channel.set_limit(kLimitAdmitted);
    c->session = session;
    c->verifying = false;
    std::erase(unauthenticated_, connection);

    if (view_only && yes(c->hello->control_status)) {
        wire::ControlStatus status;
        status.view_only_by_host = true;
        v.queued.emplace_back(status);
    }
    if (v.grants.camera) tell_cameras_on(v);
    viewers_.emplace(session, std::move(v));
}

// Whether the viewer's datagrams go through the relay it named: true or false, or nothing when
// it named one this host will not take for an account (refused here).
std::optional<bool> HostMachine::choose_relay(std::uint64_t connection, const Connection& c, bool guest,
                                              std::uint64_t now_us) {
    if (!c.hello->relay) return false;
    const auto& asked = *c.hello->relay;
    const bool at_registered =
        registered_relay_ && registered_relay_->host == asked.host && registered_relay_->port == asked.port;
    if (at_registered) return true;
    const bool configured = std::any_of(config_.relays.begin(), config_.relays.end(), [&](const RelayEndpoint& r) {
        return r.host == asked.host && r.port == asked.port;
    });
    if (guest || configured || config_.follows_viewer_relay) {
        log("viewer " + c.address + " asked for a relay server this host is not registered at: no relay in its welcome");
        return false;
    }
    log_once_per_address("other relay " + c.address,
                         "refused " + c.address + ": it asked for a relay server this host is not set up for (said once per address)");
    send_failure(connection, CloseTag::AnotherRelay, "this host does not use the relay server you asked for", now_us);
    return std::nullopt;
}

// The welcome without its grants; a granted relay's ticket is issued here.
wire::Welcome HostMachine::welcome_for(const Connection& c, const Admission& admission, std::uint64_t session,
                                       std::optional<RelayTicket>& ticket, bool relay_granted, std::uint64_t now_us) {
    wire::Welcome w;
    if (admission.guest_name) {
        const auto proof = code_proof(c.secrets, as_bytes(admission.guest_secret.value_or("")), Side::Host);
        w.proof.assign(proof.begin(), proof.end());
    } else {
        const auto proof = host_confirmation(c.secrets);
        w.proof.assign(proof.begin(), proof.end());
    }
    w.session = session;
    w.udp_port = config_.udp_port;
    w.displays = displays_;
    if (relay_granted) {
        crypto::Secret<32> bind_key;
        random_(bind_key.span());
        Nonce12 nonce{};
        random_(nonce);
        ticket = RelayTicket::issue(registered_relay_->notice_key, session, config_.started_at_ms + now_us / 1000,
                                    bind_key, nonce);
        w.relay = true;
        w.relay_authorization = wire::RelayAuthorization{
            Bytes(ticket->ticket.begin(), ticket->ticket.end()),
            Bytes(ticket->bind_key.view().begin(), ticket->bind_key.view().end())};
    }
    w.build = config_.build;
    w.control = can_inject_input_;
    return w;
}

// The session record with its grants, keys and timers.
HostViewer HostMachine::new_viewer(std::uint64_t connection, const Connection& c, const Admission& admission,
                                   std::uint64_t session, const std::optional<RelayTicket>& ticket,
                                   std::uint64_t now_us) {
    const wire::Hello& hello = *c.hello;
    HostViewer v;
    v.session = session;
    v.connection = connection;
    v.ov1 = c.protocol == Protocol::Ov1;
    v.guest = admission.guest_name.has_value();
    v.guest_name = admission.guest_name;
    v.own_device = admission.own_device;
    v.account_uid = admission.device ? std::optional<std::string>(admission.device->uid) : std::nullopt;
    v.grants = host_grants(config_, hello, c.protocol, admission);

    const auto send_key = channel_key(c.protocol, c.secrets.traffic_secret, c.challenge_nonce, hello.nonce,
                                      Channel::Datagrams, Side::Host);
    const auto receive_key = channel_key(c.protocol, c.secrets.traffic_secret, c.challenge_nonce, hello.nonce,
                                         Channel::Datagrams, Side::Viewer);
    transport::PathAuth path_auth;
    if (ticket) {
        // Keyed from what only this host and the relay hold: the viewer has the bind key too.
        transport::RelayRefreshAuth refresh;
        const crypto::Secret<32> key = relay_refresh_key(registered_relay_->notice_key, session);
        refresh.key = crypto::SecretBytes(key.view());
        refresh.value = registered_relay_->own_key_hash;
        path_auth = std::move(refresh);
    }
    v.seal = std::make_unique<DatagramSeal>(send_key, receive_key, session, transport::Direction::FromHost,
                                            std::move(path_auth));
    v.link.seal = v.seal.get();
    v.link.clock_offset_ms = static_cast<std::int64_t>(config_.started_at_ms);
    v.sender.settings.datagram_size = v.grants.datagram_bytes() - transport::kSealOverhead;
    v.rate = RateControl(config_.rate);
    v.sender.settings.pacing_rate = v.rate.pace();  // the sender's default suits only the default rates
    v.width = hello.size.width;
    v.height = hello.size.height;
    v.path_deadline.start(now_us + config_.path_timeout_us);

    ViewerInfo& info = v.info;
    info.session = session;
    info.remote_address = c.address;
    info.protocol = version_of(c.protocol);
    info.device = admission.device;
    info.is_owner = admission.own_device;
    info.guest_name = admission.guest_name;
    info.invited = admission.invited;
    info.browser = is_browser(c);
    info.requested_display = hello.display;
    info.wants_cursor = hello.wants_cursor;
    info.width = hello.size.width;
    info.height = hello.size.height;
    info.uses_relay = ticket.has_value();
    info.viewer_build = hello.build;
    return v;
}

// The session's datagrams go through the relay this host is registered at; the silence watch
// starts now, as it does when a direct route is learned.
void HostMachine::bind_relay(HostViewer& v, const std::string& address, std::uint64_t now_us) {
    const RegisteredRelay& relay = *registered_relay_;
    push(host_out::RelayBind{Bytes(relay.host.begin(), relay.host.end()), relay.port, v.session});
    v.route = RelayRoute{};
    v.silence.start(now_us + kSilenceUs);
    v.via_relay = true;
    v.path_kind = 1;
    v.link.route = true;
    v.sender.tick(v.link, now_us);
    v.link.via_relay = true;
    v.queued.emplace_back(wire::PathUpdate{"udpRelay"});
    log("viewer " + address + " asked for the relay server " + relay.host + ":" + std::to_string(relay.port));
}

// The lowest voice number no session holds, from 2 to 198; 199 when all are taken.
std::uint8_t HostMachine::free_voice() const {
    for (std::uint8_t n = 2; n <= 198; ++n) {
        const bool taken =
            std::any_of(call_voices_.begin(), call_voices_.end(), [&](const auto& e) { return e.second == n; });
        if (!taken) return n;
    }
    return 199;
}

// A new camera-taking session learns which of the others have their camera on.
void HostMachine::tell_cameras_on(HostViewer& v) const {
    for (const auto& [id, other] : viewers_) {
        if (!other.grants.camera || other.closed || !other.camera_on) continue;
        const auto other_voice = call_voices_.find(id);
        if (other_voice == call_voices_.end()) continue;
        v.queued.emplace_back(
            wire::CameraState{other_voice->second, true, other.call_name ? other.call_name : other.guest_name});
    }
}

}  // namespace orbenvaile::session
