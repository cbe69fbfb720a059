#include "orbenvaile/testing/impairment.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <list>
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

// Stream connections joined front to back. Each direction keeps its chunks in arrival order with
// the time each may leave: its own delay draw, but never before the chunk ahead of it.
class ImpairmentForwarder::StreamRelay {
public:
    StreamRelay(int listener, sockaddr_in back, const Impairment& to_back, const Impairment& to_front,
                std::uint64_t seed)
        : listener_(listener), back_(back), to_back_(to_back), to_front_(to_front), random_(seed) {
        if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
        thread_ = std::thread([this] { run(); });
    }
    ~StreamRelay() {
        stopping_ = true;
        if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
        if (thread_.joinable()) thread_.join();
        for (Joined& j : joined_) close_both(j);
        for (int fd : {listener_, wake_[0], wake_[1]})
            if (fd >= 0) ::close(fd);
    }
    StreamRelay(const StreamRelay&) = delete;
    StreamRelay& operator=(const StreamRelay&) = delete;

    std::uint64_t carried() const { return carried_; }

private:
    struct Chunk {
        std::uint64_t at = 0;
        std::vector<std::uint8_t> bytes;  // none: the sender finished its side
    };
    struct Way {
        int from = -1;
        int to = -1;
        const Impairment* settings = nullptr;
        std::deque<Chunk> waiting;
        std::vector<std::uint8_t> out;
        std::size_t out_at = 0;
        std::uint64_t last_leave = 0;
        bool read_done = false;
        bool end_due = false;  // the end leaves once `out` is written
        bool ended = false;
    };
    struct Joined {
        int front = -1;
        int back = -1;
        Way to_back;
        Way to_front;
        bool dead = false;
    };

    static void close_both(Joined& j) {
        for (int fd : {j.front, j.back})
            if (fd >= 0) ::close(fd);
        j.front = j.back = -1;
    }

    std::uint64_t leave_at(Way& w, std::uint64_t now) {
        std::int64_t delay = w.settings->delay_us;
        if (w.settings->jitter_us > 0) {
            const auto j = static_cast<std::int64_t>(w.settings->jitter_us);
            delay += std::uniform_int_distribution<std::int64_t>(-j, j)(random_);
        }
        w.last_leave = std::max(w.last_leave, now + static_cast<std::uint64_t>(std::max<std::int64_t>(delay, 0)));
        return w.last_leave;
    }

    void accept_all() {
        for (;;) {
            const int front = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (front < 0) return;
            const int back = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // On loopback the connect is answered at once; the socket goes non-blocking after it.
            if (back < 0 || ::connect(back, reinterpret_cast<const sockaddr*>(&back_), sizeof back_) != 0) {
                ::close(front);
                if (back >= 0) ::close(back);
                continue;
            }
            ::fcntl(back, F_SETFL, ::fcntl(back, F_GETFL) | O_NONBLOCK);
            const int one = 1;
            ::setsockopt(front, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            ::setsockopt(back, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            Joined& j = joined_.emplace_back();
            j.front = front;
            j.back = back;
            j.to_back.from = j.to_front.to = front;
            j.to_back.to = j.to_front.from = back;
            j.to_back.settings = &to_back_;
            j.to_front.settings = &to_front_;
            ++carried_;
        }
    }

    void read_side(Way& w, Joined& j, std::uint64_t now, std::vector<std::uint8_t>& buffer) {
        for (;;) {
            const ssize_t n = ::recv(w.from, buffer.data(), buffer.size(), 0);
            if (n > 0) {
                w.waiting.push_back(Chunk{leave_at(w, now), {buffer.begin(), buffer.begin() + n}});
                continue;
            }
            if (n == 0) {
                w.read_done = true;
                w.waiting.push_back(Chunk{leave_at(w, now), {}});
            } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                j.dead = true;
            }
            return;
        }
    }

    void release_and_write(Way& w, Joined& j, std::uint64_t now) {
        while (!w.waiting.empty() && w.waiting.front().at <= now) {
            Chunk& c = w.waiting.front();
            if (c.bytes.empty()) w.end_due = true;
            else w.out.insert(w.out.end(), c.bytes.begin(), c.bytes.end());
            w.waiting.pop_front();
        }
        while (w.out_at < w.out.size()) {
            const ssize_t n = ::send(w.to, w.out.data() + w.out_at, w.out.size() - w.out_at, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) j.dead = true;
                break;
            }
            w.out_at += static_cast<std::size_t>(n);
        }
        if (w.out_at == w.out.size()) {
            w.out.clear();
            w.out_at = 0;
            if (w.end_due && !w.ended) {
                ::shutdown(w.to, SHUT_WR);
                w.ended = true;
            }
        }
    }

    void run() {
        std::vector<std::uint8_t> buffer(65536);
        std::vector<pollfd> fds;
        while (!stopping_) {
            std::uint64_t now = now_us();
            std::optional<std::uint64_t> next;
            fds.clear();
            fds.push_back({listener_, POLLIN, 0});
            fds.push_back({wake_[0], POLLIN, 0});
            for (Joined& j : joined_) {
                for (Way* w : {&j.to_back, &j.to_front})
                    if (!w->waiting.empty() && (!next || w->waiting.front().at < *next)) next = w->waiting.front().at;
                const short front_events = static_cast<short>((j.to_back.read_done ? 0 : POLLIN) |
                                                              (j.to_front.out.empty() ? 0 : POLLOUT));
                const short back_events = static_cast<short>((j.to_front.read_done ? 0 : POLLIN) |
                                                             (j.to_back.out.empty() ? 0 : POLLOUT));
                fds.push_back({j.front, front_events, 0});
                fds.push_back({j.back, back_events, 0});
            }
            int timeout = -1;
            if (next) timeout = *next > now ? static_cast<int>((*next - now + 999) / 1000) : 0;
            ::poll(fds.data(), fds.size(), timeout);
            now = now_us();
            if (fds[0].revents & POLLIN) accept_all();
            std::size_t i = 2;
            for (Joined& j : joined_) {
                if (i + 1 >= fds.size()) break;  // joined in this round: polled from the next one on
                const short front = fds[i++].revents;
                const short back = fds[i++].revents;
                if ((front & (POLLIN | POLLHUP | POLLERR)) && !j.to_back.read_done) read_side(j.to_back, j, now, buffer);
                if ((back & (POLLIN | POLLHUP | POLLERR)) && !j.to_front.read_done) read_side(j.to_front, j, now, buffer);
            }
            for (Joined& j : joined_) {
                release_and_write(j.to_back, j, now);
                release_and_write(j.to_front, j, now);
            }
            for (auto it = joined_.begin(); it != joined_.end();) {
                const bool finished = it->to_back.ended && it->to_front.ended;
                if (it->dead || finished) {
                    close_both(*it);
                    it = joined_.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }

    int listener_ = -1;
    int wake_[2] = {-1, -1};
    sockaddr_in back_{};
    Impairment to_back_;
    Impairment to_front_;
    std::mt19937_64 random_;
    std::list<Joined> joined_;
    std::atomic<std::uint64_t> carried_{0};
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

std::uint16_t ImpairmentForwarder::carry_stream(const std::string& front_ip, const std::string& back_ip,
                                                std::uint16_t back_port, std::string* error) {
    if (streams_) {
        if (error) *error = "already carrying streams";
        return 0;
    }
    sockaddr_in back{};
    back.sin_family = AF_INET;
    back.sin_port = htons(back_port);
    if (::inet_pton(AF_INET, back_ip.c_str(), &back.sin_addr) != 1) {
        if (error) *error = "not an address: " + back_ip;
        return 0;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error) *error = std::strerror(errno);
        return 0;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    if (::inet_pton(AF_INET, front_ip.c_str(), &a.sin_addr) != 1 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0) {
        if (error) *error = front_ip + ": " + std::strerror(errno);
        ::close(fd);
        return 0;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    // A stream of its own, so that carrying a stream does not shift the datagrams' choices.
    streams_ = std::make_unique<StreamRelay>(fd, back, to_back_settings_, to_front_settings_, seed_ * 2 + 3);
    return ntohs(a.sin_port);
}

std::uint64_t ImpairmentForwarder::streams_carried() const { return streams_ ? streams_->carried() : 0; }

std::unique_ptr<ImpairmentForwarder> ImpairmentForwarder::start(const std::string& front_ip, std::uint16_t front_port,
                                                                const std::string& back_ip, std::uint16_t back_port,
                                                                Impairment to_back, Impairment to_front,
                                                                std::uint64_t seed, std::string* error) {
    std::unique_ptr<ImpairmentForwarder> f(new ImpairmentForwarder());
    f->to_back_settings_ = to_back;
    f->to_front_settings_ = to_front;
    f->seed_ = seed;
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
    streams_.reset();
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
