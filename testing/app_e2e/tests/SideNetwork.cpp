#include "SideNetwork.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>

namespace app_e2e {

namespace {

bool sh(const std::string& line) { return std::system(line.c_str()) == 0; }

int listenOn(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 64) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

// A unix socket under an abstract name (one of this thread's network namespace): listening, or
// connected to the one listening there.
int abstractSocket(const std::string& name, bool listen) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un at{};
    at.sun_family = AF_UNIX;
    if (fd < 0 || name.size() + 1 > sizeof at.sun_path) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    std::memcpy(at.sun_path + 1, name.data(), name.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    const bool ok = listen ? ::bind(fd, reinterpret_cast<sockaddr*>(&at), len) == 0 && ::listen(fd, 64) == 0
                           : ::connect(fd, reinterpret_cast<sockaddr*>(&at), len) == 0;
    if (!ok) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

SideNetwork::SideNetwork(int index) {
    const std::string net = "10.79." + std::to_string(index) + ".";
    address_ = net + "2";
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        why_ = "no pipe";
        return;
    }
    holder_ = ::fork();
    if (holder_ == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const char ok = ::unshare(CLONE_NEWNET) == 0 ? 1 : 0;
        [[maybe_unused]] auto n = ::write(ready[1], &ok, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char ok = 0;
    if (holder_ < 0 || ::read(ready[0], &ok, 1) != 1 || ok != 1) why_ = "no network namespace for a side";
    ::close(ready[0]);
    if (!why_.empty()) return;
    const std::string hubEnd = "side" + std::to_string(index);
    gateway_ = net + "1";
    if (!sh("ip addr replace " + std::string(kHubAddress) + "/32 dev lo && ip link add " + hubEnd +
            " type veth peer name eth0 netns " + std::to_string(holder_) + " && ip addr add " + net + "1/24 dev " +
            hubEnd + " && ip link set " + hubEnd + " up") ||
        !sh("nsenter --net=" + path().string() + " sh -c 'ip link set lo up && ip addr add " + address_ +
            "/24 dev eth0 && ip link set eth0 up && ip route add default via " + net + "1'"))
        why_ = "the side's link to the hub could not be made (ip from iproute2, veth, nsenter)";
}

SideNetwork::~SideNetwork() {
    if (holder_ > 0) {
        ::kill(holder_, SIGKILL);
        ::waitpid(holder_, nullptr, 0);
    }
}

bool SideNetwork::setLink(bool up) const {
    return sh("nsenter --net=" + path().string() + " sh -c '" +
              (up ? "ip link set eth0 up && ip route replace default via " + gateway_ : std::string("ip link set eth0 down")) +
              "'");
}

std::filesystem::path SideNetwork::path() const { return "/proc/" + std::to_string(holder_) + "/ns/net"; }

bool SideNetwork::setForwarding(bool on) {
    std::ofstream out("/proc/sys/net/ipv4/ip_forward");
    out << (on ? "1" : "0");
    out.flush();
    return static_cast<bool>(out);
}

LoopbackBridge::LoopbackBridge(const std::filesystem::path& side, const std::vector<std::uint16_t>& ports,
                               const std::vector<std::string>& abstractNames) {
    const int hub = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int there = ::open(side.c_str(), O_RDONLY | O_CLOEXEC);
    // The listening sockets stay in the namespace they were made in (abstract names included).
    if (hub >= 0 && there >= 0 && ::setns(there, CLONE_NEWNET) == 0) {
        for (const auto port : ports) {
            const int fd = listenOn(port);
            if (fd < 0) why_ = "port " + std::to_string(port) + " could not be served in the side";
            else listeners_.push_back({fd, port, {}});
        }
        for (const auto& name : abstractNames) {
            const int fd = abstractSocket(name, true);
            if (fd < 0) why_ = "@" + name + " could not be served in the side";
            else listeners_.push_back({fd, 0, name});
        }
        if (::setns(hub, CLONE_NEWNET) != 0) std::abort();  // the test would go on in the wrong network
    } else {
        why_ = "the side's namespace could not be entered";
    }
    if (hub >= 0) ::close(hub);
    if (there >= 0) ::close(there);
    wake_ = ::eventfd(0, EFD_CLOEXEC);
    if (why_.empty()) thread_ = std::thread([this] { loop(); });
}

LoopbackBridge::~LoopbackBridge() {
    stopping_ = true;
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    for (const auto& l : listeners_) ::close(l.fd);
    ::close(wake_);
}

void LoopbackBridge::loop() {
    // Each connection: the side's end and the hub's, and which way has ended.
    struct Pair {
        int fd[2];
        bool ended[2] = {false, false};
    };
    std::vector<Pair> pairs;
    while (!stopping_) {
        std::vector<pollfd> fds{{wake_, POLLIN, 0}};
        for (const auto& l : listeners_) fds.push_back({l.fd, POLLIN, 0});
        for (const auto& p : pairs)
            for (int i = 0; i < 2; ++i) fds.push_back({p.fd[i], static_cast<short>(p.ended[i] ? 0 : POLLIN), 0});
        if (::poll(fds.data(), fds.size(), 500) <= 0) continue;
        std::size_t at = 1;
        const std::size_t polled = pairs.size();  // those accepted now were not polled
        for (const auto& l : listeners_) {
            if (fds[at++].revents & POLLIN) {
                const int side = ::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC);
                const int hub = side < 0 ? -1 : l.abstract.empty() ? connectTo(l.port) : abstractSocket(l.abstract, false);
                if (side >= 0 && hub >= 0) pairs.push_back(Pair{{side, hub}});
                else if (side >= 0) ::close(side);
            }
        }
        for (std::size_t k = 0; k < polled; ++k) {
            Pair& p = pairs[k];
            for (int i = 0; i < 2; ++i, ++at) {
                if (!(fds[at].revents & (POLLIN | POLLHUP | POLLERR)) || p.ended[i]) continue;
                // Descriptors passed along (an X client's shared memory) go across with their bytes.
                char buffer[65536];
                alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
                iovec io{buffer, sizeof buffer};
                msghdr m{};
                m.msg_iov = &io;
                m.msg_iovlen = 1;
                m.msg_control = control;
                m.msg_controllen = sizeof control;
                const ssize_t n = ::recvmsg(p.fd[i], &m, MSG_CMSG_CLOEXEC);
                std::vector<int> passed;
                for (cmsghdr* c = n > 0 ? CMSG_FIRSTHDR(&m) : nullptr; c; c = CMSG_NXTHDR(&m, c))
                    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
                        for (std::size_t f = 0; f < (c->cmsg_len - CMSG_LEN(0)) / sizeof(int); ++f) {
                            int fd;
                            std::memcpy(&fd, CMSG_DATA(c) + f * sizeof(int), sizeof fd);
                            passed.push_back(fd);
                        }
                bool failed = n < 0;
                for (ssize_t sent = 0; n > 0 && sent < n && !failed;) {
                    iovec out{buffer + sent, static_cast<std::size_t>(n - sent)};
                    msghdr o{};
                    o.msg_iov = &out;
                    o.msg_iovlen = 1;
                    alignas(cmsghdr) char outControl[CMSG_SPACE(sizeof(int) * 16)];
                    if (sent == 0 && !passed.empty()) {
                        o.msg_control = outControl;
                        o.msg_controllen = CMSG_SPACE(sizeof(int) * passed.size());
                        cmsghdr* c = CMSG_FIRSTHDR(&o);
                        c->cmsg_level = SOL_SOCKET;
                        c->cmsg_type = SCM_RIGHTS;
                        c->cmsg_len = CMSG_LEN(sizeof(int) * passed.size());
                        std::memcpy(CMSG_DATA(c), passed.data(), sizeof(int) * passed.size());
                    }
                    const ssize_t w = ::sendmsg(p.fd[1 - i], &o, MSG_NOSIGNAL);
                    if (w <= 0) failed = true;
                    else sent += w;
                }
                for (const int fd : passed) ::close(fd);
                if (n == 0) {
                    p.ended[i] = true;
                    ::shutdown(p.fd[1 - i], SHUT_WR);
                }
                if (failed) p.ended[0] = p.ended[1] = true;
            }
        }
        std::erase_if(pairs, [](const Pair& p) {
            if (!(p.ended[0] && p.ended[1])) return false;
            ::close(p.fd[0]);
            ::close(p.fd[1]);
            return true;
        });
    }
    for (const auto& p : pairs) {
        ::close(p.fd[0]);
        ::close(p.fd[1]);
    }
}

std::vector<std::uint16_t> loopbackPorts(const std::string& text) {
    std::set<std::uint16_t> ports;
    static const std::regex url(R"(https?://127\.0\.0\.1:([0-9]+))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), url); it != std::sregex_iterator(); ++it)
        ports.insert(static_cast<std::uint16_t>(std::stoi((*it)[1].str())));
    return {ports.begin(), ports.end()};
}

}  // namespace app_e2e
