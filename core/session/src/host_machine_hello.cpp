#include "orbenvaile/session/host_machine.hpp"

#include "host_flags.hpp"
#include "orbenvaile/session/address.hpp"
#include "orbenvaile/session/host_crowd.hpp"
#include "orbenvaile/wire/json_writer.hpp"

namespace orbenvaile::session {

// ---- Admission of a connection ----------------------------------------------------------------

void HostMachine::accept_connection(std::uint64_t id, std::string_view peer_address, const ConnectionOrigin& origin,
                                    std::uint64_t now_us) {
    HostStep step(*this, now_us);
    std::string address;
    if (origin.through_relay) {
        address = origin.relay_viewer_address + " (relay)";
    } else {
        address = std::string(peer_address);
        if (!is_loopback(address) && !is_local_network(address)) {
            log_once_per_address("outside " + address, "refused a control connection from " + address +
                                                           ": only this Mac and its local network may connect");
            push(host_out::CloseConnection{id, true});
            return;
        }
    }
    const std::string group = address_group(address);

    std::vector<CrowdCandidate> waiting;
    waiting.reserve(unauthenticated_.size());
    for (const auto uid : unauthenticated_) {
        CrowdCandidate cand;
        cand.id = uid;
        if (const Connection* c = find(uid)) {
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
        push(host_out::CloseConnection{id, true});
        return;
    }
    if (d.drop) {
        if (Connection* picked = find(*d.drop)) {
            picked->channel.mark_broken();
            picked->close_mark = 2;
            (void)picked->channel.take_write_bytes();
            drop_connection(*d.drop, "no authentication", now_us);
        }
    }

    Connection c;
    if (origin.through_relay) {
        // The join request goes out before anything else; the relay's verdict byte comes first back.
        if (!origin.join_request.empty()) push(host_out::WriteControl{id, origin.join_request});
        c.channel.expect_relay_verdict();
    }
    c.auth_deadline.start(now_us + kAuthTimeoutUs);
    c.address = address;
    c.address_group = group;
    c.through_relay = origin.through_relay;
    c.accepted_as_browser = origin.browser;
    connections_.insert_or_assign(id, std::move(c));
    unauthenticated_.push_back(id);
}

// ---- Handshake --------------------------------------------------------------------------------

void HostMachine::on_hello(std::uint64_t connection, const wire::Hello& hello, std::uint64_t now_us) {
    Connection* c = find(connection);
    if (!c) return;
    // Counted by address group, so that one IPv6 /64 is one sender; said once for the group too.
    if (!hellos_.allow(c->address_group, now_us)) {
        log_once_per_address("hellos " + c->address_group, "closed a control connection from " + c->address +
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
        send_failure(connection, CloseTag::VersionMismatch,
                     "protocol version " + std::to_string(hello.version) + " is not supported", now_us);
        return;
    }
    c->protocol = *protocol;
    if (c->through_relay && !hello.relay) {
        send_failure(connection, CloseTag::RelayViewerWithoutRelay,
                     "through the relay server the video must take the relay too", now_us);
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
    const TranscriptHello th{hello_json, hello.version, hello.nonce, ByteView(*hello.key_share)};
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

}  // namespace orbenvaile::session
