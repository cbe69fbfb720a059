#include "orbenvaile/session/host_machine.hpp"

#include <algorithm>
#include <cmath>

#include "host_flags.hpp"
#include "orbenvaile/session/address.hpp"
#include "orbenvaile/session/host_checks.hpp"
#include "orbenvaile/session/host_crowd.hpp"
#include "orbenvaile/session/text.hpp"
#include "orbenvaile/wire/datagram.hpp"
#include "orbenvaile/wire/json_writer.hpp"
#include "orbenvaile/wire/model_conversions.hpp"

namespace orbenvaile::session {
namespace {

ProtocolVersion version_of(Protocol p) { return p == Protocol::Ov1 ? ProtocolVersion::Ov1 : ProtocolVersion::V3; }

}  // namespace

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
    v.rate = sender::RateControl(config_.rate);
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

}  // namespace orbenvaile::session
