// A stand-in host on loopback for the moments before a real host would answer: it accepts
// control connections and either ends each at once (the viewer reads the end of the stream) or
// keeps it open, saying nothing; either way it records what arrives.
#pragma once

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "orbenvaile/model/bytes.hpp"

namespace orbenvaile::client::test {

class ScriptedHost {
public:
    enum class Behaviour { CloseAtOnce, Silent };

    explicit ScriptedHost(Behaviour behaviour)
        : behaviour_(behaviour),
          acceptor_(context_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        port_ = acceptor_.local_endpoint().port();
        accept();
        thread_ = std::thread([this] { context_.run(); });
    }
    ~ScriptedHost() {
        context_.stop();
        thread_.join();
    }

    std::uint16_t port() const { return port_; }
    int connections() const { return connections_; }
    Bytes received() {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void accept() {
        acceptor_.async_accept([this](std::error_code ec, asio::ip::tcp::socket socket) {
            if (ec) return;
            ++connections_;
            auto kept = std::make_shared<asio::ip::tcp::socket>(std::move(socket));
            // Ending only the sending side and reading on until the viewer lets go: closing with
            // unread bytes would reset the connection instead.
            if (behaviour_ == Behaviour::CloseAtOnce) kept->shutdown(asio::ip::tcp::socket::shutdown_send, ec);
            read(std::move(kept));
            accept();
        });
    }
    void read(std::shared_ptr<asio::ip::tcp::socket> socket) {
        auto buffer = std::make_shared<Bytes>(65536);
        socket->async_read_some(asio::buffer(*buffer), [this, socket, buffer](std::error_code ec, std::size_t n) {
            if (ec) return;
            {
                std::lock_guard lock(mutex_);
                received_.insert(received_.end(), buffer->begin(), buffer->begin() + static_cast<std::ptrdiff_t>(n));
            }
            read(socket);
        });
    }

    Behaviour behaviour_;
    asio::io_context context_;
    asio::ip::tcp::acceptor acceptor_;
    std::uint16_t port_ = 0;
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    Bytes received_;
    std::thread thread_;
};

}  // namespace orbenvaile::client::test
