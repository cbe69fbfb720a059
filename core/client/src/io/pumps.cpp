#include "orbenvaile/client/io/pumps.hpp"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <unistd.h>

#include "orbenvaile/client/io/runtime.hpp"

namespace orbenvaile::client::io {

Result<Halves, std::string> split(asio::ip::tcp::socket socket) {
    const int fd = ::dup(socket.native_handle());
    if (fd < 0) return Err(std::error_code(errno, std::system_category()).message());
    std::error_code ec;
    const auto protocol = socket.local_endpoint(ec).protocol();
    if (ec) {
        ::close(fd);
        return Err(ec.message());
    }
    asio::ip::tcp::socket write(socket.get_executor());
    write.assign(protocol, fd, ec);
    if (ec) {
        ::close(fd);
        return Err(ec.message());
    }
    return Halves{std::move(socket), std::move(write)};
}

namespace {

asio::awaitable<void> abort_after(rt::JoinHandle<void> writer, std::chrono::milliseconds grace) {
    asio::steady_timer timer(co_await asio::this_coro::executor, grace);
    co_await timer.async_wait(asio::experimental::as_tuple(asio::use_awaitable));
    writer.abort();  // a writer that has ended already is left as it is
}

}  // namespace

rt::JoinHandle<void> PumpedConnection::finish_writing(rt::Runtime& runtime, std::chrono::milliseconds grace) {
    reader.abort();
    outbound.offer(CloseWrite{});
    outbound = {};
    return runtime.spawn(abort_after(std::move(writer), grace));
}

void widen_receive_buffer(asio::ip::udp::socket& socket) {
    std::error_code ignored;  // a smaller buffer still works, only with less room
    socket.set_option(asio::socket_base::receive_buffer_size(kDatagramReceiveBuffer), ignored);
}

asio::awaitable<Result<asio::ip::udp::socket, std::string>> connect_host(std::string host, std::uint16_t port) {
    auto executor = co_await asio::this_coro::executor;
    std::error_code ec;
    asio::ip::udp::endpoint target;
    const auto literal = asio::ip::make_address(host, ec);
    if (!ec) {
        target = asio::ip::udp::endpoint(literal, port);
    } else {
        auto rt = engine_runtime();
        if (!rt.ok()) co_return Err(std::move(rt.error()));
        using Found = Result<asio::ip::udp::endpoint, std::string>;
        auto resolve = [host, port]() -> Found {
            asio::io_context local;
            asio::ip::udp::resolver resolver(local);
            std::error_code rec;
            auto results = resolver.resolve(host, std::to_string(port), rec);
            if (rec) return Err(rec.message());
            if (results.empty()) return Err(std::string("no address"));
            return results.begin()->endpoint();
        };
        Found found = co_await rt.value()->run_blocking(std::move(resolve));
        if (!found.ok()) co_return Err(std::move(found.error()));
        target = found.value();
    }
    asio::ip::udp::socket socket(executor);
    socket.open(target.protocol(), ec);
    if (!ec) widen_receive_buffer(socket);
    if (!ec) socket.bind(asio::ip::udp::endpoint(target.protocol(), 0), ec);
    if (!ec) socket.connect(target, ec);
    if (ec) co_return Err(ec.message());
    co_return std::move(socket);
}

asio::awaitable<Result<asio::ip::tcp::socket, std::string>> connect_stream(std::string host, std::uint16_t port) {
    using Endpoints = std::vector<asio::ip::tcp::endpoint>;
    auto executor = co_await asio::this_coro::executor;
    std::error_code ec;
    Result<Endpoints, std::string> targets = Endpoints{};
    const auto literal = asio::ip::make_address(host, ec);
    if (!ec) {
        targets = Endpoints{asio::ip::tcp::endpoint(literal, port)};
    } else {
        auto rt = engine_runtime();
        if (!rt.ok()) co_return Err(std::move(rt.error()));
        auto resolve = [host, port]() -> Result<Endpoints, std::string> {
            asio::io_context local;
            asio::ip::tcp::resolver resolver(local);
            std::error_code rec;
            auto results = resolver.resolve(host, std::to_string(port), rec);
            if (rec) return Err(rec.message());
            Endpoints found;
            for (const auto& r : results) found.push_back(r.endpoint());
            if (found.empty()) return Err(std::string("no address"));
            return found;
        };
        targets = co_await rt.value()->run_blocking(std::move(resolve));
    }
    if (!targets.ok()) co_return Err(std::move(targets.error()));
    std::string why = "no address";
    for (const auto& target : targets.value()) {
        asio::ip::tcp::socket socket(executor);
        auto [connect_error] = co_await socket.async_connect(target, asio::experimental::as_tuple(asio::use_awaitable));
        if (!connect_error) co_return std::move(socket);
        why = connect_error.message();
    }
    co_return Err(std::move(why));
}

}  // namespace orbenvaile::client::io
