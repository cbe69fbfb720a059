// The output step: carries out, in order, what the host machine queued. Each item is finished
// before the next begins; the step waits only for room in the event queue and for a writable UDP
// socket. The engine's lock is taken only for the one machine step an overfull write queue needs.
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "host_task.hpp"
#include "orbenvaile/client/io/delivery.hpp"
#include "orbenvaile/session/password_forms.hpp"
#include "orbenvaile/session/password_record.hpp"

namespace orbenvaile::client::engine {

namespace out = session::host_out;

namespace {

// Every datagram the host sends starts with its class and session id.
std::uint64_t send_session(const Bytes& bytes) {
    return bytes.size() >= transport::kDatagramHeader ? be::u64(bytes.data() + 1) : 0;
}

}  // namespace

asio::awaitable<void> HostTask::carry_out(std::vector<session::HostOutput>& outputs) {
    for (auto& output : outputs) co_await carry_out_one(std::move(output));
}

asio::awaitable<void> HostTask::carry_out_one(session::HostOutput output) {
    if (auto* write = std::get_if<out::WriteControl>(&output)) {
        write_control(write->connection, std::move(write->bytes));
    } else if (auto* close = std::get_if<out::CloseConnection>(&output)) {
        auto it = connection_tasks_.find(close->connection);
        if (it == connection_tasks_.end()) co_return;
        if (close->now) {
            drop_connection_tasks(close->connection, true);
        } else {
            // Everything queued before the marker is written, then the sending direction ends.
            it->second.outbound.offer(io::CloseWrite{});
        }
    } else if (auto* send = std::get_if<out::SendDatagram>(&output)) {
        if (const auto* direct = std::get_if<session::DirectRoute>(&send->route)) {
            std::error_code ec;
            const auto address = asio::ip::make_address(direct->ip, ec);
            const asio::ip::udp::endpoint to(address, direct->port);
            if (!ec) co_await send_datagram(send->bytes, to);
        } else if (std::holds_alternative<session::RelayRoute>(send->route)) {
            // The session's own socket to the relay: the send names only the session.
            send_relay_datagram(send_session(send->bytes), send->bytes);
        }
        sent_datagrams_.push_back(std::move(send->bytes));
    } else if (auto* derive = std::get_if<out::DerivePassword>(&output)) {
        derive_password(std::move(*derive));
    } else if (auto* chunk = std::get_if<out::FileChunk>(&output)) {
        co_await receive_file_chunk(std::move(*chunk));
    } else if (auto* bind = std::get_if<out::RelayBind>(&output)) {
        bind_relay_socket(std::string(as_text(bind->relay_host)), bind->relay_port, bind->session);
    } else if (auto* release = std::get_if<out::ReleaseRoute>(&output)) {
        release_relay_socket(release->session);
    } else if (auto event = session::HostMachine::as_event(std::move(output))) {
        if (auto* ready = std::get_if<model::HostEvent::ViewerReady>(&event->value)) {
            {
                std::lock_guard lock(shared_->mutex);
                ready->viewer = shared_->addressed(std::move(ready->viewer));
            }
            open_sessions_.insert(ready->viewer.session);
            if (ready->viewer.receives_files && shared_->download_folder)
                incoming_files_[ready->viewer.session] =
                    std::make_unique<files::IncomingFiles>(*shared_->download_folder);
        } else if (const auto* closed = std::get_if<model::HostEvent::ViewerClosed>(&event->value)) {
            open_sessions_.erase(closed->session);
            incoming_files_.erase(closed->session);  // a file being received is abandoned
            std::erase_if(direct_addresses_, [&](const auto& entry) { return entry.second == closed->session; });
        }
        co_await deliver(std::move(*event));
    }
}

void HostTask::write_control(std::uint64_t connection, Bytes bytes) {
    auto it = connection_tasks_.find(connection);
    if (it == connection_tasks_.end() || bytes.empty()) return;
    if (it->second.queue(std::move(bytes), kWriteQueueLimit)) return;
    drop_connection_tasks(connection, true);
    std::lock_guard lock(shared_->mutex);
    shared_->machine.connection_closed(connection, kStoppedReading, shared_->now_us());
}

void HostTask::drop_connection_tasks(std::uint64_t connection, bool abort_writer) {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->peer_addresses.erase(connection);
    }
    auto it = connection_tasks_.find(connection);
    if (it == connection_tasks_.end()) return;
    it->second.reader.abort();
    if (abort_writer) it->second.writer.abort();
    connection_tasks_.erase(it);  // the writer's queue closes with it
}

asio::awaitable<void> HostTask::send_datagram(const Bytes& bytes, const asio::ip::udp::endpoint& to) {
    asio::ip::udp::endpoint target = to;
    // A dual-stack IPv6 socket reaches IPv4 peers at their mapped address.
    if (target.address().is_v4() && udp_address_.address().is_v6())
        target = asio::ip::udp::endpoint(asio::ip::make_address_v6(asio::ip::v4_mapped, target.address().to_v4()),
                                         target.port());
    for (;;) {
        std::error_code ec;
        udp_.send_to(asio::buffer(bytes), target, 0, ec);
        if (ec != asio::error::would_block && ec != asio::error::try_again) co_return;  // other errors: dropped
        auto [wait_error] = co_await udp_.async_wait(asio::ip::udp::socket::wait_write,
                                                     asio::experimental::as_tuple(asio::use_awaitable));
        if (wait_error) co_return;
    }
}

asio::awaitable<void> HostTask::receive_file_chunk(out::FileChunk chunk) {
    auto it = incoming_files_.find(chunk.session);
    if (it == incoming_files_.end()) co_return;
    files::ChunkResult result = it->second->receive(chunk.chunk);
    if (result.answer) co_await finish_file(chunk.session, std::move(*result.answer));
    if (!result.job) co_return;
    // Unpacking can take long: off the task, its outcome comes back through the inbox.
    auto inbox = inbox_sender_;
    auto job = [job = *result.job, session = chunk.session, inbox]() mutable {
        files::FileOutcome outcome = files::run_unpack_job(job);
        inbox.send_blocking(InboxMessage{inbox::FileOutcome{session, std::move(outcome)}});
    };
    if (!runtime_.post_blocking(std::move(job)).ok())
        co_await finish_file(chunk.session, files::run_unpack_job(*result.job));
}

asio::awaitable<void> HostTask::finish_file(std::uint64_t session, files::FileOutcome outcome) {
    std::optional<model::HostEvent> event;
    {
        std::lock_guard lock(shared_->mutex);
        event = shared_->machine.finish_file(session, outcome.ack, std::move(outcome.saved_path), shared_->now_us());
    }
    if (event) co_await deliver(std::move(*event));
}

asio::awaitable<void> HostTask::deliver(model::HostEvent event) { co_await io::send_event(events_, std::move(event)); }

void HostTask::derive_password(session::host_out::DerivePassword request) {
    // Argon2id with up to 256 MiB: on a blocking thread, never under the engine's lock. The
    // request's copy of the password is wiped when the job ends.
    const std::uint64_t connection = request.connection;
    auto inbox = inbox_sender_;
    auto job = [request = std::move(request), inbox]() mutable {
        std::vector<crypto::SecretBytes> hashes;
        for (const auto& form : session::password::check_forms(as_text(request.password.view()))) {
            auto hash = session::password::hash(as_text(form.view()), request.salt, request.cost);
            if (hash.ok()) hashes.push_back(std::move(hash.value()));
        }
        request.password.clear();
        inbox.send_blocking(InboxMessage{inbox::PasswordDerived{request.connection, std::move(hashes)}});
    };
    if (!runtime_.post_blocking(std::move(job)).ok()) {
        // No thread could take it: the check fails as a wrong derivation would.
        inbox_sender_.offer(InboxMessage{inbox::PasswordDerived{connection, {}}});
    }
}

}  // namespace orbenvaile::client::engine
