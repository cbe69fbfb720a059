// A seeded UDP forwarder on loopback that stands between two datagram sockets and impairs what
// it carries: independent loss, bursty loss (Gilbert-Elliott), delay with jitter, reordering and
// duplication, each direction with its own settings. The same seed gives the same choices for the
// same sequence of datagrams. It can also carry stream (TCP) connections, such as the control
// connection, delayed each way as that direction's datagrams are, so that a long path is long for
// everything the peers exchange.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace orbenvaile::testing {

// Two-state loss: the link moves from good to bad with `enter` and back with `leave` before each
// datagram, and loses it with `loss_bad` or `loss_good` in the state it is in.
struct GilbertElliott {
    double enter = 0.0;
    double leave = 1.0;
    double loss_bad = 1.0;
    double loss_good = 0.0;

    // Bursts of about `mean_burst` datagrams (all lost while bad) that lose `mean_loss` overall.
    static GilbertElliott with_mean(double mean_loss, double mean_burst);
};

struct Impairment {
    double loss = 0.0;  // independent loss, 0 to 1
    std::optional<GilbertElliott> bursts;
    std::uint32_t delay_us = 0;
    std::uint32_t jitter_us = 0;  // each datagram's delay is delay ± up to jitter, never below 0
    double reorder = 0.0;         // a datagram is held back and leaves after the next one
    std::uint32_t reorder_hold_us = 1'000;  // the longest it is held when no next one comes
    double duplicate = 0.0;       // a datagram leaves twice

    bool operator==(const Impairment&) const = default;
};

struct ImpairmentCounts {
    std::uint64_t received = 0;
    std::uint64_t forwarded = 0;  // sends, duplicates included
    std::uint64_t dropped = 0;
    std::uint64_t reordered = 0;
    std::uint64_t duplicated = 0;
};

// The decisions for one direction, without sockets, so that they can be tested on their own.
class ImpairmentModel {
public:
    ImpairmentModel(Impairment settings, std::uint64_t seed);

    struct Decision {
        bool drop = false;
        bool duplicate = false;
        bool hold = false;            // leaves after the next datagram of this direction
        std::uint64_t delay_us = 0;   // before it leaves
    };
    Decision next();

private:
    bool chance(double p);
    Impairment settings_;
    std::mt19937_64 random_;
    bool bad_ = false;
};

class ImpairmentForwarder {
public:
    enum class Direction { ToBack, ToFront };

    // Binds `front_ip`:`front_port` (0: any free port) and forwards what arrives there to
    // `back_ip`:`back_port` from a socket of its own; what comes back goes to the front's last
    // sender. Fails with the system's text.
    static std::unique_ptr<ImpairmentForwarder> start(const std::string& front_ip, std::uint16_t front_port,
                                                      const std::string& back_ip, std::uint16_t back_port,
                                                      Impairment to_back, Impairment to_front, std::uint64_t seed,
                                                      std::string* error = nullptr);
    ~ImpairmentForwarder();
    ImpairmentForwarder(const ImpairmentForwarder&) = delete;
    ImpairmentForwarder& operator=(const ImpairmentForwarder&) = delete;

    std::uint16_t front_port() const { return front_port_; }
    ImpairmentCounts counts(Direction direction) const;

    // Also carries stream connections: listens on `front_ip` (any free port, which it gives back)
    // and joins each connection made there to `back_ip`:`back_port`. What passes is delayed by
    // the delay and jitter of its direction, never overtaking what went before; a stream loses,
    // reorders and duplicates nothing. Gives 0 with the system's text when it cannot listen.
    std::uint16_t carry_stream(const std::string& front_ip, const std::string& back_ip, std::uint16_t back_port,
                               std::string* error = nullptr);
    // Stream connections joined so far.
    std::uint64_t streams_carried() const;

private:
    struct Side;
    class StreamRelay;
    ImpairmentForwarder() = default;
    void run();

    int front_ = -1;
    int back_ = -1;
    int wake_[2] = {-1, -1};
    std::uint16_t front_port_ = 0;
    std::unique_ptr<Side> to_back_;
    std::unique_ptr<Side> to_front_;
    Impairment to_back_settings_;
    Impairment to_front_settings_;
    std::uint64_t seed_ = 0;
    std::unique_ptr<StreamRelay> streams_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace orbenvaile::testing
