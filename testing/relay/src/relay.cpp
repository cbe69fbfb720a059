#include "orbenvaile/testing/relay.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include "orbenvaile/crypto/crypto.hpp"
#include "orbenvaile/model/bytes.hpp"
#include "orbenvaile/session/relay.hpp"
#include "orbenvaile/transport/datagram_seal.hpp"

namespace orbenvaile::testing {

namespace {

using Clock = std::chrono::steady_clock;
using Key32 = std::array<std::uint8_t, 32>;

constexpr std::size_t kRegistrationHeader = 4 + 32 + 2;
constexpr std::size_t kViewerPreamble = 4 + 32;
constexpr std::size_t kHostJoin = 4 + 16;
constexpr std::size_t kBindSize = 102;
constexpr std::size_t kRefreshSize = 66;
constexpr std::size_t kHeader = transport::kDatagramHeader;

std::uint64_t wall_ms() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

void set_non_blocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

bool same(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// The 16 bytes a notice carries for an address text: IPv4 as an IPv4-mapped IPv6 address.
std::array<std::uint8_t, 16> notice_address(const std::string& text) {
    std::array<std::uint8_t, 16> out{};
    in_addr v4{};
    if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        out[10] = out[11] = 0xFF;
        std::memcpy(out.data() + 12, &v4, 4);
    } else if (::inet_pton(AF_INET6, text.c_str(), out.data()) != 1) {
        throw std::invalid_argument("not an address: " + text);
    }
    return out;
}

}  // namespace

struct TestRelay::State {
    enum class Kind { Unknown, Host, HeldViewer, WaitingViewer, Spliced, Closing };
    struct Conn {
        int fd = -1;
        Kind kind = Kind::Unknown;
        Bytes in;
        Bytes out;
        std::string peer;
        std::uint64_t partner = 0;  // spliced with
        Key32 host{};               // registered under, for Host connections; asked for, for held viewers
        Clock::time_point held_until;  // a held viewer's
    };
    struct Registration {
        std::uint64_t conn = 0;
        crypto::Secret<32> notice_key;
        Clock::time_point next_keepalive;
    };
    struct Binding {
        Key32 host{};
        std::optional<sockaddr_in> viewer;
        std::optional<sockaddr_in> host_end;
        // The counters of the last bind and refresh taken: each end's must rise, so that a packet
        // replayed from elsewhere cannot move that end.
        std::optional<std::uint64_t> bind_counter;
        std::optional<std::uint64_t> refresh_counter;
    };

    TestRelayOptions options;
    std::mt19937_64 rng;
    crypto::Secret<32> secret;
    Key32 public_key{};
    int listener = -1;
    int udp = -1;
    int wake = -1;
    std::uint16_t port = 0;

    std::map<std::uint64_t, Conn> conns;
    std::uint64_t next_conn = 1;
    std::map<Key32, Registration> registrations;
    std::map<std::array<std::uint8_t, 16>, std::uint64_t> pending_joins;  // join id -> viewer conn
    std::map<std::uint64_t, Binding> bindings;                             // by session id

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Guarded by `mutex`:
    TestRelayCounts counts;
    std::vector<std::string> refusals;
    bool silent = false;
    bool stopping = false;
    std::optional<std::string> reported;

    std::thread thread;

    explicit State(TestRelayOptions o) : options(std::move(o)), rng(options.seed), reported(options.reported_viewer_address) {
        fill(secret.span());
        public_key = crypto::x25519_public(secret);
    }

    template <std::size_t N>
    void fill(std::span<std::uint8_t, N> out) {
        for (auto& b : out) b = static_cast<std::uint8_t>(rng());
    }
    template <class Change>
    void count(Change change) {
        std::lock_guard lock(mutex);
        change(counts);
        changed.notify_all();
    }

    // ---- Sockets ----

    void open_sockets() {
        for (int attempt = 0; attempt < 50; ++attempt) {
            listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in at{};
            at.sin_family = AF_INET;
            at.sin_port = htons(options.port);
            if (::inet_pton(AF_INET, options.listen_address.c_str(), &at.sin_addr) != 1)
                throw std::invalid_argument("not an IPv4 address: " + options.listen_address);
            // A relay brought back on its port finds the old connections' ends still waiting there (both
            // the old listener and the new one must allow that).
            const int one = 1;
            ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
            socklen_t len = sizeof at;
            if (::bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener, 64) != 0 ||
                ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len) != 0)
                throw std::runtime_error("the test relay cannot listen");
            udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            // Room for a keyframe's burst while this thread waits for a processor, as a relay
            // server's own set-up gives it.
            const int room = 4 << 20;
            ::setsockopt(udp, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
            if (::bind(udp, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) {
                port = ntohs(at.sin_port);
                set_non_blocking(listener);
                set_non_blocking(udp);
                wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
                return;
            }
            ::close(udp);
            ::close(listener);  // the UDP port was taken: another pair
            if (options.port != 0) break;
        }
        throw std::runtime_error("the test relay found no port free for both TCP and UDP");
    }

    void poke() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake, &one, sizeof one);
    }

    void close_conn(std::uint64_t id) {
        auto it = conns.find(id);
        if (it == conns.end()) return;
        Conn c = std::move(it->second);
        conns.erase(it);
        ::close(c.fd);
        if (c.kind == Kind::Host) {
            auto r = registrations.find(c.host);
            if (r != registrations.end() && r->second.conn == id) registrations.erase(r);
            count([n = registrations.size()](TestRelayCounts& counts) { counts.hosts = n; });
        }
        std::erase_if(pending_joins, [&](const auto& e) { return e.second == id; });
        if (c.partner != 0) close_conn(c.partner);
    }

    // Writes what is queued and then closes.
    void close_after_writing(Conn& c) { c.kind = Kind::Closing; }

    // ---- The loop ----

    void run() {
        for (;;) {
            {
                std::lock_guard lock(mutex);
                if (stopping) break;
            }
            send_keepalives();
            std::vector<pollfd> fds{{wake, POLLIN, 0}, {listener, POLLIN, 0}, {udp, POLLIN, 0}};
            std::vector<std::uint64_t> ids;
            for (auto& [id, c] : conns) {
                short events = c.kind == Kind::Closing ? 0 : POLLIN;
                if (!c.out.empty()) events |= POLLOUT;
                fds.push_back({c.fd, events, 0});
                ids.push_back(id);
            }
            if (::poll(fds.data(), fds.size(), 50) < 0) continue;
            if (fds[0].revents) {
                std::uint64_t n = 0;
                [[maybe_unused]] auto r = ::read(wake, &n, sizeof n);
            }
            if (fds[1].revents & POLLIN) accept_all();
            if (fds[2].revents & POLLIN) receive_datagrams();
            for (std::size_t i = 0; i < ids.size(); ++i) {
                if (!conns.contains(ids[i])) continue;
                const short re = fds[3 + i].revents;
                if (re & POLLOUT) flush(ids[i]);
                if (!conns.contains(ids[i])) continue;
                if (re & (POLLIN | POLLHUP | POLLERR)) read_conn(ids[i]);
            }
            release_held_viewers();
            // Connections that were to close once written out.
            std::vector<std::uint64_t> done;
            for (auto& [id, c] : conns)
                if (c.kind == Kind::Closing && c.out.empty()) done.push_back(id);
            for (auto id : done) close_conn(id);
        }
        for (auto& [id, c] : conns) ::close(c.fd);
        conns.clear();
    }

    void send_keepalives() {
        {
            std::lock_guard lock(mutex);
            if (silent) return;
        }
        const auto now = Clock::now();
        for (auto& [host, r] : registrations) {
            if (now < r.next_keepalive) continue;
            r.next_keepalive = now + std::chrono::milliseconds(options.keepalive_ms);
            auto c = conns.find(r.conn);
            if (c != conns.end()) c->second.out.push_back(0);
        }
    }

    void accept_all() {
        for (;;) {
            sockaddr_in peer{};
            socklen_t len = sizeof peer;
            const int fd = ::accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) return;
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
            Conn c;
            c.fd = fd;
            c.peer = text;
            conns.emplace(next_conn++, std::move(c));
        }
    }

    void flush(std::uint64_t id) {
        Conn& c = conns.at(id);
        while (!c.out.empty()) {
            const ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
                close_conn(id);
                return;
            }
            c.out.erase(c.out.begin(), c.out.begin() + n);
        }
    }

    void read_conn(std::uint64_t id) {
        std::uint8_t buffer[16384];
        Conn& c = conns.at(id);
        const ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
        if (n <= 0) {
            close_conn(id);
            return;
        }
        if (c.kind == Kind::Spliced) {
            Conn& partner = conns.at(c.partner);
            partner.out.insert(partner.out.end(), buffer, buffer + n);
            count([n](TestRelayCounts& counts) { counts.spliced_bytes += static_cast<std::uint64_t>(n); });
            return;
        }
        c.in.insert(c.in.end(), buffer, buffer + n);
        if (c.kind == Kind::Unknown) first_bytes(id);
    }

    void first_bytes(std::uint64_t id) {
        Conn& c = conns.at(id);
        if (c.in.size() < 4) return;
        const std::string magic(c.in.begin(), c.in.begin() + 4);
        if (magic == "QLH3") {
            if (c.in.size() < kRegistrationHeader) return;
            const std::size_t total = kRegistrationHeader + be::load<std::uint16_t>(c.in.data() + 36);
            if (c.in.size() < total) return;
            register_host(id, ByteView(c.in).first(total));
        } else if (magic == "QLV1") {
            if (c.in.size() < kViewerPreamble) return;
            viewer_arrives(id);
        } else if (magic == "QLA1") {
            if (c.in.size() < kHostJoin) return;
            host_joins(id);
        } else {
            close_conn(id);
        }
    }

    void refuse(std::uint64_t id, std::string why) {
        {
            std::lock_guard lock(mutex);
            refusals.push_back(std::move(why));
            ++counts.refused_registrations;
            changed.notify_all();
        }
        close_conn(id);
    }

    void register_host(std::uint64_t id, ByteView message) {
        auto opened = session::open_registration(secret, message);
        if (!opened.ok()) return refuse(id, opened.error());
        if (distance(opened->timestamp_ms, wall_ms()) > options.freshness_ms)
            return refuse(id, "the registration's time is not fresh");
        const Key32 host = opened->own_key_hash;
        // A host registers once: a new registration replaces the old connection.
        if (auto old = registrations.find(host); old != registrations.end()) close_conn(old->second.conn);
        Registration r;
        r.conn = id;
        fill(r.notice_key.span());
        r.next_keepalive = Clock::now() + std::chrono::milliseconds(options.keepalive_ms);
        session::Nonce12 nonce{};
        fill(std::span<std::uint8_t, 12>(nonce));
        const auto answer = session::seal_registration_answer(opened->seal_key, host, r.notice_key, nonce);
        Conn& c = conns.at(id);
        c.kind = Kind::Host;
        c.host = host;
        c.in.clear();
        c.out.insert(c.out.end(), answer.begin(), answer.end());
        registrations.insert_or_assign(host, std::move(r));
        count([hosts = registrations.size()](TestRelayCounts& n) {
            ++n.registrations;
            n.hosts = hosts;
        });
    }

    void viewer_arrives(std::uint64_t id) {
        Conn& c = conns.at(id);
        Key32 host{};
        std::copy_n(c.in.begin() + 4, 32, host.begin());
        c.in.erase(c.in.begin(), c.in.begin() + kViewerPreamble);
        if (!registrations.contains(host) && options.unknown_host_hold_ms > 0) {
            c.kind = Kind::HeldViewer;
            c.host = host;
            c.held_until = Clock::now() + std::chrono::milliseconds(options.unknown_host_hold_ms);
            return;
        }
        admit_viewer(id, host);
    }

    // Held viewers whose host has registered since go on; those held long enough are told no.
    void release_held_viewers() {
        const auto now = Clock::now();
        std::vector<std::uint64_t> ready;
        for (auto& [id, c] : conns)
            if (c.kind == Kind::HeldViewer && (registrations.contains(c.host) || now >= c.held_until)) ready.push_back(id);
        for (auto id : ready) admit_viewer(id, conns.at(id).host);
    }

    void admit_viewer(std::uint64_t id, const Key32& host) {
        Conn& c = conns.at(id);
        auto r = registrations.find(host);
        if (r == registrations.end()) {
            c.out.push_back(0);
            close_after_writing(c);
            count([](TestRelayCounts& n) { ++n.unknown_hosts; });
            return;
        }
        std::array<std::uint8_t, 16> join{};
        fill(std::span<std::uint8_t, 16>(join));
        std::string address = c.peer;
        {
            std::lock_guard lock(mutex);
            if (reported) address = *reported;
        }
        Bytes notice(session::kNoticeSize);
        notice[0] = 3;
        std::copy(join.begin(), join.end(), notice.begin() + 1);
        const auto where = notice_address(address);
        std::copy(where.begin(), where.end(), notice.begin() + 17);
        notice[33] = 0;
        const auto mac = session::notice_mac(r->second.notice_key, ByteView(notice).first(session::kNoticeMacOffset));
        std::copy(mac.begin(), mac.end(), notice.begin() + session::kNoticeMacOffset);
        c.kind = Kind::WaitingViewer;
        pending_joins[join] = id;
        Conn& h = conns.at(r->second.conn);
        h.out.insert(h.out.end(), notice.begin(), notice.end());
        count([](TestRelayCounts& n) { ++n.notices; });
    }

    void host_joins(std::uint64_t id) {
        Conn& c = conns.at(id);
        std::array<std::uint8_t, 16> join{};
        std::copy_n(c.in.begin() + 4, 16, join.begin());
        c.in.erase(c.in.begin(), c.in.begin() + kHostJoin);
        auto p = pending_joins.find(join);
        if (p == pending_joins.end()) return close_conn(id);
        const std::uint64_t viewer_id = p->second;
        pending_joins.erase(p);
        Conn& v = conns.at(viewer_id);
        c.kind = v.kind = Kind::Spliced;
        c.partner = viewer_id;
        v.partner = id;
        // Both ends are told they are joined; then what either side sent early goes across.
        v.out.push_back(1);
        c.out.push_back(1);
        v.out.insert(v.out.end(), c.in.begin(), c.in.end());
        c.out.insert(c.out.end(), v.in.begin(), v.in.end());
        c.in.clear();
        v.in.clear();
        count([](TestRelayCounts& n) { ++n.joins; });
    }

    // ---- Datagrams ----

    void receive_datagrams() {
        std::uint8_t buffer[65536];
        for (;;) {
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = ::recvfrom(udp, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) return;
            datagram(ByteView(buffer, static_cast<std::size_t>(n)), from);
        }
    }

    void send_to(ByteView packet, const sockaddr_in& to) {
        ::sendto(udp, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    static std::uint64_t counter(ByteView packet) { return be::u64(packet.data() + kHeader); }
    bool fresh(ByteView packet) const { return distance(counter(packet), wall_ms()) <= options.freshness_ms; }
    // Takes the packet's counter as the end's last when it is above the last one taken.
    static bool rises(std::optional<std::uint64_t>& last, ByteView packet) {
        if (last && counter(packet) <= *last) return false;
        last = counter(packet);
        return true;
    }

    void datagram(ByteView packet, const sockaddr_in& from) {
        if (packet.size() < kHeader) return;
        const auto kind = static_cast<transport::PacketClass>(packet[0]);
        const std::uint64_t session = be::u64(packet.data() + 1);
        const auto direction = static_cast<transport::Direction>(packet[9]);
        if (kind == transport::PacketClass::RelayBind && packet.size() == kBindSize &&
            direction == transport::Direction::FromViewer) {
            bind(packet, session, from);
        } else if (kind == transport::PacketClass::RelayRefresh && packet.size() == kRefreshSize &&
                   direction == transport::Direction::FromHost) {
            refresh(packet, session, from);
        } else if (kind == transport::PacketClass::Sealed && packet.size() >= transport::kSealOverhead) {
            forward(packet, session, direction, from);
        }
    }

    void bind(ByteView packet, std::uint64_t session, const sockaddr_in& from) {
        const ByteView ticket = packet.subspan(kHeader + 8, transport::kRelayTicket);
        for (const auto& [host, r] : registrations) {
            auto opened = session::open_relay_ticket(r.notice_key, session, ticket, wall_ms());
            if (!opened || !transport::path_packet_valid(packet, opened->bind_key.view()) || !fresh(packet)) continue;
            Binding& b = bindings[session];
            if (b.host != Key32{} && b.host != host) break;
            if (!rises(b.bind_counter, packet)) break;
            b.host = host;
            b.viewer = from;
            std::array<std::uint8_t, kHeader> bare{};
            std::copy_n(packet.begin(), kHeader, bare.begin());
            bare[0] = static_cast<std::uint8_t>(transport::PacketClass::BareAck);
            send_to(bare, from);
            count([](TestRelayCounts& n) { ++n.binds; });
            return;
        }
        count([](TestRelayCounts& n) { ++n.refused_binds; });
    }

    void refresh(ByteView packet, std::uint64_t session, const sockaddr_in& from) {
        Key32 host{};
        std::copy_n(packet.begin() + kHeader + 8, host.size(), host.begin());
        auto r = registrations.find(host);
        bool ok = r != registrations.end() && fresh(packet);
        if (ok) {
            const auto key = session::relay_refresh_key(r->second.notice_key, session);
            ok = transport::path_packet_valid(packet, key.view());
        }
        auto existing = bindings.find(session);
        if (ok && existing != bindings.end()) {
            const Binding& b = existing->second;
            if (b.host != Key32{} && b.host != host) ok = false;
            if (b.refresh_counter && counter(packet) <= *b.refresh_counter) ok = false;
        }
        if (!ok) {
            count([](TestRelayCounts& n) { ++n.refused_refreshes; });
            return;
        }
        Binding& b = bindings[session];
        b.host = host;
        b.host_end = from;
        b.refresh_counter = counter(packet);
        count([](TestRelayCounts& n) { ++n.refreshes; });
    }

    void forward(ByteView packet, std::uint64_t session, transport::Direction direction, const sockaddr_in& from) {
        auto b = bindings.find(session);
        const bool to_host = direction == transport::Direction::FromViewer;
        if (b == bindings.end() || !b->second.viewer || !b->second.host_end) {
            count([](TestRelayCounts& n) { ++n.dropped; });
            return;
        }
        const sockaddr_in& sender = to_host ? *b->second.viewer : *b->second.host_end;
        if (!same(sender, from)) {
            count([](TestRelayCounts& n) { ++n.dropped; });
            return;
        }
        send_to(packet, to_host ? *b->second.host_end : *b->second.viewer);
        count([to_host, size = packet.size()](TestRelayCounts& n) {
            ++(to_host ? n.to_host : n.to_viewer);
            n.forwarded_bytes += size;
        });
    }
};

TestRelay::TestRelay(TestRelayOptions options) : state_(std::make_unique<State>(std::move(options))) {
    state_->open_sockets();
    state_->thread = std::thread([s = state_.get()] { s->run(); });
}

TestRelay::~TestRelay() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->poke();
    state_->thread.join();
    ::close(state_->listener);
    ::close(state_->udp);
    ::close(state_->wake);
}

std::uint16_t TestRelay::port() const { return state_->port; }
std::array<std::uint8_t, 32> TestRelay::public_key() const { return state_->public_key; }

void TestRelay::set_silent(bool silent) {
    {
        std::lock_guard lock(state_->mutex);
        state_->silent = silent;
    }
    state_->poke();
}

void TestRelay::set_reported_viewer_address(std::optional<std::string> address) {
    if (address) (void)notice_address(*address);  // refused here rather than on the relay's thread
    std::lock_guard lock(state_->mutex);
    state_->reported = std::move(address);
}

TestRelayCounts TestRelay::counts() const {
    std::lock_guard lock(state_->mutex);
    return state_->counts;
}

std::vector<std::string> TestRelay::refusals() const {
    std::lock_guard lock(state_->mutex);
    return state_->refusals;
}

bool TestRelay::wait(const std::function<bool(const TestRelayCounts&)>& done, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, timeout, [&] { return done(state_->counts); });
}

}  // namespace orbenvaile::testing
