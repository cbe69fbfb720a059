// A loopback server that answers with exact bytes: oversized or chunked bodies, redirects,
// connections closed with no answer. Each connection's request head (and announced body) is read
// and logged, then the script's bytes are written and the connection is closed.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orbenvaile::standin {

class RawServer {
public:
    // The answer's bytes for a request (its head and body as received); empty closes at once.
    using Script = std::function<std::string(const std::string& request)>;

    explicit RawServer(Script script);
    ~RawServer();
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url(const std::string& path = "/") const;
    std::vector<std::string> requests() const;
    std::size_t connections() const { return connections_.load(); }

    // Helpers for scripts.
    static std::string answer(int status, const std::string& reason, const std::vector<std::string>& headers,
                              const std::string& body);
    static std::string chunked(int status, std::size_t total, std::size_t chunk);

private:
    void run();
    void serve(int fd);

    Script script_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::atomic<std::size_t> connections_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

// A loopback port with nothing listening on it (bound, then closed).
std::uint16_t closed_port();

}  // namespace orbenvaile::standin
