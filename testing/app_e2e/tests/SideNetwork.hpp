// Networks for copies that must not reach each other: each copy gets a network namespace of its
// own, held by a child process that sleeps there, joined to the test's namespace (the hub) by a
// veth pair with a default route through the hub. The hub reaches every side and every side
// reaches the hub's addresses, but one side reaches another only while the hub forwards.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace app_e2e {

// The hub's own address that every side reaches (on the hub's loopback).
inline constexpr const char* kHubAddress = "10.79.0.1";

// Side `index` (1, 2, ...): its address 10.79.`index`.2/24, the hub's end 10.79.`index`.1.
class SideNetwork {
public:
    explicit SideNetwork(int index);
    ~SideNetwork();
    SideNetwork(const SideNetwork&) = delete;
    SideNetwork& operator=(const SideNetwork&) = delete;

    // Whether the namespace and its link to the hub were made; else why not.
    bool up() const { return why_.empty(); }
    const std::string& why() const { return why_; }
    // The namespace, to join (/proc/PID/ns/net).
    std::filesystem::path path() const;
    const std::string& address() const { return address_; }

    // Takes the side's link to the hub down (nothing goes in or out, and nobody there is told) or
    // brings it back.
    bool setLink(bool up) const;

    // Whether the hub passes packets between sides.
    static bool setForwarding(bool on);

private:
    pid_t holder_ = -1;
    std::string gateway_;
    std::string address_;
    std::string why_;
};

// Serves TCP ports of a side's loopback from the same ports of the hub's loopback, so that a copy
// there reaches the stand-ins at the addresses (and certificate names) they have in the hub; and
// abstract unix sockets (an X server's) of the side from those of the hub, passed descriptors
// (shared memory) included.
class LoopbackBridge {
public:
    LoopbackBridge(const std::filesystem::path& side, const std::vector<std::uint16_t>& ports,
                   const std::vector<std::string>& abstractNames = {});
    ~LoopbackBridge();
    LoopbackBridge(const LoopbackBridge&) = delete;
    LoopbackBridge& operator=(const LoopbackBridge&) = delete;

    bool up() const { return why_.empty(); }
    const std::string& why() const { return why_; }

private:
    void loop();

    struct Listener {
        int fd;
        std::uint16_t port;     // TCP, or
        std::string abstract;   // an abstract unix name
    };
    std::vector<Listener> listeners_;
    int wake_ = -1;
    std::atomic<bool> stopping_{false};
    std::string why_;
    std::thread thread_;
};

// The loopback ports that the URLs in `text` name (http(s)://127.0.0.1:PORT).
std::vector<std::uint16_t> loopbackPorts(const std::string& text);

}  // namespace app_e2e
