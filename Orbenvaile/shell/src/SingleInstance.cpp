#include "Orbenvaile/shell/SingleInstance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace Orbenvaile::shell {

namespace fs = std::filesystem;

namespace {

// A folder that is ours, not a link, and closed to everyone else.
bool ownedPrivateFolder(const fs::path& path, uid_t uid, std::string& why) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        why = path.string() + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        why = path.string() + " is not a folder";
        return false;
    }
    if (st.st_uid != uid) {
        why = path.string() + " belongs to someone else";
        return false;
    }
    if ((st.st_mode & 077) != 0) {
        why = path.string() + " is open to others";
        return false;
    }
    return true;
}

}  // namespace

std::optional<fs::path> instanceFolder(const char* xdgRuntimeDir, const char* xdgCacheHome, const char* home,
                                       uid_t uid, std::string& why) {
    const auto absolute = [](const char* p) { return p != nullptr && *p == '/'; };
    fs::path folder;
    if (absolute(xdgRuntimeDir)) {
        folder = fs::path(xdgRuntimeDir) / "orbenvaile";
    } else {
        fs::path cache;
        if (absolute(xdgCacheHome)) {
            cache = xdgCacheHome;
        } else if (absolute(home)) {
            cache = fs::path(home) / ".cache";
        } else {
            why = "neither XDG_RUNTIME_DIR, XDG_CACHE_HOME nor HOME names a folder";
            return std::nullopt;
        }
        std::error_code error;
        fs::create_directories(cache, error);
        folder = cache / "orbenvaile-instance";
    }
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        why = folder.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (!ownedPrivateFolder(folder, uid, why)) return std::nullopt;
    return folder;
}

std::optional<fs::path> instanceFolder(const char* xdgRuntimeDir, uid_t uid, std::string& why) {
    return instanceFolder(xdgRuntimeDir, std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"), uid, why);
}

std::optional<InstanceLock> InstanceLock::acquire(const fs::path& folder, std::string& why) {
    const fs::path path = folder / "lock";
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        why = path.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(fd);
        why = e == EWOULDBLOCK ? std::string() : path.string() + ": " + std::strerror(e);
        return std::nullopt;
    }
    return InstanceLock(fd);
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

fs::path socketPath(const fs::path& folder) { return folder / "socket"; }

std::string encodeArguments(const std::vector<std::string>& arguments) {
    std::string out;
    for (const auto& a : arguments) {
        if (a.empty() || a.find('\n') != std::string::npos || a.find('\r') != std::string::npos) continue;
        if (out.size() + a.size() + 2 > maxForwardedBytes) break;
        out += a;
        out += '\n';
    }
    out += '\n';
    return out;
}

bool isValidUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        int n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;
        for (int k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n + 1;
    }
    return true;
}

namespace {

// A URL as far as this channel cares: a scheme (a letter, then letters, digits, "+", "-", ".")
// and ":", no spaces or control characters anywhere.
bool looksLikeUrl(std::string_view s) {
    const auto colon = s.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    if (!std::isalpha(static_cast<unsigned char>(s[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = s[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F) return false;
    }
    return true;
}

}  // namespace

ForwardReader::State ForwardReader::feed(std::string_view bytes) {
    if (state_ != State::reading) return state_;
    for (char c : bytes) {
        if (++total_ > maxForwardedBytes) {
            state_ = State::refused;
            urls_.clear();
            return state_;
        }
        if (c != '\n') {
            pending_ += c;
            continue;
        }
        if (pending_.empty()) {
            state_ = State::complete;
            return state_;
        }
        line(pending_);
        pending_.clear();
    }
    return state_;
}

void ForwardReader::line(std::string_view text) {
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (isValidUtf8(text) && looksLikeUrl(text)) {
        urls_.emplace_back(text);
    } else {
        ++dropped_;
    }
}

std::optional<uid_t> peerUid(int fd) {
    struct ucred cred {};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return std::nullopt;
    return cred.uid;
}

bool forwardToRunning(const fs::path& folder, const std::vector<std::string>& arguments,
                      std::chrono::milliseconds timeout, std::string& why) {
    const fs::path path = socketPath(folder);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.string().size() >= sizeof addr.sun_path) {
        why = "the socket path is too long";
        return false;
    }
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::string message = encodeArguments(arguments);
    // The first copy may hold the lock a moment before it listens: try again until the deadline.
    while (true) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            why = std::strerror(errno);
            return false;
        }
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            // The first copy must be ours too.
            const auto uid = peerUid(fd);
            if (!uid || *uid != ::getuid()) {
                ::close(fd);
                why = "the running copy belongs to someone else";
                return false;
            }
            std::size_t sent = 0;
            while (sent < message.size()) {
                const ssize_t n = ::send(fd, message.data() + sent, message.size() - sent, MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += static_cast<std::size_t>(n);
            }
            // The first copy answers by closing once it has read the message.
            bool answered = false;
            while (std::chrono::steady_clock::now() < deadline) {
                pollfd p{fd, POLLIN, 0};
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (::poll(&p, 1, static_cast<int>(std::max<long>(1, left.count()))) <= 0) continue;
                char buf[64];
                const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    answered = sent == message.size();
                    break;
                }
            }
            ::close(fd);
            if (!answered) why = "the running copy did not read the message";
            return answered;
        }
        const int e = errno;
        ::close(fd);
        if (std::chrono::steady_clock::now() >= deadline) {
            why = std::string("no running copy answers: ") + std::strerror(e);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace Orbenvaile::shell
