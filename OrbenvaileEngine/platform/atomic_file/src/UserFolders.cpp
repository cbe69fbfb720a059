#include "OrbenvaileEngine/platform/UserFolders.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace OrbenvaileEngine::platform {

namespace fs = std::filesystem;

std::optional<fs::path> homeFolder(const char* homeVariable) {
    if (homeVariable != nullptr && homeVariable[0] == '/') return fs::path(homeVariable);
    const long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    int rc = 0;
    while ((rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
           buffer.size() < (1u << 20))
        buffer.resize(buffer.size() * 2);
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') return std::nullopt;
    return fs::path(found->pw_dir);
}

namespace {

std::string quoted(const fs::path& folder) { return "\"" + folder.string() + "\""; }

std::string cannot(const char* what, const fs::path& folder, int error) {
    return std::string("cannot ") + what + " " + quoted(folder) + ": " + std::strerror(error);
}

// A folder above a program folder: nobody else may be able to move or replace what lies below it.
// A sticky folder (/tmp) lets others make entries beside ours, never take ours away.
std::optional<std::string> aboveProblem(const fs::path& at, const struct stat& st) {
    if (!S_ISDIR(st.st_mode)) return cannot("use", at, ENOTDIR);
    const bool sticky = (st.st_mode & S_ISVTX) != 0;
    if (st.st_uid == ::geteuid()) {
        if ((st.st_mode & S_IWOTH) != 0 && !sticky) return quoted(at) + " can be changed by any user";
        return std::nullopt;
    }
    if (st.st_uid == 0) {
        if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky) return quoted(at) + " can be changed by other users";
        return std::nullopt;
    }
    return quoted(at) + " belongs to another user";
}

std::optional<std::string> ownProblem(const fs::path& folder, const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return quoted(folder) + " is a link, not a folder";
    if (!S_ISDIR(st.st_mode)) return cannot("use", folder, ENOTDIR);
    if (st.st_uid != ::geteuid()) return quoted(folder) + " belongs to another user";
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return quoted(folder) + " can be written by other users";
    return std::nullopt;
}

// Walks `folder` from the root, making what is missing when `make`. Without `make`, a missing
// folder is no problem: there is nothing in it to read.
std::optional<std::string> walk(const fs::path& given, bool make) {
    if (given.empty()) return std::string("no home folder is known for this user");
    if (!given.is_absolute()) return quoted(given) + " is not an absolute path";
    const fs::path folder = given.lexically_normal();
    std::vector<fs::path> parts(folder.begin(), folder.end());
    while (parts.size() > 1 && parts.back().empty()) parts.pop_back();  // a trailing separator
    fs::path at;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        at /= parts[i];
        const bool last = i + 1 == parts.size();
        if (make && ::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) return cannot("make", at, errno);
        struct stat st {};
        // Above the folder, links are the person's own arrangement and are followed; the folder
        // itself must be what it says.
        if ((last ? ::lstat(at.c_str(), &st) : ::stat(at.c_str(), &st)) != 0) {
            if (errno == ENOENT && !make) return std::nullopt;
            return cannot("read", at, errno);
        }
        if (auto problem = last ? ownProblem(at, st) : aboveProblem(at, st)) return problem;
        if (last && make && (st.st_mode & 077) != 0) {
            // A folder an older copy made with the umask: only its owner could have written it.
            const int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) return cannot("open", at, errno);
            struct stat opened {};
            const bool same = ::fstat(fd, &opened) == 0 && opened.st_ino == st.st_ino && opened.st_dev == st.st_dev;
            const int rc = same ? ::fchmod(fd, 0700) : -1;
            const int error = same ? errno : EAGAIN;
            ::close(fd);
            if (rc != 0) return cannot("make private", at, error);
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> makeProgramFolder(const fs::path& folder) { return walk(folder, true); }

std::optional<std::string> programFolderProblem(const fs::path& folder) { return walk(folder, false); }

}  // namespace OrbenvaileEngine::platform
