// The forwarder's choices by seed, and datagrams through it on loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include "orbenvaile/testing/impairment.hpp"

namespace orbenvaile::testing {
namespace {

struct Tally {
    int dropped = 0;
    int held = 0;
    int duplicated = 0;
    int longest_loss_run = 0;
    int loss_runs = 0;
};

Tally tally(const Impairment& settings, std::uint64_t seed, int n) {
    ImpairmentModel model(settings, seed);
    Tally t;
    int run = 0;
    for (int i = 0; i < n; ++i) {
        const auto d = model.next();
        t.dropped += d.drop;
        t.held += d.hold;
        t.duplicated += d.duplicate;
        if (d.drop) {
            if (run++ == 0) ++t.loss_runs;
            t.longest_loss_run = std::max(t.longest_loss_run, run);
        } else {
            run = 0;
        }
    }
    return t;
}

TEST(ImpairmentModel, RatesFollowTheSettingsAndTheSeedFixesTheChoices) {
    constexpr int n = 200'000;
    Impairment independent;
    independent.loss = 0.05;
    independent.reorder = 0.02;
    independent.duplicate = 0.01;
    const Tally a = tally(independent, 7, n);
    EXPECT_NEAR(a.dropped / double(n), 0.05, 0.003);
    EXPECT_NEAR(a.held / double(n), 0.02, 0.002);
    EXPECT_NEAR(a.duplicated / double(n), 0.01, 0.002);
    const Tally again = tally(independent, 7, n);
    EXPECT_EQ(a.dropped, again.dropped);
    EXPECT_EQ(a.held, again.held);
    EXPECT_NE(a.dropped, tally(independent, 8, n).dropped);

    // The same mean loss in bursts of about 4: fewer, longer runs.
    Impairment bursty;
    bursty.bursts = GilbertElliott::with_mean(0.05, 4.0);
    const Tally b = tally(bursty, 7, n);
    EXPECT_NEAR(b.dropped / double(n), 0.05, 0.01);
    EXPECT_NEAR(b.dropped / double(b.loss_runs), 4.0, 0.5);
    EXPECT_LT(b.loss_runs, a.loss_runs / 3);
    EXPECT_GT(b.longest_loss_run, a.longest_loss_run);
}

TEST(ImpairmentModel, DelayWithJitterStaysWithinItsBounds) {
    Impairment s;
    s.delay_us = 2'000;
    s.jitter_us = 500;
    ImpairmentModel model(s, 1);
    std::uint64_t low = UINT64_MAX, high = 0;
    for (int i = 0; i < 10'000; ++i) {
        const auto d = model.next();
        low = std::min(low, d.delay_us);
        high = std::max(high, d.delay_us);
    }
    EXPECT_GE(low, 1'500u);
    EXPECT_LE(high, 2'500u);
    EXPECT_LT(low, 1'600u);
    EXPECT_GT(high, 2'400u);
}

int bound_udp(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    timeval tv{0, 50'000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Datagrams go both ways through the forwarder; with loss only on the way back some are missing.
TEST(ImpairmentForwarder, CarriesBothWaysAndImpairsEachOnItsOwn) {
    std::uint16_t back_port = 0;
    const int back = bound_udp(back_port);
    Impairment lossy;
    lossy.loss = 0.5;
    std::string error;
    auto f = ImpairmentForwarder::start("127.0.0.1", 0, "127.0.0.1", back_port, {}, lossy, 3, &error);
    ASSERT_TRUE(f) << error;
    std::uint16_t front_port = 0;
    const int front = bound_udp(front_port);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(f->front_port());

    sockaddr_in reply_to{};
    socklen_t len = sizeof reply_to;
    int returned = 0;
    for (int i = 0; i < 100; ++i) {
        const std::uint8_t out[2] = {static_cast<std::uint8_t>(i), 0xAB};
        ASSERT_EQ(::sendto(front, out, 2, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 2);
        std::uint8_t in[16];
        ASSERT_EQ(::recvfrom(back, in, sizeof in, 0, reinterpret_cast<sockaddr*>(&reply_to), &len), 2) << i;
        EXPECT_EQ(in[0], i);
        ASSERT_EQ(::sendto(back, in, 2, 0, reinterpret_cast<sockaddr*>(&reply_to), len), 2);
        if (::recv(front, in, sizeof in, 0) == 2) ++returned;
    }
    EXPECT_EQ(f->counts(ImpairmentForwarder::Direction::ToBack).forwarded, 100u);
    const auto back_counts = f->counts(ImpairmentForwarder::Direction::ToFront);
    EXPECT_EQ(back_counts.received, 100u);
    EXPECT_EQ(back_counts.dropped + back_counts.forwarded, 100u);
    EXPECT_EQ(returned, static_cast<int>(back_counts.forwarded));
    EXPECT_GT(back_counts.dropped, 30u);
    ::close(front);
    ::close(back);
}

int listening_tcp(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

int connected_tcp(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads until `want` bytes or the end of the stream, waiting at most `deadline` for each read.
std::vector<std::uint8_t> read_some(int fd, std::size_t want, std::chrono::milliseconds deadline) {
    std::vector<std::uint8_t> got;
    std::uint8_t buffer[4096];
    while (got.size() < want) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(deadline.count())) != 1) break;
        const ssize_t n = ::recv(fd, buffer, std::min(sizeof buffer, want - got.size()), 0);
        if (n <= 0) break;
        got.insert(got.end(), buffer, buffer + n);
    }
    return got;
}

// A stream through the forwarder keeps every byte in order however much the delays vary, takes at
// least the delay each way, and ends on each side when the other side ends.
TEST(ImpairmentForwarder, CarriesStreamsInOrderAndLateByTheDelay) {
    std::uint16_t back_port = 0;
    const int listener = listening_tcp(back_port);
    Impairment slow;
    slow.delay_us = 30'000;
    slow.jitter_us = 25'000;
    slow.loss = 0.5;  // a stream loses nothing
    std::string error;
    auto f = ImpairmentForwarder::start("127.0.0.1", 0, "127.0.0.1", 9, slow, slow, 5, &error);
    ASSERT_TRUE(f) << error;
    const std::uint16_t front_port = f->carry_stream("127.0.0.1", "127.0.0.1", back_port, &error);
    ASSERT_NE(front_port, 0) << error;

    const int front = connected_tcp(front_port);
    ASSERT_GE(front, 0);
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5'000), 1) << "the forwarder did not connect to the back";
    const int back = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(back, 0);

    // Many small writes, each drawing its own delay: none may overtake another.
    std::vector<std::uint8_t> sent(3000);
    std::iota(sent.begin(), sent.end(), std::uint8_t{0});
    for (std::size_t at = 0; at < sent.size(); at += 100) {
        ASSERT_EQ(::send(front, sent.data() + at, 100, 0), 100);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(read_some(back, sent.size(), std::chrono::seconds(5)), sent);
    EXPECT_EQ(f->streams_carried(), 1u);

    // One byte there and back takes at least both delays' floor (30 - 25 ms each way).
    const auto start = std::chrono::steady_clock::now();
    const std::uint8_t ping = 0x5A;
    ASSERT_EQ(::send(back, &ping, 1, 0), 1);
    ASSERT_EQ(read_some(front, 1, std::chrono::seconds(5)), std::vector<std::uint8_t>{ping});
    ASSERT_EQ(::send(front, &ping, 1, 0), 1);
    ASSERT_EQ(read_some(back, 1, std::chrono::seconds(5)), std::vector<std::uint8_t>{ping});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));

    // The front ends: the back reads the end after the rest.
    ASSERT_EQ(::send(front, "end", 3, 0), 3);
    ::shutdown(front, SHUT_WR);
    const auto tail = read_some(back, 10, std::chrono::seconds(5));
    EXPECT_EQ(std::string(tail.begin(), tail.end()), "end");
    ::close(back);
    EXPECT_TRUE(read_some(front, 1, std::chrono::seconds(5)).empty()) << "the front was not ended";
    ::close(front);
    ::close(listener);
}

}  // namespace
}  // namespace orbenvaile::testing
