#include "host_task.hpp"
#include "task_body.hpp"

#include <asio/bind_executor.hpp>
#include <asio/this_coro.hpp>
#include <fcntl.h>

#include <algorithm>
#include <stdexcept>

#include "orbenvaile/client/io/delivery.hpp"
#include "orbenvaile/client/io/pumps.hpp"
#include "orbenvaile/session/address.hpp"

namespace orbenvaile::client::engine {

HostTask::HostTask(std::shared_ptr<HostShared> shared, rt::Runtime& runtime, asio::ip::tcp::acceptor listener,
                   asio::ip::udp::socket udp, rt::Sender<model::HostEvent> events)
    : shared_(std::move(shared)),
      runtime_(runtime),
      listener_(std::move(listener)),
      udp_(std::move(udp)),
      control_address_(listener_.local_endpoint()),
      udp_address_(udp_.local_endpoint()),
      events_(std::move(events)) {
    auto [tx, rx] = rt::channel<InboxMessage>(kInboxCapacity);
    inbox_sender_ = std::move(tx);
    inbox_ = std::move(rx);
    inbox_.watch(shared_->poke);
}

asio::awaitable<void> HostTask::run() {
    timer_.start(co_await asio::this_coro::executor);
    co_await run_engine_task(*this);
}

asio::awaitable<void> HostTask::loop() {
    for (;;) {
        RelayWork relay;
        bool rebind = false;
        bool stopped = false;
        std::optional<std::uint64_t> deadline;
        {
            std::lock_guard lock(shared_->mutex);
            const std::uint64_t now = shared_->now_us();
            relay = take_registration_items(now);
            shared_->machine.give_back_datagrams(sent_datagrams_);
            shared_->machine.take_outputs(outputs_);
            rebind = std::exchange(shared_->rebind_requested, false);
            stopped = shared_->stopped;
            if (shared_->failure_for_testing) throw std::runtime_error(*shared_->failure_for_testing);
            deadline = next_deadline(now);
        }
        if (!outputs_.empty() || !relay.empty() || rebind) {
            if (rebind) co_await rebind_sockets();
            co_await carry_out_relay(std::move(relay));
            co_await carry_out(outputs_);
            continue;
        }
        if (stopped) co_return;
        co_await wait_and_handle(deadline);
    }
}

std::optional<std::uint64_t> HostTask::next_deadline(std::uint64_t now_us) const {
    std::optional<std::uint64_t> deadline = shared_->machine.next_deadline();
    if (auto recent = recent_senders_.next_deadline(); recent && (!deadline || *recent < *deadline)) deadline = recent;
    if (shared_->registration)
        if (auto relay = shared_->registration->next_deadline(); relay && (!deadline || *relay < *deadline)) deadline = relay;
    // While a session is open the loop turns at least every millisecond: the senders pace by it.
    if (!open_sessions_.empty()) {
        const std::uint64_t tick = now_us + kOpenSessionTickUs;
        if (!deadline || tick < *deadline) deadline = tick;
    }
    return deadline;
}

asio::awaitable<void> HostTask::wait_and_handle(std::optional<std::uint64_t> deadline) {
    for (;;) {
        if (shared_->woken.exchange(false)) co_return;  // (a) the next turn takes what was queued
        if (deadline && shared_->now_us() >= *deadline) {  // (b)
            timer_step();
            co_return;
        }
        if (auto message = inbox_.try_receive()) {  // (c)
            co_await handle(std::move(*message));
            co_return;
        }
        if (receive_datagram()) co_return;   // (d)
        if (accept_connection()) co_return;  // (e)

        auto executor = co_await asio::this_coro::executor;
        udp_wait_.arm(udp_, asio::ip::udp::socket::wait_read, executor, shared_->poke);
        listener_wait_.arm(listener_, asio::ip::tcp::acceptor::wait_read, executor, shared_->poke);
        timer_.arm(deadline, shared_->clock_base(), executor, shared_->poke);
        co_await shared_->poke->wait();
    }
}

void HostTask::timer_step() {
    {
        std::lock_guard lock(shared_->mutex);
        const std::uint64_t now = shared_->now_us();
        shared_->machine.on_timer(now);
        recent_senders_.expire(now);
        if (shared_->registration) shared_->registration->on_timer(now);
    }
}

asio::awaitable<void> HostTask::handle(InboxMessage message) {
    if (auto* failed = std::get_if<inbox::JoinFailed>(&message)) {
        model::HostEvent log{model::HostEvent::Log{"a viewer through the relay could not be joined: " + failed->error}};
        co_await deliver(std::move(log));
        co_return;
    }
    if (handle_relay(message)) co_return;
    if (auto* bytes = std::get_if<inbox::ControlBytes>(&message)) {
        if (!connection_tasks_.contains(bytes->connection)) co_return;
        std::lock_guard lock(shared_->mutex);
        shared_->machine.on_control_message(bytes->connection, bytes->bytes, shared_->now_us());
    } else if (auto* closed = std::get_if<inbox::ControlClosed>(&message)) {
        drop_connection_tasks(closed->connection, false);
        std::lock_guard lock(shared_->mutex);
        shared_->machine.connection_closed(closed->connection, closed->reason, shared_->now_us());
    } else if (auto* derived = std::get_if<inbox::PasswordDerived>(&message)) {
        std::lock_guard lock(shared_->mutex);
        shared_->machine.password_derived(derived->connection, std::move(derived->hashes), shared_->now_us());
    } else if (auto* file = std::get_if<inbox::FileOutcome>(&message)) {
        co_await finish_file(file->session, std::move(file->outcome));
    }
    co_return;
}

// ---- Direct datagrams ----

bool HostTask::receive_datagram() {
    asio::ip::udp::endpoint from;
    std::error_code ec;
    const std::size_t n = udp_.receive_from(asio::buffer(receive_buffer_), from, 0, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return false;
    if (ec) return true;  // dropped; the socket stays in the wait
    datagram(ByteView(receive_buffer_).first(n), from);
    return true;
}

namespace {

// A sealed datagram from a viewer: header class 2, direction 1, then the session id.
std::optional<std::uint64_t> viewer_session_of(ByteView packet) {
    if (packet.size() < transport::kSealOverhead || packet[0] != static_cast<std::uint8_t>(transport::PacketClass::Sealed) ||
        packet[9] != static_cast<std::uint8_t>(transport::Direction::FromViewer))
        return std::nullopt;
    return be::load<std::uint64_t>(packet.data() + 1);
}

}  // namespace

// Opens a datagram with the session's seal into `opened_`. The media hold is let go before any
// other step of the machine is taken.
bool HostTask::open(session::HostMachine& machine, std::uint64_t session, ByteView packet, std::uint64_t now) {
    auto media = machine.media_for_engine(session, now);
    if (!media) return false;
    const auto opened = media->seal.open(packet);
    if (opened.kind != transport::OpenKind::Opened) return false;
    opened_.assign(opened.plaintext.begin(), opened.plaintext.end());
    return true;
}

void HostTask::datagram(ByteView packet, const asio::ip::udp::endpoint& from) {
    std::lock_guard lock(shared_->mutex);
    const std::uint64_t now = shared_->now_us();
    session::HostMachine& machine = shared_->machine;

    if (auto known = direct_addresses_.find(from); known != direct_addresses_.end()) {
        if (open(machine, known->second, packet, now)) machine.on_viewer_datagram(known->second, opened_, now);
        return;
    }
    if (!recent_senders_.contains(from)) {
        const std::string ip = ip_text(from.address());
        if (!session::is_loopback(ip) && !session::is_local_network(ip)) {
            machine.log_once_per_address("outside udp " + ip, "refused datagrams from " + ip +
                                                                   ": only this Mac and its local network may send them");
            return;
        }
        recent_senders_.record(from, now);
    }
    const auto session = viewer_session_of(packet);
    if (!session) return;
    const session::HostViewer* viewer = machine.viewer(*session);
    if (viewer == nullptr || viewer->info.uses_relay) return;
    if (!open(machine, *session, packet, now)) return;
    const std::string line = "viewer " + viewer->info.remote_address + " connected (viewer build " +
                             viewer->info.viewer_build.value_or("unknown") + ")";

    std::erase_if(direct_addresses_, [&](const auto& entry) { return entry.second == *session; });
    direct_addresses_[from] = *session;
    recent_senders_.remove(from);
    machine.set_direct_route(*session, session::DirectRoute{ip_text(from.address()), from.port()}, now);
    machine.path_up(*session, line, now);  // the first datagram of the session
    machine.on_viewer_datagram(*session, opened_, now);
}

// ---- Control connections ----

bool HostTask::accept_connection() {
    asio::ip::tcp::socket socket(runtime_.context());
    std::error_code ec;
    listener_.accept(socket, ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) return false;
    if (ec) return true;  // dropped; the listener stays in the wait
    ::fcntl(socket.native_handle(), F_SETFD, FD_CLOEXEC);
    admit_connection(std::move(socket));
    return true;
}

void HostTask::admit_connection(asio::ip::tcp::socket socket, const session::ConnectionOrigin& origin) {
    const std::uint64_t id = next_connection_++;
    std::error_code ec;
    const auto peer = socket.remote_endpoint(ec);
    if (ec) return;  // gone before it could be admitted
    socket.set_option(asio::ip::tcp::no_delay(true), ec);  // admitted all the same when it fails
    io::PumpMessages<InboxMessage> messages{
        [id](Bytes chunk) { return InboxMessage{inbox::ControlBytes{id, std::move(chunk)}}; },
        [id](std::string reason) { return InboxMessage{inbox::ControlClosed{id, std::move(reason)}}; }};
    auto pumped = io::start_pumps<InboxMessage>(runtime_, std::move(socket), inbox_sender_, std::move(messages));
    if (!pumped.ok()) return;
    connection_tasks_.emplace(id, std::move(pumped.value()));
    std::lock_guard lock(shared_->mutex);
    if (!origin.through_relay) shared_->peer_addresses[id] = peer_address_text(peer.address(), peer.port());
    shared_->machine.accept_connection(id, ip_text(peer.address()), origin, shared_->now_us());
}

// ---- Rebinding after a wake ----

namespace {

// First a free port on the same address, then the old port again; the old socket is closed as the
// new one takes its place. What could not be done is said in `lines`.
template <class Socket, class Endpoint, class Open>
void rebind_one(Socket& current, const Endpoint& address, Open open, const std::string& what,
                std::vector<std::string>& lines) {
    std::error_code ec;
    Socket fresh = open(Endpoint(address.address(), 0), ec);
    if (ec) {
        lines.push_back(what + " could not be replaced: " + ec.message());
        return;
    }
    current = std::move(fresh);
    Socket again = open(address, ec);
    if (ec) {
        lines.push_back(what + " could not have " + socket_address_text(address.address(), address.port()) + " again (" +
                        ec.message() + "): another port stands in");
        return;
    }
    current = std::move(again);
}

}  // namespace

asio::awaitable<void> HostTask::rebind_sockets() {
    std::vector<std::string> lines;
    auto open_listener = [&](const asio::ip::tcp::endpoint& at, std::error_code& ec) {
        asio::ip::tcp::acceptor a(runtime_.context());
        a.open(at.protocol(), ec);
        if (!ec) a.set_option(asio::socket_base::reuse_address(true), ec);
        if (!ec) a.bind(at, ec);
        if (!ec) a.listen(128, ec);
        if (!ec) a.non_blocking(true, ec);
        return a;
    };
    auto open_udp = [&](const asio::ip::udp::endpoint& at, std::error_code& ec) {
        asio::ip::udp::socket u(runtime_.context());
        u.open(at.protocol(), ec);
        if (!ec) io::widen_receive_buffer(u);
        if (!ec) u.bind(at, ec);
        if (!ec) u.non_blocking(true, ec);
        return u;
    };
    rebind_one(listener_, control_address_, open_listener, "the listener", lines);
    rebind_one(udp_, udp_address_, open_udp, "the UDP socket", lines);
    udp_wait_.reset();
    listener_wait_.reset();
    for (auto& line : lines) {
        model::HostEvent event{model::HostEvent::Log{std::move(line)}};
        co_await deliver(std::move(event));
    }
}

// ---- The end ----

asio::awaitable<void> HostTask::report_abnormal_end(const std::string& reason) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopped = true;
    }
    const std::set<std::uint64_t> open = std::exchange(open_sessions_, {});
    const std::string why = "the host engine stopped: " + reason;
    model::HostEvent log{model::HostEvent::Log{why}};
    co_await deliver(std::move(log));
    for (const std::uint64_t session : open) {
        model::HostEvent closed{model::HostEvent::ViewerClosed{session, why}};
        co_await deliver(std::move(closed));
    }
}

void HostTask::finish() {
    // Each connection writes out what is queued and then closes; nothing more is read.
    for (auto& [id, c] : connection_tasks_) c.reader.abort();
    connection_tasks_.clear();
    if (relay_dial_) relay_dial_->task.abort();
    relay_dial_.reset();
    for (auto& [session, r] : relay_sockets_) r.task.abort();
    relay_sockets_.clear();
    drop_relay_link();
    events_ = {};  // the delivery thread ends once the queued events are delivered
    std::error_code ignored;
    udp_.close(ignored);
    listener_.close(ignored);
    timer_.cancel();
}

}  // namespace orbenvaile::client::engine
