#include "OrbenvaileEngine/platform/SecretFiles.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "OrbenvaileEngine/platform/UserFolders.hpp"

namespace OrbenvaileEngine::platform {

namespace {

[[noreturn]] void fail(const char* what, int error) {
    throw PlatformError{PlatformError::Failed{std::string("secret files: ") + what + ": " + std::strerror(error)}};
}

std::string hexName(std::string_view name) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(name.size() * 2);
    for (unsigned char c : name) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Makes each missing folder of `folder` with mode 0700 and checks that nobody else owns or can
// write it: a planted item would be taken as this computer's own secret.
void makeFolders(const std::filesystem::path& folder) {
    if (auto problem = makeProgramFolder(folder)) throw PlatformError{PlatformError::Failed{"secret files: " + *problem}};
}

void checkFolder(const std::filesystem::path& folder) {
    if (auto problem = programFolderProblem(folder))
        throw PlatformError{PlatformError::Failed{"secret files: " + *problem}};
}

void writeAll(int fd, const SecretBytes& value) {
    std::size_t done = 0;
    while (done < value.size()) {
        const ssize_t n = ::write(fd, value.data() + done, value.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw errno == 0 ? EIO : errno;
        done += static_cast<std::size_t>(n);
    }
}

void syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail("cannot open the folder", errno);
    const int rc = ::fsync(fd);
    const int error = errno;
    ::close(fd);
    if (rc != 0) fail("cannot flush the folder", error);
}

}  // namespace

namespace {

// A plain service name is its own folder; anything that could leave `root` goes in hex.
std::string serviceFolder(const std::string& service) {
    const bool plain = !service.empty() && service != "." && service != ".." &&
                       service.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-") ==
                           std::string::npos;
    return plain ? service : "hex-" + hexName(service);
}

}  // namespace

SecretFileStore::SecretFileStore(std::filesystem::path root, std::string service)
    : folder_(std::move(root) / serviceFolder(service)) {}

std::optional<std::filesystem::path> SecretFileStore::standardRoot(const char* xdgDataHome, const char* home) {
    std::filesystem::path base;
    if (xdgDataHome != nullptr && xdgDataHome[0] == '/') {
        base = xdgDataHome;
    } else if (home != nullptr && home[0] == '/') {
        base = std::filesystem::path(home) / ".local" / "share";
    } else {
        return std::nullopt;
    }
    return base / "orbenvaile" / "secrets";
}

std::filesystem::path SecretFileStore::itemPath(std::string_view name) const {
    // An empty name would name the folder itself.
    if (name.empty()) {
        throw PlatformError{PlatformError::Failed{"secret files: an item needs a name"}};
    }
    return folder_ / hexName(name);
}

std::vector<std::string> SecretFileStore::names() const {
    checkFolder(folder_);
    std::vector<std::string> out;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder_, error);
    if (error) {
        if (error == std::errc::no_such_file_or_directory) return out;
        fail("cannot read the folder", error.value());
    }
    try {
        for (const auto& entry : entries) {
            // Items only: an even run of lower-case hex digits; temporary files and strangers pass by.
            const std::string file = entry.path().filename().string();
            if (file.empty() || file.size() % 2 != 0 || file.find_first_not_of("0123456789abcdef") != std::string::npos)
                continue;
            std::string name;
            for (std::size_t i = 0; i < file.size(); i += 2)
                name.push_back(static_cast<char>(std::stoi(file.substr(i, 2), nullptr, 16)));
            out.push_back(std::move(name));
        }
    } catch (const std::filesystem::filesystem_error& e) {
        fail("cannot read the folder", e.code().value());
    }
    return out;
}

std::optional<SecretBytes> SecretFileStore::load(std::string_view name) {
    const auto path = itemPath(name);
    checkFolder(folder_);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return std::nullopt;
        fail("cannot open the item", errno);
    }
    SecretBytes bytes;
    std::uint8_t chunk[4096];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n == 0) break;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            fail("cannot read the item", error);
        }
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    return bytes;
}

void SecretFileStore::save(std::string_view name, const SecretBytes& value) {
    makeFolders(folder_);
    const auto path = itemPath(name);
    // The temporary name ends in ".tmp-XXXXXX": never a hex item name, so loads pass it by.
    std::string temp = path.string() + ".tmp-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) fail("cannot make a temporary file", errno);
    try {
        writeAll(fd, value);
        if (::fsync(fd) != 0) throw errno;
    } catch (int error) {
        ::close(fd);
        ::unlink(temp.c_str());
        fail("cannot write the item", error);
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        fail("cannot write the item", error);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        fail("cannot replace the item", error);
    }
    syncFolder(folder_);
}

void SecretFileStore::remove(std::string_view name) {
    const auto path = itemPath(name);
    if (::unlink(path.c_str()) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return;
        fail("cannot delete the item", errno);
    }
    syncFolder(folder_);
}

}  // namespace OrbenvaileEngine::platform
