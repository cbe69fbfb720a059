#include "orbenvaile/standin/raw_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

namespace orbenvaile::standin {
namespace {

int bind_loopback(std::uint16_t& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("raw server: socket");
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        throw std::runtime_error("raw server: bind");
    }
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    return fd;
}

// Waits up to 5 s for the descriptor to become readable.
bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 5000) > 0;
}

}  // namespace

RawServer::RawServer(Script script) : script_(std::move(script)) {
    listener_ = bind_loopback(port_);
    if (listen(listener_, 16) != 0 || pipe(wake_) != 0) throw std::runtime_error("raw server: listen");
    thread_ = std::thread([this] { run(); });
}

RawServer::~RawServer() {
    const char byte = 1;
    [[maybe_unused]] const auto n = write(wake_[1], &byte, 1);
    thread_.join();
    close(listener_);
    close(wake_[0]);
    close(wake_[1]);
}

std::string RawServer::url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

std::vector<std::string> RawServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void RawServer::run() {
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        serve(fd);
        close(fd);
    }
}

void RawServer::serve(int fd) {
    std::string request;
    char buf[4096];
    std::size_t head_end = std::string::npos;
    while (head_end == std::string::npos) {
        if (!readable(fd)) return;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return;
        request.append(buf, static_cast<std::size_t>(n));
        head_end = request.find("\r\n\r\n");
    }
    std::size_t body = 0;
    for (const char* name : {"\r\nContent-Length:", "\r\ncontent-length:"}) {
        const auto at = request.find(name);
        if (at != std::string::npos && at < head_end) body = std::stoul(request.substr(at + std::string(name).size()));
    }
    while (request.size() < head_end + 4 + body) {
        if (!readable(fd)) return;
        const ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<std::size_t>(n));
    }
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    const std::string out = script_(request);
    std::size_t sent = 0;
    while (sent < out.size()) {
        const ssize_t n = ::send(fd, out.data() + sent, out.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;  // the client may stop reading early
        sent += static_cast<std::size_t>(n);
    }
}

std::string RawServer::answer(int status, const std::string& reason, const std::vector<std::string>& headers,
                              const std::string& body) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    for (const auto& h : headers) out += h + "\r\n";
    out += "\r\n";
    out += body;
    return out;
}

std::string RawServer::chunked(int status, std::size_t total, std::size_t chunk) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::size_t left = total;
    char size[32];
    while (left > 0) {
        const std::size_t n = std::min(left, chunk);
        std::snprintf(size, sizeof size, "%zx\r\n", n);
        out += size;
        out.append(n, 'x');
        out += "\r\n";
        left -= n;
    }
    out += "0\r\n\r\n";
    return out;
}

std::uint16_t closed_port() {
    std::uint16_t port = 0;
    const int fd = bind_loopback(port);
    close(fd);
    return port;
}

}  // namespace orbenvaile::standin
