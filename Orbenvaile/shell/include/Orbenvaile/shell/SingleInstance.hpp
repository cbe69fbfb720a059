// One running copy per user. The first copy holds an flock'd lock in the instance folder and
// listens on a local socket beside it; a later copy finds the lock taken, hands its arguments to
// the first over the socket and exits. Only a peer of our own uid is heard, at most 64 KiB, one
// valid UTF-8 URL a line, the message ended by an empty line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Orbenvaile::shell {

inline constexpr std::size_t maxForwardedBytes = 64 * 1024;

// $XDG_RUNTIME_DIR/orbenvaile, else orbenvaile-instance in $XDG_CACHE_HOME (or ~/.cache): places
// no other user can take first, as a shared /tmp would let them. Made 0700 when missing. None, with
// the reason in `why`, when it cannot be made or is not a folder of ours that only we can enter.
std::optional<std::filesystem::path> instanceFolder(const char* xdgRuntimeDir, const char* xdgCacheHome,
                                                    const char* home, uid_t uid, std::string& why);
// The same, with the cache and home folders of the environment.
std::optional<std::filesystem::path> instanceFolder(const char* xdgRuntimeDir, uid_t uid, std::string& why);

// The lock of the first copy; held until the object goes.
class InstanceLock {
public:
    // The lock when this is the first copy; none when another copy holds it or it cannot be
    // opened (`why` says which: empty when another copy holds it).
    static std::optional<InstanceLock> acquire(const std::filesystem::path& folder, std::string& why);
    InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    InstanceLock& operator=(InstanceLock&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    ~InstanceLock();

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_;
};

std::filesystem::path socketPath(const std::filesystem::path& folder);

// The message of a later copy: each argument that is one line, then an empty line.
std::string encodeArguments(const std::vector<std::string>& arguments);

bool isValidUtf8(std::string_view text);

// Reads a message as it arrives.
class ForwardReader {
public:
    enum class State { reading, complete, refused };
    // Takes the next bytes; refused once the message passes the limit. Bytes after the end are
    // ignored.
    State feed(std::string_view bytes);
    State state() const { return state_; }
    // The lines that are valid UTF-8 URLs with a scheme, in order (complete messages only).
    const std::vector<std::string>& urls() const { return urls_; }
    // How many lines were dropped as not UTF-8 or not URLs.
    int dropped() const { return dropped_; }

private:
    void line(std::string_view text);
    State state_ = State::reading;
    std::string pending_;
    std::size_t total_ = 0;
    std::vector<std::string> urls_;
    int dropped_ = 0;
};

// The later copy's side: sends the arguments and waits for the first copy to have read them.
// False, with the reason, when no copy answered within `timeout`.
bool forwardToRunning(const std::filesystem::path& folder, const std::vector<std::string>& arguments,
                      std::chrono::milliseconds timeout, std::string& why);

// The uid of the process at the other end of a connected local socket; none when unknown.
std::optional<uid_t> peerUid(int fd);

}  // namespace Orbenvaile::shell
