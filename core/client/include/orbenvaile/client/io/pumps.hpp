// Connection pumps. A control connection is never read or written by the task that runs the
// protocol: its owner splits it into a read half and a write half and runs one small task on each.
// The read pump turns whatever arrives into the owner's messages; the write pump writes the byte
// buffers of an unbounded outbound queue. Neither knows about frames.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include "orbenvaile/client/rt/channel.hpp"
#include "orbenvaile/client/rt/join_handle.hpp"
#include "orbenvaile/client/rt/runtime.hpp"
#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/model/result.hpp"
#include "orbenvaile/session/peer_failures.hpp"

namespace orbenvaile::client::io {

inline constexpr std::size_t kReadBuffer = 65'536;

inline constexpr const char* kPeerClosed = session::peer_failure::kPeerClosed;
// A space and the system's words follow.
inline constexpr const char* kConnectionLost = session::peer_failure::kConnectionLost;

// End the sending direction after everything queued before it is written.
struct CloseWrite {};
using WriteItem = std::variant<Bytes, CloseWrite>;

// Bytes put into an outbound queue and not yet written: the owner adds, the write pump subtracts.
using QueuedBytes = std::shared_ptr<std::atomic<std::uint64_t>>;

// The two halves of one connection, each its own descriptor of the same socket, so each pump owns
// one and neither touches the other's.
struct Halves {
    asio::ip::tcp::socket read;
    asio::ip::tcp::socket write;
};
Result<Halves, std::string> split(asio::ip::tcp::socket socket);

// How an owner builds its messages from a chunk and from a closing reason.
template <class Message>
struct PumpMessages {
    std::function<Message(Bytes chunk)> data;
    std::function<Message(std::string reason)> closed;
};

// Reads into one 64 KiB buffer and sends each read as a data message (waiting while the owner's
// queue is full); the end of the stream or a read error becomes one closed message. Ends quietly
// when the owner is gone.
template <class Message>
asio::awaitable<void> read_pump(asio::ip::tcp::socket socket, rt::Sender<Message> owner, PumpMessages<Message> make) {
    Bytes buffer(kReadBuffer, 0);
    for (;;) {
        auto [ec, n] = co_await socket.async_read_some(asio::buffer(buffer),
                                                       asio::experimental::as_tuple(asio::use_awaitable));
        if (!ec && n > 0) {
            Message chunk = make.data(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n)));
            co_await owner.send(std::move(chunk));
            if (owner.closed()) co_return;
            continue;
        }
        if (ec == asio::error::operation_aborted) throw std::system_error(ec);  // aborted: ends as such
        std::string reason = (ec == asio::error::eof || (!ec && n == 0))
                                 ? std::string(kPeerClosed)
                                 : std::string(kConnectionLost) + " " + ec.message();
        Message end = make.closed(std::move(reason));
        co_await owner.send(std::move(end));
        co_return;
    }
}

// Writes each buffer whole, then subtracts it from `queued`. `CloseWrite`, or the queue closing,
// shuts the sending direction down; a write error becomes one closed message.
template <class Message>
asio::awaitable<void> write_pump(asio::ip::tcp::socket socket, rt::Receiver<WriteItem> queue, QueuedBytes queued,
                                 rt::Sender<Message> owner, std::function<Message(std::string)> closed) {
    for (;;) {
        std::optional<WriteItem> item = co_await queue.receive();
        if (!item || std::holds_alternative<CloseWrite>(*item)) {
            std::error_code ignored;
            socket.shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
            co_return;
        }
        Bytes& bytes = std::get<Bytes>(*item);
        auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes),
                                                  asio::experimental::as_tuple(asio::use_awaitable));
        if (ec) {
            if (ec == asio::error::operation_aborted) throw std::system_error(ec);
            Message end = closed(std::string(kConnectionLost) + " " + ec.message());
            co_await owner.send(std::move(end));
            co_return;
        }
        queued->fetch_sub(n);
    }
}

// An owner's side of one connection with its two pumps running.
struct PumpedConnection {
    rt::Sender<WriteItem> outbound;
    QueuedBytes queued = std::make_shared<std::atomic<std::uint64_t>>(0);
    rt::JoinHandle<void> reader;
    rt::JoinHandle<void> writer;

    // Queues bytes for the write pump unless that would leave more than `limit` bytes waiting (the
    // new ones counted): then nothing is queued and false says that the peer stopped reading.
    bool queue(Bytes bytes, std::uint64_t limit) {
        const std::uint64_t waiting = queued->fetch_add(bytes.size()) + bytes.size();
        if (waiting > limit) return false;
        outbound.offer(std::move(bytes));
        return true;
    }

    // Drops the connection at once, without a graceful end.
    void abort() const {
        reader.abort();
        writer.abort();
    }

    // Ends the connection for its owner: reading stops at once; what is queued is still written
    // and the sending direction then shut, but for no longer than `grace`, after which the write
    // pump is aborted, so that a peer that stopped reading cannot keep the pump and its descriptor
    // for good. Gives the handle of the task that keeps that time (it ends once the grace is over).
    rt::JoinHandle<void> finish_writing(rt::Runtime& runtime, std::chrono::milliseconds grace);
};

template <class Message>
Result<PumpedConnection, std::string> start_pumps(rt::Runtime& runtime, asio::ip::tcp::socket socket,
                                                  rt::Sender<Message> owner, PumpMessages<Message> make) {
    auto halves = split(std::move(socket));
    if (!halves.ok()) return Err(std::move(halves.error()));
    auto [outbound, queue] = rt::channel<WriteItem>(rt::kUnbounded);
    PumpedConnection c;
    c.outbound = std::move(outbound);
    c.writer = runtime.spawn(write_pump<Message>(std::move(halves->write), std::move(queue), c.queued, owner, make.closed));
    c.reader = runtime.spawn(read_pump<Message>(std::move(halves->read), std::move(owner), std::move(make)));
    return c;
}

// Room for a picture's burst of datagrams while the thread that reads them waits for a
// processor: a keyframe of a few hundred datagrams overflows the system's default receive buffer
// (some 200 KB) on a busy machine, and every datagram past it is lost. Best effort: the system
// caps the size at its own limit (net.core.rmem_max).
inline constexpr int kDatagramReceiveBuffer = 4 << 20;
void widen_receive_buffer(asio::ip::udp::socket& socket);

// A datagram socket connected to the first address `host` resolves to (a literal address is used
// as it is; a name is resolved on a blocking thread), its receive buffer widened. Fails with "no
// address" when nothing resolves, otherwise with the system's text.
asio::awaitable<Result<asio::ip::udp::socket, std::string>> connect_host(std::string host, std::uint16_t port);

// A stream connected to `host`, trying the addresses it resolves to in order (a literal address
// is used as it is; a name is resolved on a blocking thread). Fails with the last system text,
// or "no address" when nothing resolves.
asio::awaitable<Result<asio::ip::tcp::socket, std::string>> connect_stream(std::string host, std::uint16_t port);

}  // namespace orbenvaile::client::io
