// A viewer machine driven over real loopback sockets by the test's own thread: what a headless
// viewer engine does, without its runtime, so that the host engine is tested from the outside.
#pragma once

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/udp.hpp>
#include <asio/write.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "orbenvaile/client/engine/callbacks.hpp"
#include "orbenvaile/session/viewer_machine.hpp"

namespace orbenvaile::client::test {

class ScriptedViewer {
public:
    explicit ScriptedViewer(session::ViewerSettings settings) : machine_(std::move(settings)) {
        machine_.start(now());
    }

    // Runs the machine and its sockets until `done` holds or about five seconds pass.
    bool run_until(const std::function<bool()>& done) {
        for (int i = 0; i < 5000; ++i) {
            step();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }

    void send(const wire::ControlMessage& message) {
        machine_.send_message(message);
        step();
    }

    bool streaming() const { return machine_.status() == session::ViewerStatus::streaming(); }
    std::optional<std::string> closed_reason() const {
        if (machine_.status().kind != session::ViewerStatus::Kind::Closed) return std::nullopt;
        return machine_.status().reason;
    }
    const std::vector<transport::receiver::DeliveredFrame>& frames() const { return frames_; }
    // Sealed datagrams as they came off the socket.
    std::size_t datagrams_received() const { return datagrams_; }
    session::ViewerMachine& machine() { return machine_; }
    bool control_closed() const { return control_closed_; }
    // The local port of the control connection; 0 before it is made.
    std::uint16_t control_port() const {
        std::error_code ec;
        return tcp_ ? tcp_->local_endpoint(ec).port() : 0;
    }

private:
    std::uint64_t now() const {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - base_).count());
    }

    void step() {
        for (int round = 0; round < 100; ++round) {
            auto outputs = machine_.take_outputs();
            if (outputs.empty()) break;
            for (auto& o : outputs) carry_out(o);
        }
        read_control();
        read_datagrams();
        machine_.on_timer(now());
    }

    void carry_out(const session::ViewerOutput& o) {
        namespace Out = session::viewer_out;
        std::error_code ec;
        if (const auto* c = std::get_if<Out::Connect>(&o)) {
            tcp_.emplace(context_);
            tcp_->connect(asio::ip::tcp::endpoint(asio::ip::make_address(c->host), c->port), ec);
            if (ec) {
                machine_.path_failed(model::CloseKind::Unreachable, "cannot reach the other side: " + ec.message());
                return;
            }
            tcp_->non_blocking(true);
            connection_ = c->connection;
            machine_.connected(c->connection);
        } else if (const auto* w = std::get_if<Out::WriteControl>(&o)) {
            if (tcp_) {
                tcp_->non_blocking(false);
                asio::write(*tcp_, asio::buffer(w->bytes), ec);
                tcp_->non_blocking(true);
            }
        } else if (std::get_if<Out::CloseControl>(&o)) {
            if (tcp_) tcp_->close(ec);
            tcp_.reset();
        } else if (const auto* p = std::get_if<Out::OpenVideoPath>(&o)) {
            udp_.emplace(context_);
            udp_->open(asio::ip::udp::v4());
            udp_->bind(asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
            udp_->connect(asio::ip::udp::endpoint(asio::ip::make_address(p->address), p->port));
            udp_->non_blocking(true);
            machine_.video_path_opened();
        } else if (const auto* d = std::get_if<Out::SendDatagram>(&o)) {
            if (udp_) udp_->send(asio::buffer(d->bytes), 0, ec);
        } else if (std::get_if<Out::CloseVideoPath>(&o)) {
            udp_.reset();
        } else if (const auto* v = std::get_if<Out::Video>(&o)) {
            frames_.push_back(v->frame);
        }
    }

    void read_control() {
        if (!tcp_) return;
        std::uint8_t buffer[65536];
        for (;;) {
            std::error_code ec;
            const std::size_t n = tcp_->read_some(asio::buffer(buffer), ec);
            if (ec == asio::error::would_block) return;
            if (ec || n == 0) {
                control_closed_ = true;
                tcp_.reset();
                if (!machine_.closing()) machine_.path_failed(model::CloseKind::Dropped, "the other side closed the connection");
                return;
            }
            machine_.on_control_bytes(connection_, ByteView(buffer, n), now());
        }
    }

    void read_datagrams() {
        if (!udp_) return;
        std::uint8_t buffer[65536];
        for (;;) {
            std::error_code ec;
            const std::size_t n = udp_->receive(asio::buffer(buffer), 0, ec);
            if (ec) return;
            ++datagrams_;
            machine_.on_datagram(ByteView(buffer, n), now());
        }
    }

    const std::chrono::steady_clock::time_point base_ = std::chrono::steady_clock::now();
    asio::io_context context_;
    session::ViewerMachine machine_;
    std::optional<asio::ip::tcp::socket> tcp_;
    std::optional<asio::ip::udp::socket> udp_;
    std::uint64_t connection_ = 0;
    std::vector<transport::receiver::DeliveredFrame> frames_;
    std::size_t datagrams_ = 0;
    bool control_closed_ = false;
};

}  // namespace orbenvaile::client::test
