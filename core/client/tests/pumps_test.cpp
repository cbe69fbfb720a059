// Connection pumps over real loopback connections, and the datagram connect.
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <fstream>
#include <cstdint>
#include <numeric>
#include <string>

#include "orbenvaile/client/io/pumps.hpp"
#include "test_support.hpp"

namespace orbenvaile::client {
namespace {

using asio::ip::tcp;
using test::runtime;

struct Message {
    bool closed = false;
    Bytes data;
    std::string reason;
};

io::PumpMessages<Message> messages() {
    return {[](Bytes chunk) { return Message{false, std::move(chunk), {}}; },
            [](std::string reason) { return Message{true, {}, std::move(reason)}; }};
}

// A connected pair: the engine's end on the runtime, the peer's end on a context of its own that
// the test drives with blocking calls.
struct Loopback {
    asio::io_context peer_context;
    tcp::socket peer{peer_context};
    tcp::socket ours{runtime().context()};

    Loopback() {
        tcp::acceptor acceptor(runtime().context(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
        peer.connect(acceptor.local_endpoint());
        ours = acceptor.accept();
    }
};

Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + i / 251);
    return b;
}

// Reads are cut at 64 KiB and arrive in order; the peer's end of stream is one closed message.
TEST(ReadPump, ChunksInOrderThenOneClose) {
    Loopback link;
    auto [tx, rx] = rt::channel<Message>(1024);
    auto pump = runtime().spawn(io::read_pump<Message>(std::move(link.ours), std::move(tx), messages()));
    const Bytes sent = pattern(200'000);
    asio::write(link.peer, asio::buffer(sent));
    link.peer.shutdown(tcp::socket::shutdown_send);

    Bytes got;
    std::size_t chunks = 0;
    std::optional<Message> m;
    while ((m = rx.receive_blocking()) && !m->closed) {
        EXPECT_LE(m->data.size(), io::kReadBuffer);
        got.insert(got.end(), m->data.begin(), m->data.end());
        ++chunks;
    }
    ASSERT_TRUE(m);
    EXPECT_EQ(m->reason, "the other side closed the connection");
    EXPECT_GE(chunks, 4u);
    EXPECT_EQ(got, sent);
    EXPECT_TRUE(pump.join_blocking().ok());
    EXPECT_FALSE(rx.try_receive());  // exactly one closed message
}

// An owner that stops taking messages holds the pump at its send; nothing is dropped.
TEST(ReadPump, WaitsForASlowOwner) {
    Loopback link;
    auto [tx, rx] = rt::channel<Message>(1);
    auto pump = runtime().spawn(io::read_pump<Message>(std::move(link.ours), std::move(tx), messages()));
    Bytes sent;
    for (int i = 0; i < 20; ++i) {
        const Bytes piece = pattern(1000 + static_cast<std::size_t>(i));
        asio::write(link.peer, asio::buffer(piece));
        sent.insert(sent.end(), piece.begin(), piece.end());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    link.peer.close();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Bytes got;
    while (auto m = rx.receive_blocking()) {
        if (m->closed) break;
        got.insert(got.end(), m->data.begin(), m->data.end());
    }
    EXPECT_EQ(got, sent);
    EXPECT_TRUE(pump.join_blocking().ok());
}

// Everything queued before `CloseWrite` is written, then the peer reads the end of the stream;
// the queued-bytes counter comes back to zero.
TEST(WritePump, CloseAfterQueuedBuffers) {
    Loopback link;
    auto [owner_tx, owner_rx] = rt::channel<Message>(16);
    auto started = io::start_pumps<Message>(runtime(), std::move(link.ours), owner_tx, messages());
    ASSERT_TRUE(started.ok());
    io::PumpedConnection& c = started.value();
    Bytes sent;
    for (int i = 0; i < 50; ++i) {
        Bytes piece = pattern(10'000 + static_cast<std::size_t>(i));
        sent.insert(sent.end(), piece.begin(), piece.end());
        c.queued->fetch_add(piece.size());
        ASSERT_EQ(c.outbound.offer(std::move(piece)), rt::Offer::sent);
    }
    ASSERT_EQ(c.outbound.offer(io::CloseWrite{}), rt::Offer::sent);
    Bytes got(sent.size());
    asio::read(link.peer, asio::buffer(got));
    EXPECT_EQ(got, sent);
    std::error_code ec;
    std::uint8_t extra;
    EXPECT_EQ(link.peer.read_some(asio::buffer(&extra, 1), ec), 0u);
    EXPECT_EQ(ec, asio::error::eof);
    EXPECT_TRUE(c.writer.join_blocking().ok());
    EXPECT_EQ(c.queued->load(), 0u);
    // The read half still works until the peer closes its side.
    link.peer.close();
    auto m = owner_rx.receive_blocking();
    ASSERT_TRUE(m && m->closed);
    EXPECT_EQ(m->reason, "the other side closed the connection");
}

// Aborting both pumps drops the connection at once.
TEST(WritePump, AbortDropsTheConnection) {
    Loopback link;
    auto [owner_tx, owner_rx] = rt::channel<Message>(16);
    auto started = io::start_pumps<Message>(runtime(), std::move(link.ours), owner_tx, messages());
    ASSERT_TRUE(started.ok());
    started.value().abort();
    EXPECT_EQ(started.value().reader.join_blocking().error(), "aborted");
    EXPECT_EQ(started.value().writer.join_blocking().error(), "aborted");
    std::error_code ec;
    std::uint8_t byte;
    EXPECT_EQ(link.peer.read_some(asio::buffer(&byte, 1), ec), 0u);
    EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
}

// Finishing a connection writes out what was queued when the peer reads it; a peer that stopped
// reading keeps the write pump only for the grace, after which the rest is dropped and the peer
// reads the end of the stream.
TEST(WritePump, FinishingWritesWhatIsQueuedWithinTheGrace) {
    const struct {
        const char* what;
        std::size_t bytes;
        bool peer_waits_out_the_grace;
        bool all_arrive;
    } rows[] = {
        {"a peer that reads", 300'000, false, true},
        {"a peer that stopped reading", 16'000'000, true, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Loopback link;
        // Small buffers on both ends: the stuck writer holds most of the queue.
        link.ours.set_option(asio::socket_base::send_buffer_size(16'384));
        link.peer.set_option(asio::socket_base::receive_buffer_size(16'384));
        const timeval patience{10, 0};
        ASSERT_EQ(setsockopt(link.peer.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience), 0);
        auto [owner_tx, owner_rx] = rt::channel<Message>(16);
        auto started = io::start_pumps<Message>(runtime(), std::move(link.ours), owner_tx, messages());
        ASSERT_TRUE(started.ok());
        io::PumpedConnection& c = started.value();
        const Bytes sent = pattern(r.bytes);
        for (std::size_t at = 0; at < sent.size(); at += 65'536) {
            const auto end = std::min(sent.size(), at + 65'536);
            ASSERT_TRUE(c.queue(Bytes(sent.begin() + static_cast<std::ptrdiff_t>(at),
                                      sent.begin() + static_cast<std::ptrdiff_t>(end)),
                                UINT64_MAX));
        }
        const auto grace = r.peer_waits_out_the_grace ? std::chrono::milliseconds(200) : std::chrono::seconds(10);
        auto watch = c.finish_writing(runtime(), grace);
        if (r.peer_waits_out_the_grace) {
            EXPECT_TRUE(watch.join_blocking().ok());
        }

        Bytes got;
        Bytes buffer(65'536);
        std::error_code ec;
        while (!ec) {
            const std::size_t n = link.peer.read_some(asio::buffer(buffer), ec);
            got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        }
        EXPECT_EQ(ec, asio::error::eof) << ec.message();
        ASSERT_LE(got.size(), sent.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), sent.begin()));
        EXPECT_EQ(got.size() == sent.size(), r.all_arrive) << got.size() << " of " << sent.size();
    }
}

// The write limit counts the new bytes: exactly the limit passes, one byte more does not.
TEST(WriteQueue, LimitCountsTheNewBytes) {
    constexpr std::uint64_t kLimit = 4'194'304;
    auto [outbound, queue] = rt::channel<io::WriteItem>(rt::kUnbounded);  // nobody writes
    io::PumpedConnection c;
    c.outbound = std::move(outbound);
    EXPECT_TRUE(c.queue(Bytes(kLimit - 10, 1), kLimit));
    EXPECT_TRUE(c.queue(Bytes(10, 2), kLimit));
    EXPECT_EQ(c.queued->load(), kLimit);
    EXPECT_FALSE(c.queue(Bytes(1, 3), kLimit));
    auto first = queue.try_receive();
    auto second = queue.try_receive();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(std::get<Bytes>(*second).size(), 10u);
    EXPECT_FALSE(queue.try_receive());  // the byte over the limit was not queued
}

TEST(ConnectHost, LiteralAndNamedAddresses) {
    asio::io_context peer_context;
    asio::ip::udp::socket peer(peer_context, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::uint16_t port = peer.local_endpoint().port();
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        auto sent = test::run(test::task([&]() -> asio::awaitable<std::string> {
            auto socket = co_await io::connect_host(host, port);
            if (!socket.ok()) co_return socket.error();
            co_await socket.value().async_send(asio::buffer(host), asio::use_awaitable);
            co_return "sent";
        }));
        ASSERT_EQ(sent.value(), "sent");
        char buffer[32] = {};
        const std::size_t n = peer.receive(asio::buffer(buffer));
        EXPECT_EQ(std::string(buffer, n), host);
    }
    auto bad = test::run(io::connect_host("not a host name", 9));
    ASSERT_TRUE(bad.ok());
    EXPECT_FALSE(bad.value().ok());
}

// A keyframe's burst, sent while nothing reads the socket (its thread waits for a processor),
// is all there once it reads: a thousand datagrams of a picture's size overflow the system's
// default receive buffer.
TEST(ConnectHost, ABurstWaitsWholeInTheReceiveBuffer) {
    constexpr int kBurst = 1000;
    constexpr std::size_t kSize = 1200;
    std::ifstream limit_file("/proc/sys/net/core/rmem_max");
    long limit = 0;
    limit_file >> limit;
    if (limit < io::kDatagramReceiveBuffer)
        GTEST_SKIP() << "the system caps receive buffers at " << limit << " bytes (net.core.rmem_max)";
    asio::io_context peer_context;
    asio::ip::udp::socket peer(peer_context, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::uint16_t port = peer.local_endpoint().port();
    auto opened = test::run(io::connect_host("127.0.0.1", port));
    ASSERT_TRUE(opened.ok() && opened.value().ok());
    asio::ip::udp::socket& socket = opened.value().value();
    peer.connect(socket.local_endpoint());
    const Bytes datagram(kSize, 0x5a);
    for (int i = 0; i < kBurst; ++i) peer.send(asio::buffer(datagram));
    socket.non_blocking(true);
    int received = 0;
    Bytes buffer(2048);
    std::error_code ec;
    while (socket.receive(asio::buffer(buffer), 0, ec) == kSize && !ec) ++received;
    EXPECT_EQ(received, kBurst);
}

}  // namespace
}  // namespace orbenvaile::client
