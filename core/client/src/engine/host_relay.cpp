// The host task's relay work: the registration's items taken at the top of each turn, the
// registration connection and its dial, viewers the relay joined to this host, and each relay
// session's datagram socket. The small tasks started here talk to the host task only through its
// inbox, and end when it is gone.
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <unistd.h>

#include "host_task.hpp"
#include "orbenvaile/client/io/delivery.hpp"

namespace orbenvaile::client::engine {

namespace ev = session::registration_event;

namespace {

asio::awaitable<void> relay_dial_task(rt::Sender<InboxMessage> inbox, std::string host, std::uint16_t port,
                                      std::uint64_t connection) {
    auto stream = co_await io::connect_stream(std::move(host), port);
    if (stream.ok()) {
        InboxMessage m{inbox::RelayConnected{std::make_shared<asio::ip::tcp::socket>(std::move(stream.value())), connection}};
        co_await inbox.send(std::move(m));
    } else {
        InboxMessage m{inbox::RelayDialFailed{connection, std::move(stream.error())}};
        co_await inbox.send(std::move(m));
    }
}

asio::awaitable<void> relay_join_task(rt::Sender<InboxMessage> inbox, std::string host, std::uint16_t port,
                                      ev::Notice notice) {
    auto stream = co_await io::connect_stream(std::move(host), port);
    if (stream.ok()) {
        InboxMessage m{inbox::JoinedConnection{std::make_shared<asio::ip::tcp::socket>(std::move(stream.value())),
                                               std::move(notice.address), std::move(notice.join_request), notice.flag}};
        co_await inbox.send(std::move(m));
    } else {
        InboxMessage m{inbox::JoinFailed{std::move(stream.error())}};
        co_await inbox.send(std::move(m));
    }
}

// Receives on its own descriptor of the socket; the host task sends on the other.
asio::awaitable<void> relay_socket_task(rt::Sender<InboxMessage> inbox, std::string host, std::uint16_t port,
                                        std::uint64_t session) {
    auto opened = co_await io::connect_host(std::move(host), port);
    std::string failure;
    std::shared_ptr<asio::ip::udp::socket> sending;
    if (opened.ok()) {
        std::error_code ec;
        const int fd = ::dup(opened.value().native_handle());
        const auto protocol = opened.value().local_endpoint(ec).protocol();
        if (fd < 0) ec = std::error_code(errno, std::system_category());
        if (!ec) {
            sending = std::make_shared<asio::ip::udp::socket>(opened.value().get_executor());
            sending->assign(protocol, fd, ec);
            if (ec) ::close(fd);
        }
        if (!ec) sending->non_blocking(true, ec);
        if (ec) failure = ec.message();
    } else {
        failure = opened.error();
    }
    if (!failure.empty()) {
        InboxMessage m{inbox::RelaySocketFailed{session, std::move(failure)}};
        co_await inbox.send(std::move(m));
        co_return;
    }
    asio::ip::udp::socket receiving = std::move(opened.value());
    InboxMessage ready{inbox::RelaySocketReady{session, std::move(sending)}};
    co_await inbox.send(std::move(ready));
    Bytes buffer(kDatagramBuffer);
    for (;;) {
        if (inbox.closed()) co_return;
        auto [ec, n] =
            co_await receiving.async_receive(asio::buffer(buffer), asio::experimental::as_tuple(asio::use_awaitable));
        if (ec == asio::error::connection_refused) continue;  // an earlier datagram was refused
        if (ec) {
            if (ec == asio::error::operation_aborted) co_return;
            InboxMessage m{inbox::RelaySocketFailed{session, ec.message()}};
            co_await inbox.send(std::move(m));
            co_return;
        }
        InboxMessage m{inbox::RelayDatagram{session, Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n))}};
        co_await inbox.send(std::move(m));
    }
}

}  // namespace

// Under the lock: `Due` builds the message (which may queue more), `Registered` tells the machine
// which relay and notice key it may hand out tickets for; the rest goes to the output step.
HostTask::RelayWork HostTask::take_registration_items(std::uint64_t now) {
    RelayWork work;
    auto& registration = shared_->registration;
    if (!registration) return work;
    for (auto items = registration->take_events(); !items.empty(); items = registration->take_events()) {
        for (auto& item : items) {
            if (std::holds_alternative<ev::Due>(item)) {
                registration->register_message(shared_->account_uid, now);
            } else if (auto* registered = std::get_if<ev::Registered>(&item)) {
                session::RegisteredRelay relay;
                relay.host = registration->host();
                relay.port = registration->port();
                relay.notice_key = registered->key;
                relay.own_key_hash = registered->hash;
                shared_->machine.set_registered_relay(std::move(relay));
                work.registered = model::RelayEndpoint{registration->host(), registration->port()};
            } else {
                work.events.push_back(std::move(item));
            }
        }
    }
    return work;
}

asio::awaitable<void> HostTask::carry_out_relay(RelayWork work) {
    if (work.registered) {
        model::HostEvent event{model::HostEvent::RelayRegistered{std::move(*work.registered)}};
        co_await deliver(std::move(event));
    }
    for (auto& item : work.events) {
        if (auto* connect = std::get_if<ev::Connect>(&item)) {
            if (relay_dial_) relay_dial_->task.abort();
            relay_dial_ = RelayDial{connect->generation, runtime_.spawn(relay_dial_task(inbox_sender_, connect->host,
                                                                                        connect->port, connect->generation))};
        } else if (auto* send = std::get_if<ev::Send>(&item)) {
            if (!relay_link_ || relay_link_->connection != send->generation || send->bytes.empty()) continue;
            if (relay_link_->pumps.queue(std::move(send->bytes), kWriteQueueLimit)) continue;
            drop_relay_link();
            {
                std::lock_guard lock(shared_->mutex);
                if (shared_->registration) shared_->registration->write_overflowed(send->generation, shared_->now_us());
            }
            shared_->signal();
        } else if (auto* close = std::get_if<ev::Close>(&item)) {
            if (relay_link_ && relay_link_->connection == close->generation) drop_relay_link();
            if (relay_dial_ && relay_dial_->connection == close->generation) {
                relay_dial_->task.abort();
                relay_dial_.reset();
            }
        } else if (auto* notice = std::get_if<ev::Notice>(&item)) {
            std::optional<std::pair<std::string, std::uint16_t>> relay;
            {
                std::lock_guard lock(shared_->mutex);
                if (shared_->registration) relay.emplace(shared_->registration->host(), shared_->registration->port());
            }
            if (!relay) continue;
            // Ends by itself after one attempt; its answer comes through the inbox.
            (void)runtime_.spawn(relay_join_task(inbox_sender_, relay->first, relay->second, std::move(*notice)));
        } else if (auto* log = std::get_if<ev::Log>(&item)) {
            model::HostEvent event{model::HostEvent::Log{std::move(log->text)}};
            co_await deliver(std::move(event));
        }
    }
}

void HostTask::drop_relay_link() {
    if (!relay_link_) return;
    relay_link_->pumps.abort();
    relay_link_.reset();
}

// The inbox messages of the relay other than `JoinFailed`; false for any other message.
bool HostTask::handle_relay(InboxMessage& message) {
    if (auto* joined = std::get_if<inbox::JoinedConnection>(&message)) {
        session::ConnectionOrigin origin;
        origin.through_relay = true;
        origin.relay_viewer_address = std::move(joined->address);
        origin.join_request = std::move(joined->join_request);
        origin.browser = joined->flag;
        admit_connection(std::move(*joined->stream), origin);
    } else if (auto* connected = std::get_if<inbox::RelayConnected>(&message)) {
        relay_connected(std::move(connected->stream), connected->connection);
    } else if (auto* failed = std::get_if<inbox::RelayDialFailed>(&message)) {
        if (relay_dial_ && relay_dial_->connection == failed->connection) relay_dial_.reset();
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->registration) shared_->registration->dial_failed(failed->connection, failed->error, shared_->now_us());
        }
        shared_->signal();
    } else if (auto* bytes = std::get_if<inbox::RelayBytes>(&message)) {
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->registration) shared_->registration->received(bytes->connection, bytes->bytes, shared_->now_us());
        }
        shared_->signal();
    } else if (auto* closed = std::get_if<inbox::RelayClosed>(&message)) {
        if (relay_link_ && relay_link_->connection == closed->connection) drop_relay_link();
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->registration) shared_->registration->closed(closed->connection, shared_->now_us());
        }
        shared_->signal();
    } else if (auto* ready = std::get_if<inbox::RelaySocketReady>(&message)) {
        auto it = relay_sockets_.find(ready->session);
        if (it == relay_sockets_.end()) return true;
        it->second.socket = std::move(ready->socket);
        {
            std::lock_guard lock(shared_->mutex);
            shared_->machine.relay_socket_ready(ready->session, shared_->now_us());
        }
        shared_->signal();
    } else if (auto* socket_failed = std::get_if<inbox::RelaySocketFailed>(&message)) {
        auto it = relay_sockets_.find(socket_failed->session);
        if (it == relay_sockets_.end()) return true;
        relay_sockets_.erase(it);
        {
            std::lock_guard lock(shared_->mutex);
            shared_->machine.close_viewer(socket_failed->session, "the relay socket failed: " + socket_failed->error,
                                          shared_->now_us());
        }
        shared_->signal();
    } else if (auto* datagram = std::get_if<inbox::RelayDatagram>(&message)) {
        relay_datagram(datagram->session, datagram->bytes);
    } else {
        return false;
    }
    return true;
}

void HostTask::relay_connected(std::shared_ptr<asio::ip::tcp::socket> stream, std::uint64_t connection) {
    std::error_code ignored;
    if (!relay_dial_ || relay_dial_->connection != connection) {
        stream->close(ignored);
        return;
    }
    relay_dial_.reset();
    stream->set_option(asio::ip::tcp::no_delay(true), ignored);
    io::PumpMessages<InboxMessage> messages{
        [connection](Bytes chunk) { return InboxMessage{inbox::RelayBytes{connection, std::move(chunk)}}; },
        [connection](std::string) { return InboxMessage{inbox::RelayClosed{connection}}; }};
    auto pumped = io::start_pumps<InboxMessage>(runtime_, std::move(*stream), inbox_sender_, std::move(messages));
    drop_relay_link();
    bool ours = false;
    if (pumped.ok()) {
        relay_link_ = RelayLink{connection, std::move(pumped.value())};
        std::lock_guard lock(shared_->mutex);
        ours = shared_->registration && shared_->registration->connected(connection);
    } else {
        std::lock_guard lock(shared_->mutex);
        if (shared_->registration) shared_->registration->closed(connection, shared_->now_us());
    }
    if (!ours) drop_relay_link();
    shared_->signal();
}

void HostTask::relay_datagram(std::uint64_t session, ByteView bytes) {
    if (!relay_sockets_.contains(session)) return;
    {
        std::lock_guard lock(shared_->mutex);
        const std::uint64_t now = shared_->now_us();
        session::HostMachine& machine = shared_->machine;
        const session::HostViewer* viewer = machine.viewer(session);
        if (viewer == nullptr) return;
        const std::string line = "viewer " + viewer->info.remote_address + " connected through the relay server (viewer build " +
                                 viewer->info.viewer_build.value_or("unknown") + ")";
        if (open(machine, session, bytes, now)) {
            machine.path_up(session, line, now);  // the first datagram of the session
            machine.on_viewer_datagram(session, opened_, now);
        }
    }
    shared_->signal();
}

void HostTask::send_relay_datagram(std::uint64_t session, const Bytes& bytes) {
    auto it = relay_sockets_.find(session);
    if (it == relay_sockets_.end() || !it->second.socket) return;  // no socket yet: lost, as datagrams may be
    std::error_code ignored;
    it->second.socket->send(asio::buffer(bytes), 0, ignored);
}

void HostTask::bind_relay_socket(std::string host, std::uint16_t port, std::uint64_t session) {
    release_relay_socket(session);
    relay_sockets_[session].task = runtime_.spawn(relay_socket_task(inbox_sender_, std::move(host), port, session));
}

void HostTask::release_relay_socket(std::uint64_t session) {
    auto it = relay_sockets_.find(session);
    if (it == relay_sockets_.end()) return;
    it->second.task.abort();
    relay_sockets_.erase(it);
}

}  // namespace orbenvaile::client::engine
