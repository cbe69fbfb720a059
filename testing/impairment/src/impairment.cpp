#include "orbenvaile/testing/impairment.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>

namespace orbenvaile::testing {

GilbertElliott GilbertElliott::with_mean(double mean_loss, double mean_burst) {
    GilbertElliott g;
    if (mean_loss <= 0.0) {
        g.enter = 0.0;
        return g;
    }
    mean_loss = std::min(mean_loss, 0.99);
    mean_burst = std::max(mean_burst, 1.0);
    g.leave = 1.0 / mean_burst;
    // Time in the bad state: enter / (enter + leave) = mean_loss.
    g.enter = g.leave * mean_loss / (1.0 - mean_loss);
    return g;
}

ImpairmentModel::ImpairmentModel(Impairment settings, std::uint64_t seed) : settings_(settings), random_(seed) {}

bool ImpairmentModel::chance(double p) {
    if (p <= 0.0) return false;
    // Always draw, so that one setting does not shift the choices of another.
    const double x = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
    return x < p;
}

ImpairmentModel::Decision ImpairmentModel::next() {
    Decision d;
    bool lost = chance(settings_.loss);
    if (settings_.bursts) {
        const auto& g = *settings_.bursts;
        bad_ = bad_ ? !chance(g.leave) : chance(g.enter);
        lost = chance(bad_ ? g.loss_bad : g.loss_good) || lost;
    }
    d.drop = lost;
    d.duplicate = chance(settings_.duplicate);
    d.hold = chance(settings_.reorder);
    std::int64_t delay = settings_.delay_us;
    if (settings_.jitter_us > 0) {
        const auto j = static_cast<std::int64_t>(settings_.jitter_us);
        delay += std::uniform_int_distribution<std::int64_t>(-j, j)(random_);
    }
    d.delay_us = static_cast<std::uint64_t>(std::max<std::int64_t>(delay, 0));
    return d;
}

namespace {

std::uint64_t now_us() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

int open_udp(const std::string& ip, std::uint16_t port, std::string* error) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return -1;
    }
    const int big = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, ip.c_str(), &a.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (error) *error = ip + ": " + std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

struct ImpairmentForwarder::Side {
    Side(Impairment settings, std::uint64_t seed) : model(settings, seed) {}

    struct Held {
        std::vector<std::uint8_t> bytes;
        std::uint64_t at = 0;
        std::uint64_t until = 0;
    };

    ImpairmentModel model;
    int socket = -1;  // sends from here
    sockaddr_in to{};
    bool has_to = false;
    std::multimap<std::pair<std::uint64_t, std::uint64_t>, std::vector<std::uint8_t>> queue;  // (time, order)
    std::uint64_t order = 0;
    std::optional<Held> held;
    mutable std::mutex mutex;
    ImpairmentCounts counts;

    void schedule(std::vector<std::uint8_t> bytes, std::uint64_t at) { queue.emplace(std::pair{at, order++}, std::move(bytes)); }

    void take(const std::uint8_t* data, std::size_t n, std::uint64_t now) {
        std::lock_guard lock(mutex);
        ++counts.received;
        const auto d = model.next();
        if (d.drop) {
            ++counts.dropped;
            return;
        }
        std::vector<std::uint8_t> bytes(data, data + n);
        const std::uint64_t at = now + d.delay_us;
        if (d.hold && !held) {
            ++counts.reordered;
            held = Held{std::move(bytes), at, now};
            held->until = now + model_hold_us;
            return;
        }
        if (d.duplicate) {
            ++counts.duplicated;
            schedule(bytes, at);
        }
        schedule(std::move(bytes), at);
        if (held) {  // the held one leaves right after this one
            schedule(std::move(held->bytes), std::max(at, held->at));
            held.reset();
        }
    }

    std::optional<std::uint64_t> next_at() const {
        std::optional<std::uint64_t> next;
        if (!queue.empty()) next = queue.begin()->first.first;
        if (held && (!next || held->until < *next)) next = held->until;
        return next;
    }

    void release(std::uint64_t now) {
        if (held && held->until <= now) {
            schedule(std::move(held->bytes), std::max(now, held->at));
            held.reset();
        }
        while (!queue.empty() && queue.begin()->first.first <= now) {
            auto node = queue.extract(queue.begin());
            if (!has_to) continue;
            {
                std::lock_guard lock(mutex);
                ++counts.forwarded;
            }
            ::sendto(socket, node.mapped().data(), node.mapped().size(), 0, reinterpret_cast<const sockaddr*>(&to),
                     sizeof to);
        }
    }

    std::uint64_t model_hold_us = 1'000;
};

std::unique_ptr<ImpairmentForwarder> ImpairmentForwarder::start(const std::string& front_ip, std::uint16_t front_port,
                                                                const std::string& back_ip, std::uint16_t back_port,
                                                                Impairment to_back, Impairment to_front,
                                                                std::uint64_t seed, std::string* error) {
    std::unique_ptr<ImpairmentForwarder> f(new ImpairmentForwarder());
    f->front_ = open_udp(front_ip, front_port, error);
    if (f->front_ < 0) return nullptr;
    f->back_ = open_udp(front_ip, 0, error);
    if (f->back_ < 0) return nullptr;
    if (::pipe2(f->wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
        if (error) *error = std::strerror(errno);
        return nullptr;
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(f->front_, reinterpret_cast<sockaddr*>(&bound), &len);
    f->front_port_ = ntohs(bound.sin_port);

    // The two directions draw from streams of their own, both fixed by the one seed.
    f->to_back_ = std::make_unique<Side>(to_back, seed * 2 + 1);
    f->to_back_->model_hold_us = to_back.reorder_hold_us;
    f->to_back_->socket = f->back_;
    f->to_back_->to.sin_family = AF_INET;
    f->to_back_->to.sin_port = htons(back_port);
    if (::inet_pton(AF_INET, back_ip.c_str(), &f->to_back_->to.sin_addr) != 1) {
        if (error) *error = "not an address: " + back_ip;
        return nullptr;
    }
    f->to_back_->has_to = true;
    f->to_front_ = std::make_unique<Side>(to_front, seed * 2 + 2);
    f->to_front_->model_hold_us = to_front.reorder_hold_us;
    f->to_front_->socket = f->front_;
    f->thread_ = std::thread([raw = f.get()] { raw->run(); });
    return f;
}

ImpairmentForwarder::~ImpairmentForwarder() {
    stopping_ = true;
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (int fd : {front_, back_, wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
}

ImpairmentCounts ImpairmentForwarder::counts(Direction direction) const {
    const Side& side = direction == Direction::ToBack ? *to_back_ : *to_front_;
    std::lock_guard lock(side.mutex);
    return side.counts;
}

void ImpairmentForwarder::run() {
    std::vector<std::uint8_t> buffer(65536);
    while (!stopping_) {
        std::uint64_t now = now_us();
        std::optional<std::uint64_t> next;
        for (Side* side : {to_back_.get(), to_front_.get()}) {
            std::lock_guard lock(side->mutex);
            if (auto at = side->next_at(); at && (!next || *at < *next)) next = at;
        }
        timespec timeout{};
        timespec* wait = nullptr;
        if (next) {
            const std::uint64_t us = *next > now ? *next - now : 0;
            timeout.tv_sec = static_cast<time_t>(us / 1'000'000);
            timeout.tv_nsec = static_cast<long>((us % 1'000'000) * 1000);
            wait = &timeout;
        }
        pollfd fds[3] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        ::ppoll(fds, 3, wait, nullptr);
        now = now_us();
        if (fds[0].revents & POLLIN) {
            for (;;) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n = ::recvfrom(front_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &len);
                if (n < 0) break;
                {
                    std::lock_guard lock(to_front_->mutex);
                    to_front_->to = from;
                    to_front_->has_to = true;
                }
                to_back_->take(buffer.data(), static_cast<std::size_t>(n), now);
            }
        }
        if (fds[1].revents & POLLIN) {
            for (;;) {
                const ssize_t n = ::recv(back_, buffer.data(), buffer.size(), 0);
                if (n < 0) break;
                to_front_->take(buffer.data(), static_cast<std::size_t>(n), now);
            }
        }
        for (Side* side : {to_back_.get(), to_front_.get()}) side->release(now);
    }
}

}  // namespace orbenvaile::testing
