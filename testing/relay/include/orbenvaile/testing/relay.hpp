// A relay server for tests: TCP and UDP on one port (of loopback unless told otherwise). Hosts register under their key
// (the registration is opened with the relay's X25519 key, its key hash, signature and time
// checked) and are answered with a notice key; registered hosts get keep-alives. A viewer that
// writes "QLV1" and a registered host's id is announced to that host by a notice; the host's
// "QLA1" join is paired with it, both are told 1, and the bytes are spliced both ways. On
// UDP, a viewer's bind packet (a ticket the host issued, under the ticket's bind key) and a host's
// refresh packets (under the key derived from the host's notice key) bind a session's two ends,
// each end's counters rising from one packet to the next (a replay moves no end); sealed datagrams are then forwarded by their direction byte, and only from the bound ends.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace orbenvaile::testing {

struct TestRelayOptions {
    std::uint64_t seed = 1;  // the relay's key pair, notice keys, join ids and nonces
    // How far a registration's time, or a path packet's counter, may be from the relay's clock.
    std::uint64_t freshness_ms = 300'000;
    std::uint64_t keepalive_ms = 1'000;
    // What notices say of viewers (an IPv4 or IPv6 address); the viewer's real address otherwise.
    std::optional<std::string> reported_viewer_address;
    // Where to listen (an IPv4 address of this network namespace), and on which port (0: any free
    // one); a fixed port lets a relay that was stopped come back where the programs know it.
    std::string listen_address = "127.0.0.1";
    std::uint16_t port = 0;
    // How long a viewer that asks for a host not registered is held, waiting for that host's
    // registration, before it is told the relay does not know the host (0: told at once, as a
    // relay that just came back tells its viewers' retries before its hosts' back-off brings
    // them again).
    std::uint64_t unknown_host_hold_ms = 0;
};

struct TestRelayCounts {
    std::uint64_t registrations = 0;      // accepted
    std::uint64_t hosts = 0;              // registered now, each with its connection open
    std::uint64_t refused_registrations = 0;
    std::uint64_t unknown_hosts = 0;      // viewers told 0
    std::uint64_t notices = 0;
    std::uint64_t joins = 0;              // viewer and host spliced
    std::uint64_t binds = 0;              // accepted bind packets (each answered bare)
    std::uint64_t refused_binds = 0;
    std::uint64_t refreshes = 0;          // accepted refresh packets
    std::uint64_t refused_refreshes = 0;
    std::uint64_t to_host = 0;            // sealed datagrams forwarded
    std::uint64_t to_viewer = 0;
    std::uint64_t dropped = 0;            // sealed datagrams with no bound end to go to or from
    std::uint64_t spliced_bytes = 0;      // carried between joined control connections
    std::uint64_t forwarded_bytes = 0;    // of the sealed datagrams forwarded
};

class TestRelay {
public:
    explicit TestRelay(TestRelayOptions options = {});
    ~TestRelay();
    TestRelay(const TestRelay&) = delete;
    TestRelay& operator=(const TestRelay&) = delete;

    std::uint16_t port() const;
    std::array<std::uint8_t, 32> public_key() const;

    // A silent relay sends no keep-alives (and nothing else) on registration connections.
    void set_silent(bool silent);
    void set_reported_viewer_address(std::optional<std::string> address);

    TestRelayCounts counts() const;
    // Why registrations were refused, in order.
    std::vector<std::string> refusals() const;
    // Waits up to `timeout` for `done` over the counts.
    bool wait(const std::function<bool(const TestRelayCounts&)>& done,
              std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace orbenvaile::testing
